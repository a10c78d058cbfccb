#pragma once

#include "methods/IModeProcessor.h"
#include "plugin/JsonWriter.h"
#include "plugin/ModeRegistry.h"

namespace velmar {

// Writes the schema document: the header, then one object per registered
// method in the fixed order APC, NAC, EM, ACC, NCC, PCC, NRD, each with its
// identity, its limits and its input and output fields (types from the kind
// registry, input attributes from the field definitions). With an empty
// registry the "Modes" array is empty.
class SchemaWriter {
public:
    explicit SchemaWriter(JsonWriter& writer) : writer(writer) {}

    void write(const ModeRegistry& modes);

private:
    void writeMode(const IModeProcessor& mode);
    void writeFieldHead(const char* name, const char* type);
    void writeListedField(const IModeProcessor& mode, const std::string& name, bool withAttributes);

    JsonWriter& writer;
};

}  // namespace velmar
