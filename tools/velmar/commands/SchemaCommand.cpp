/*
 * Prints the schema that the prepared plug-in publishes, either as received or indented for
 * reading. runSchema opens a session, which needs usable reference data, takes the text from its
 * host and checks the stream after writing. addSchemaCommand ties the options to that function for
 * after the parsing.
 */
#include "commands/Commands.h"

#include "host/CommandErrors.h"
#include "host/session/PluginSession.h"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <iostream>
#include <memory>

namespace velmar::host {

namespace {

struct SchemaOptions {
    PluginOptions plugin;
    bool compact = false;
};

int runSchema(const SchemaOptions& options) {
    PluginSession session(options.plugin.pluginPath(), options.plugin.dataDirectory());
    std::string schema = session.host().schema();
    if (options.compact) {
        // The text is not parsed on this path, so it comes out byte for byte, followed by a line
        // break.
        std::cout << schema << "\n";
    } else {
        rapidjson::Document document;
        document.Parse(schema.c_str(), schema.size());
        // Checked before the document is used, because after a parse error it holds no usable
        // value to write out.
        if (document.HasParseError()) throw InputOutputError("the plug-in's schema is not valid JSON");
        rapidjson::StringBuffer buffer;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        // Two spaces per level; RapidJSON would otherwise indent by four.
        writer.SetIndent(' ', 2);
        document.Accept(writer);
        std::cout << buffer.GetString() << "\n";
    }
    // Buffered output may fail as late as the flush, so the stream is checked after it and not
    // before.
    std::cout.flush();
    if (!std::cout) throw InputOutputError("cannot write the schema");
    return exitDone;
}

}  // namespace

void addSchemaCommand(CLI::App& program, CommandSelection& selection) {
    CLI::App& command =
        addCommand(program, "schema", "print the schema of the grouping methods",
                   "Prepares the plug-in with the reference data and prints the schema it publishes: the\n"
                   "grouping methods with their input and output fields. Pretty-printed unless --compact, which\n"
                   "prints the plug-in's own text unchanged.",
                   "0 done, 1 preparation failed, 2 usage, 3 input or output error");
    auto options = std::make_shared<SchemaOptions>();
    addDataOption(command, options->plugin);
    command.add_flag("--compact", options->compact, "the schema exactly as the plug-in writes it, on one line");
    addPluginOption(command, options->plugin);
    selectWhenParsed(command, selection, [options] { return runSchema(*options); });
}

}  // namespace velmar::host
