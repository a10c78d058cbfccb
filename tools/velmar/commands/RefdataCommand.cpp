#include "commands/Commands.h"

#include "host/CommandErrors.h"
#include "host/HostSession.h"
#include "host/OutputFile.h"
#include "host/ReferenceCheck.h"
#include "host/ReferenceDiff.h"
#include "refdata/ReferenceData.h"
#include "refdata/ReferenceFileCodec.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <iostream>
#include <memory>
#include <vector>

namespace velmar::host {

namespace {

struct ConversionOptions {
    std::string in;
    std::string out;
};

std::string readWholeFile(const std::string& name) {
    std::error_code error;
    if (std::filesystem::is_directory(name, error)) throw InputOutputError("cannot read " + name + ": Is a directory");
    errno = 0;
    std::ifstream stream(name, std::ios::binary);
    if (!stream) {
        throw InputOutputError("cannot read " + name + ": " +
                               std::generic_category().message(errno != 0 ? errno : ENOENT));
    }
    std::string content((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) throw InputOutputError("cannot read " + name + ": " + std::generic_category().message(EIO));
    return content;
}

int convert(const ConversionOptions& options, bool encipher) {
    std::string in = readWholeFile(options.in);
    std::string key = referenceFileKey();
    // IN has been read whole: OUT may be the same file ("encrypt F F"); it is
    // replaced only once the new content is written.
    OutputFile out(options.out, {options.in}, ReplacingAnInput::allowed);
    out.write(encipher ? encipherText(in, key) : decipherText(in, key));
    out.commit();
    return exitDone;
}

struct DiffOptions {
    std::string oldDirectory;
    std::string newDirectory;
    std::string csvDirectory;
    CLI::Option* csvOption = nullptr;
    long long rows = 20;
};

int diff(const DiffOptions& options) {
    std::vector<std::vector<StoredFile>> releases;
    for (const std::string& directory : {options.oldDirectory, options.newDirectory}) {
        std::error_code error;
        if (!std::filesystem::is_directory(directory, error)) throw InputOutputError("no directory " + directory);
        releases.push_back(readStoredRows(withTrailingSeparator(directory)));
        for (const StoredFile& file : releases.back()) {
            if (!file.opened) throw InputOutputError("cannot open " + withTrailingSeparator(directory) + file.fileName);
        }
    }
    std::vector<FileDiff> diffs = diffReferenceData(releases[0], releases[1]);
    if (auto directory = givenValue(options.csvOption, options.csvDirectory)) {
        std::error_code error;
        std::filesystem::create_directories(*directory, error);
        if (error) throw InputOutputError("cannot create " + *directory + ": " + error.message());
        try {
            writeReferenceDiffTables(diffs, *directory);
        } catch (const std::runtime_error& failure) {
            throw InputOutputError(failure.what());
        }
    }
    printReferenceDiff(diffs, options.oldDirectory, options.newDirectory, static_cast<std::size_t>(options.rows),
                       std::cout);
    std::cout.flush();
    return exitDone;
}

void addDiff(CLI::App& refdata, CommandSelection& selection) {
    CLI::App& command = addCommand(
        refdata, "diff", "compare two releases of the reference files row by row",
        "Reads the six reference files of OLD_DIR and NEW_DIR with the plug-in's own loaders and lists,\n"
        "per file and per table, the rows added, removed and changed, each row under its natural key\n"
        "(list and value; list and code; rule, function and data item; trigger table, classification,\n"
        "code, gate rule and rule; combination and rule; code set and code), compared as the loaders\n"
        "store them.",
        "0 done, 2 usage, 3 input or output error");
    auto options = std::make_shared<DiffOptions>();
    options->csvOption = command.add_option("--csv", options->csvDirectory,
                                            "also write the changes as CSV tables into DIR (created when missing)")
                             ->type_name("DIR");
    addCountOption(command, "--rows", options->rows, 0, 1 << 30, "changes shown per table (default 20; 0: counts only)");
    command.add_option("OLD_DIR", options->oldDirectory, "the earlier release")->required();
    command.add_option("NEW_DIR", options->newDirectory, "the later release")->required();
    command.footer("The key is VELMAR_REFERENCE_KEY when set, otherwise the built-in default.\n" +
                   command.get_footer());
    selectWhenParsed(command, selection, [options] { return diff(*options); });
}

int check(const std::string& directory) {
    std::error_code error;
    if (!std::filesystem::is_directory(directory, error)) throw InputOutputError("no directory " + directory);
    ReferenceCheckReport report = checkReferenceData(withTrailingSeparator(directory));
    printReport(report, std::cout);
    std::cout.flush();
    return report.preparationSucceeds() ? exitDone : exitPreparationFailed;
}

void addConversion(CLI::App& refdata, CommandSelection& selection, bool encipher) {
    CLI::App& command =
        addCommand(refdata, encipher ? "encrypt" : "decrypt",
                   encipher ? "encipher a plain comma-separated file into a reference file"
                            : "decipher a reference file into plain text",
                   encipher ? "Enciphers the plain comma-separated file IN into the reference file OUT."
                            : "Deciphers the reference file IN into plain text OUT.",
                   "0 done, 2 usage, 3 input or output error");
    auto options = std::make_shared<ConversionOptions>();
    command.add_option("IN", options->in, encipher ? "the plain file" : "the enciphered file")->required();
    command
        .add_option("OUT", options->out,
                    encipher ? "the enciphered file to write (it may be IN)"
                             : "the plain file to write (\"-\": standard output; it may be IN)")
        ->required();
    command.footer("The key is VELMAR_REFERENCE_KEY when set, otherwise the built-in default.\n" +
                   command.get_footer());
    selectWhenParsed(command, selection, [options, encipher] { return convert(*options, encipher); });
}

}  // namespace

CLI::App& addRefdataCommand(CLI::App& program, CommandSelection& selection) {
    CLI::App& refdata = addCommand(program, "refdata", "encrypt, decrypt, check or compare reference files",
                                   "Converts, checks and compares the six enciphered reference files.",
                                   "0 done, 1 preparation would fail (check), 2 usage, 3 input or output error");
    refdata.require_subcommand(1);
    addConversion(refdata, selection, true);
    addConversion(refdata, selection, false);

    CLI::App& checkCommand = addCommand(
        refdata, "check", "report what the plug-in's loaders make of a data directory",
        "Reads the six reference files of DIR with the plug-in's own loaders and reports, for each\n"
        "file, whether it opened, the rows loaded, where and why reading stopped, the rows skipped,\n"
        "any broken cross-reference with its row, the table sizes, and for each grouping method what\n"
        "its preparation could not find. Exits with 1 when the plug-in's preparation from DIR would\n"
        "fail.",
        "0 done, 1 preparation would fail, 2 usage, 3 input or output error");
    auto directory = std::make_shared<std::string>();
    checkCommand.add_option("DIR", *directory, "the reference data directory")->required();
    selectWhenParsed(checkCommand, selection, [directory] { return check(*directory); });
    addDiff(refdata, selection);
    return refdata;
}

}  // namespace velmar::host
