/*
 * Converts, checks and compares enciphered reference files, as subcommands of one parent command.
 * addRefdataCommand registers them, each with an options object shared with its callback, and the
 * work begins when the chosen callback runs. Reports are first built whole as text and then passed
 * to writeToStandardOutput, so a failed write surfaces as an output error and not as a result.
 * Checking is the one subcommand whose exit code carries a verdict on the data; the others return
 * exitDone or throw.
 */
#include "commands/Commands.h"

#include "host/CommandErrors.h"
#include "host/output/OutputFile.h"
#include "host/plugin/InstallPaths.h"
#include "host/refcheck/ReferenceCheck.h"
#include "host/refcheck/ReferenceDamage.h"
#include "host/refcheck/ReferenceDiff.h"
#include "host/refcheck/ReferenceFileConversion.h"
#include "host/refcheck/ReferencePathKind.h"
#include "plugin/InProcessCore.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

namespace velmar::host {

namespace {

struct ConversionOptions {
    std::string in;
    std::string out;
};

// A report that cannot be written whole (a full disk, /dev/full, a closed
// pipe) is an output error (exit 3), not a verdict.
void writeToStandardOutput(const std::string& text) {
    // Brings out what std::cout still holds, so that it stands ahead of the report, which goes
    // through OutputFile and not through this stream.
    std::cout.flush();
    OutputFile out("-");
    out.write(text);
    out.commit();
}

struct DiffOptions {
    std::string oldDirectory;
    std::string newDirectory;
    std::string csvDirectory;
    CLI::Option* csvOption = nullptr;
    long long rows = 20;
};

// Reads both releases completely before comparing them, and throws InputOutputError for a
// directory or file that cannot be read. Differences between the releases are not an error: the
// result is exitDone whether or not there are any.
int diff(const DiffOptions& options) {
    std::vector<std::vector<StoredFile>> releases;
    const std::string key = referenceFileKey();
    // The order of this list fixes the indexes used below: releases[0] is the old release and
    // releases[1] the new one.
    for (const std::string& directory : {options.oldDirectory, options.newDirectory}) {
        std::error_code error;
        // With an error_code the test returns false instead of throwing, so a missing path, a
        // plain file and an unreadable path all end in the same message.
        if (!std::filesystem::is_directory(directory, error)) throw InputOutputError("no directory " + directory);
        releases.push_back(readStoredRows(withTrailingSeparator(directory), key));
        for (const StoredFile& file : releases.back()) {
            // A file that did not open must stop the comparison. Taken as empty, it would make all
            // the rows of the other release look added or removed.
            if (!file.opened) throw InputOutputError("cannot open " + withTrailingSeparator(directory) + file.fileName);
        }
    }
    // The arguments are old, then new; swapping them would turn added rows into removed ones.
    std::vector<FileDiff> diffs = diffReferenceData(releases[0], releases[1]);
    if (auto directory = givenValue(options.csvOption, options.csvDirectory)) {
        std::error_code error;
        // A directory that already exists is no error here, so tables can be written into one made
        // earlier.
        std::filesystem::create_directories(*directory, error);
        if (error) throw InputOutputError("cannot create " + *directory + ": " + error.message());
        // Turns a failure while writing the tables into InputOutputError, the type used for the
        // other input and output failures here. As the tables come first, such a failure leaves
        // standard output without a listing.
        try {
            writeReferenceDiffTables(diffs, *directory);
        } catch (const std::runtime_error& failure) {
            throw InputOutputError(failure.what());
        }
    }
    std::ostringstream text;
    // The directories are passed as the user typed them, without an added separator, and rows
    // limits the changes listed per table; the CSV tables are written without that limit being
    // passed.
    printReferenceDiff(diffs, options.oldDirectory, options.newDirectory, static_cast<std::size_t>(options.rows), text);
    writeToStandardOutput(text.str());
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
    // footer() replaces the present text, so the footer that addCommand may have set is fetched
    // and appended after the line about the key.
    command.footer("The key is VELMAR_REFERENCE_KEY when set, otherwise the built-in default.\n" +
                   command.get_footer());
    selectWhenParsed(command, selection, [options] { return diff(*options); });
}

struct CheckOptions {
    std::string directory;
    bool allowPartial = false;
};

// Prints the report of the loaders and the damage found, then sums both up in the exit code. The
// report is written before the verdict, so a failed write throws instead of returning a verdict
// nobody could read.
int check(const CheckOptions& options) {
    std::error_code error;
    if (!std::filesystem::is_directory(options.directory, error)) {
        throw InputOutputError("no directory " + options.directory);
    }
    const std::string directory = withTrailingSeparator(options.directory);
    // Must come before the loaders open anything: opening or reading a path that is not a regular
    // file, such as a named pipe, can block.
    refuseIrregularReferenceFiles(directory);
    ReferenceCheckReport report = checkReferenceData(directory, configuredReferenceKey());
    // The damage is judged from the same report that is printed, so the two parts of the output
    // describe one reading of the files.
    const ReferenceDamage damage = assessReferenceDamage(report);
    std::ostringstream text;
    printReport(report, text);
    printDamage(damage, options.allowPartial, text);
    writeToStandardOutput(text.str());
    // This comes first because --allow-partial excuses damage but not a preparation that would
    // fail.
    if (!report.preparationSucceeds()) return exitPreparationFailed;
    // The && binds tighter than the ?:, so damage without the flag gives exitPreparationFailed,
    // while damage with the flag, or no damage, gives exitDone.
    return damage.any() && !options.allowPartial ? exitPreparationFailed : exitDone;
}

// Serves both directions. The flag encipher picks the name, the help texts and, in the callback,
// the direction of the conversion, so the two commands take the same arguments in the same order.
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
    // The flag is captured by value because the callback outlives this call. The key is looked up
    // inside the callback, so registering the command does not touch it, and a failed conversion
    // leaves by exception before exitDone.
    selectWhenParsed(command, selection, [options, encipher] {
        convertReferenceFile(options->in, options->out,
                             encipher ? ReferenceFileConversion::encipher : ReferenceFileConversion::decipher,
                             referenceFileKey());
        return exitDone;
    });
}

}  // namespace

