#include "commands/Commands.h"

#include "host/CommandLine.h"
#include "host/HostSession.h"
#include "host/ReferenceCheck.h"
#include "host/ReferenceDiff.h"
#include "refdata/ReferenceData.h"
#include "refdata/ReferenceFileCodec.h"

#include <filesystem>
#include <iostream>

namespace velmar::host {

namespace {

const char* const refdataUsage =
    "Usage: velmar refdata encrypt IN OUT\n"
    "       velmar refdata decrypt IN OUT\n"
    "       velmar refdata check DIR\n"
    "       velmar refdata diff [--csv DIR] [--rows N] OLD_DIR NEW_DIR\n"
    "\n"
    "  encrypt   encipher the plain comma-separated file IN into the reference file OUT\n"
    "  decrypt   decipher the reference file IN into plain text OUT\n"
    "  check     read the six reference files of DIR with the plug-in's own loaders and report, for\n"
    "            each file, whether it opened, the rows loaded, where and why reading stopped, the\n"
    "            rows skipped, any broken cross-reference with its row, the table sizes, and for each\n"
    "            grouping method what its preparation could not find. Exits with 1 when the\n"
    "            plug-in's preparation from DIR would fail.\n"
    "  diff      read the six reference files of OLD_DIR and NEW_DIR with the plug-in's own loaders and\n"
    "            list, per file and per table, the rows added, removed and changed, each row under its\n"
    "            natural key (list and value; list and code; rule, function and data item; trigger\n"
    "            table, classification, code, gate rule and rule; combination and rule; code set and\n"
    "            code), compared as the loaders store them.\n"
    "            --csv DIR  also write the changes as CSV tables into DIR (created when missing)\n"
    "            --rows N   changes shown per table (default 20; 0: counts only)\n"
    "\n"
    "The key is VELMAR_REFERENCE_KEY when set, otherwise the built-in default.\n"
    "Exit codes: 0 done, 1 preparation would fail (check), 2 usage, 3 input or output error.\n";

int diff(const CommandLine& line, const std::vector<std::string>& operands) {
    if (operands.size() != 2) throw UsageError("velmar refdata diff needs OLD_DIR and NEW_DIR");
    std::size_t rowsShown = 20;
    if (auto text = line.value("--rows")) rowsShown = static_cast<std::size_t>(parseCount("--rows", *text, 0, 1 << 30));
    std::vector<std::vector<StoredFile>> releases;
    for (const std::string& directory : operands) {
        std::error_code error;
        if (!std::filesystem::is_directory(directory, error)) throw InputOutputError("no directory " + directory);
        releases.push_back(readStoredRows(withTrailingSeparator(directory)));
        for (const StoredFile& file : releases.back()) {
            if (!file.opened) throw InputOutputError("cannot open " + withTrailingSeparator(directory) + file.fileName);
        }
    }
    std::vector<FileDiff> diffs = diffReferenceData(releases[0], releases[1]);
    if (auto directory = line.value("--csv")) {
        std::error_code error;
        std::filesystem::create_directories(*directory, error);
        if (error) throw InputOutputError("cannot create " + *directory + ": " + error.message());
        try {
            writeReferenceDiffTables(diffs, *directory);
        } catch (const std::runtime_error& failure) {
            throw InputOutputError(failure.what());
        }
    }
    printReferenceDiff(diffs, operands[0], operands[1], rowsShown, std::cout);
    std::cout.flush();
    return exitDone;
}

int convert(const std::vector<std::string>& operands, bool encipher) {
    if (operands.size() != 2) throw UsageError(std::string("velmar refdata ") + (encipher ? "encrypt" : "decrypt") +
                                               " needs IN and OUT");
    std::filesystem::path in = operands[0];
    std::filesystem::path out = operands[1];
    std::error_code error;
    if (!std::filesystem::is_regular_file(in, error)) throw InputOutputError("cannot read " + in.string());
    std::string key = referenceFileKey();
    bool written = encipher ? encipherFile(in, out, key) : decipherFile(in, out, key);
    if (!written) throw InputOutputError("cannot convert " + in.string() + " into " + out.string());
    return exitDone;
}

}  // namespace

int runRefdata(const std::vector<std::string>& arguments) {
    CommandLine line(arguments, {"--csv", "--rows"}, {"--help", "-h"});
    const std::vector<std::string>& operands = line.operands();
    if (line.has("--help") || line.has("-h")) {
        std::cout << refdataUsage;
        return exitDone;
    }
    if (operands.empty()) throw UsageError("velmar refdata needs encrypt, decrypt, check or diff");
    std::vector<std::string> rest(operands.begin() + 1, operands.end());
    if (operands[0] == "encrypt") return convert(rest, true);
    if (operands[0] == "decrypt") return convert(rest, false);
    if (operands[0] == "diff") return diff(line, rest);
    if (operands[0] == "check") {
        if (rest.size() != 1) throw UsageError("velmar refdata check needs one directory");
        std::error_code error;
        if (!std::filesystem::is_directory(rest[0], error)) throw InputOutputError("no directory " + rest[0]);
        ReferenceCheckReport report = checkReferenceData(withTrailingSeparator(rest[0]));
        printReport(report, std::cout);
        std::cout.flush();
        return report.preparationSucceeds() ? exitDone : exitPreparationFailed;
    }
    throw UsageError("unknown refdata command " + operands[0]);
}

}  // namespace velmar::host
