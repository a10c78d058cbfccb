#include "commands/Commands.h"

#include "host/CommandLine.h"
#include "host/HostSession.h"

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
    std::cout.flush();
    if (!std::cout) throw InputOutputError("cannot write the schema");
    return exitDone;
}

}  // namespace velmar::host
