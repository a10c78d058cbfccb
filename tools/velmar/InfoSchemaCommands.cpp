/*
 * Implements two commands that print what the plug-in says about itself: its schema and its
 * identity. Both answer a help request first, then refuse operands, and only then load the
 * plug-in, so help and usage errors do not depend on it. The schema needs a session prepared with
 * reference data, while the identity needs just the loaded library. Failures leave as exceptions
 * for the caller to turn into exit codes.
 */
#include "Commands.h"

#include "CommandLine.h"
#include "HostSession.h"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <iostream>

namespace velmar::host {

namespace {

const char* const schemaUsage =
    "Usage: velmar schema [--data DIR] [--compact] [--plugin PATH]\n"
    "\n"
    "Prepares the plug-in with the reference data and prints the schema it publishes: the\n"
    "grouping methods with their input and output fields. Pretty-printed unless --compact, which\n"
    "prints the plug-in's own text unchanged.\n"
    "\n"
    "  --data DIR      reference data directory (default: the bundled demo data)\n"
    "  --compact       the schema exactly as the plug-in writes it, on one line\n"
    "  --plugin PATH   the plug-in library (default: beside this program)\n"
    "\n"
    "Exit codes: 0 done, 1 preparation failed, 2 usage, 3 input or output error.\n";

const char* const infoUsage =
    "Usage: velmar info [--plugin PATH]\n"
    "\n"
    "Prints the identity the plug-in reports: interface version, name, type, protocol format,\n"
    "description and version. Needs no reference data.\n"
    "\n"
    "Exit codes: 0 done, 2 usage, 3 the plug-in cannot be loaded.\n";

}  // namespace

int runSchema(const std::vector<std::string>& arguments) {
    CommandLine line(arguments, {"--data", "--plugin"}, {"--compact", "--help", "-h"});
    if (line.has("--help") || line.has("-h")) {
        std::cout << schemaUsage;
        return exitDone;
    }
    if (!line.operands().empty()) throw UsageError("velmar schema takes no operands");
    PluginSession session(line.value("--plugin"), line.value("--data"));
    std::string schema = session.host().schema();
    // The compact form is passed through without parsing; only the pretty-printed form requires
    // the text to be valid JSON.
    if (line.has("--compact")) {
        std::cout << schema << "\n";
    } else {
        rapidjson::Document document;
        document.Parse(schema.c_str(), schema.size());
        if (document.HasParseError()) throw InputOutputError("the plug-in's schema is not valid JSON");
        rapidjson::StringBuffer buffer;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        writer.SetIndent(' ', 2);
        document.Accept(writer);
        std::cout << buffer.GetString() << "\n";
    }
    // Output is buffered, so a full disk or a closed pipe may show only at the flush. Testing the
    // stream before it could report success for text that was not written.
    std::cout.flush();
    if (!std::cout) throw InputOutputError("cannot write the schema");
    return exitDone;
}

int runInfo(const std::vector<std::string>& arguments) {
    CommandLine line(arguments, {"--plugin"}, {"--help", "-h"});
    if (line.has("--help") || line.has("-h")) {
        std::cout << infoUsage;
        return exitDone;
    }
    if (!line.operands().empty()) throw UsageError("velmar info takes no operands");
    // The library must stay loaded until the output is written, since the record's strings may
    // point into its memory.
    std::unique_ptr<PluginLibrary> library = loadPlugin(line.value("--plugin"));
    // Zeroed first, so a text field the plug-in leaves alone is null and prints as "(null)".
    PluginInfoRecord record{};
    library->info(&record);
    // Streaming a null char pointer is undefined behaviour, so each text field goes through this
    // check.
    auto text = [](const char* value) { return value ? value : "(null)"; };
    std::cout << "Interface version: " << library->getVersion() << "\n"
              << "Name:              " << text(record.name) << "\n"
              << "Type:              " << text(record.pluginType) << "\n"
              << "Protocol format:   " << text(record.protocolFormat) << "\n"
              << "Description:       " << text(record.description) << "\n"
              << "Version:           " << record.versionMajor << "." << record.versionMinor << "\n";
    std::cout.flush();
    if (!std::cout) throw InputOutputError("cannot write the identity");
    return exitDone;
}

}  // namespace velmar::host
