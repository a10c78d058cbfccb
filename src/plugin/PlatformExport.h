#pragma once

// What differs between the Linux shared library and the Windows DLLs for the
// exported class: how it is marked and the calling convention of its
// operations. The C functions are declared, with their export mark and
// calling convention, by the public header <velmar/plugin.h>.
//
// The exported class `IProcessor` must keep the virtual-function table order
// hosts were built against: destructor, Process, GetSchema, Prepare. On Linux
// that is the ordinary Itanium C++ layout of the class as declared in
// IProcessor.h. On Windows hosts are built with Microsoft's compiler, whose
// table and member names differ from GCC's: IProcessor.h declares the table in
// that order and src/plugin/windows/ exports the class's members under
// Microsoft's names, so GCC's own names for the class are not exported there.
//
// Member functions on 32-bit Windows use `thiscall` (the object in ECX, the
// arguments on the stack, removed by the callee). 64-bit Windows has one
// calling convention for everything, members included (the object is the
// first argument, in RCX), which GCC for that target uses by default.

#if defined(_WIN32)
#define VELMAR_CLASS_EXPORT
#else
#define VELMAR_CLASS_EXPORT __attribute__((visibility("default")))
#endif

#if defined(_WIN32) && defined(__i386__)
#define VELMAR_THISCALL __attribute__((thiscall))
#else
#define VELMAR_THISCALL
#endif