// Builds the parent command with its four subcommands and returns it, so that the caller can go on
// working with it.
CLI::App& addRefdataCommand(CLI::App& program, CommandSelection& selection) {
    CLI::App& refdata = addCommand(program, "refdata", "encrypt, decrypt, check or compare reference files",
                                   "Converts, checks and compares the six enciphered reference files.",
                                   "0 done, 1 preparation would fail (check), 2 usage, 3 input or output error");
    // Exactly one subcommand must follow; refdata alone is refused by the parser.
    refdata.require_subcommand(1);
    addConversion(refdata, selection, true);
    addConversion(refdata, selection, false);

    CLI::App& checkCommand =
        addCommand(refdata, "check", "report what the plug-in's loaders make of a data directory",
                   "Reads the six reference files of DIR with the plug-in's own loaders and reports, for each\n"
                   "file, whether it opened, the rows loaded, where and why reading stopped, the rows skipped,\n"
                   "any broken cross-reference with its row, the table sizes, and for each grouping method what\n"
                   "its preparation could not find. It then reports damaged files, which load but not whole or\n"
                   "not as written: a size that is not whole 8-byte blocks, reading stopped before the last row,\n"
                   "no rows, a quote never closed, garbled rows (control bytes; bytes from 0x80 up side by side\n"
                   "that are not UTF-8), a last row that is not text or has no line end, first rows that are not\n"
                   "text (a wrong key). The padding of the last block (NUL bytes after the last line end) is no\n"
                   "damage; rows with single bytes from 0x80 up (a single-byte character set) are noted.",
                   "0 done, 1 preparation would fail or a file is damaged, 2 usage, 3 input or output error (a\n"
                   "reference path that is not a regular file)");
    auto checkOptions = std::make_shared<CheckOptions>();
    checkCommand.add_option("DIR", checkOptions->directory, "the reference data directory")->required();
    checkCommand.add_flag("--allow-partial", checkOptions->allowPartial,
                          "exit 0 for damaged files when preparation would succeed");
    selectWhenParsed(checkCommand, selection, [checkOptions] { return check(*checkOptions); });
    addDiff(refdata, selection);
    return refdata;
}

}  // namespace velmar::host
