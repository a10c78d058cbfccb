// The exported C interface of the plug-in. Filled in with the processor object.
