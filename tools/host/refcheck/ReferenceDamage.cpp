/*
 * Judges whether loaded reference files are whole, by setting the loaders' report beside a
 * separate scan of each file's bytes. One FileCheck and its scan become a list of phrases; these
 * are gathered per directory, together with a verdict on the key, and then worded as warnings, a
 * failure reason or a printed section. Report and scans are paired by index, so both must keep the
 * loading order. The check can also run on background threads, which hand the result back through
 * a future.
 */
#include "host/refcheck/ReferenceDamage.h"

#include "host/output/NumberText.h"
#include "host/plugin/InstallPaths.h"
#include "host/refcheck/ReferenceFileScan.h"
#include "host/refcheck/ReferencePathKind.h"
#include "plugin/InProcessCore.h"

#include <algorithm>
#include <system_error>

namespace velmar::host {

namespace {

// The separator depends on whether any text has been gathered yet, so none leads the result: "a"
// and "b" with "; " give "a; b".
std::string joined(const std::vector<std::string>& phrases, const char* separator) {
    std::string text;
    for (const std::string& phrase : phrases) text += (text.empty() ? "" : separator) + phrase;
    return text;
}

// "row 12 SINGULAR", "rows 12, 40 and 811 PLURAL", "25 rows, the first 12, 40,
// 811, 900 and 901, PLURAL".
std::string aboutRows(const RowFinding& rows, const std::string& singular, const std::string& plural) {
    std::string numbers;
    for (std::size_t index = 0; index < rows.firstRows.size(); ++index) {
        // Chosen by position: for rows 12, 40 and 811, index 1 gets a comma and index 2, the last,
        // gets " and ". Index 0 is tested first, so a single row gets neither.
        const char* separator = index == 0 ? "" : index + 1 == rows.firstRows.size() ? " and " : ", ";
        numbers += separator + std::to_string(rows.firstRows[index]);
    }
    if (rows.count == 1) return "row " + numbers + " " + singular;
    // A count above the number of listed rows means the list was cut short, and the last form then
    // gives the total as well. Callers ask only when count is above 0.
    if (rows.count == static_cast<std::int64_t>(rows.firstRows.size())) return "rows " + numbers + " " + plural;
    return withThousands(rows.count) + " rows, the first " + numbers + ", " + plural;
}

FileDamage assessFile(const FileCheck& file, const ReferenceFileScan& scan) {
    FileDamage damage;
    damage.fileName = file.fileName;
    // Without the file's bytes nothing is judged, not even what the loaders reported: the result
    // carries the name alone.
    if (!scan.read) return damage;
    // An empty file has no first rows to judge, so it is not taken as a sign of a wrong key; it
    // can still be reported below as giving no rows.
    damage.notText = scan.size > 0 && !scan.firstRowsText;
    if (damage.notText) damage.problems.push_back("its first rows are not text (another key, or not an enciphered file?)");
    // For example, 1001 bytes make 125 blocks of 8 with 1 byte over, as a cut file would.
    if (!scan.wholeBlocks) {
        damage.problems.push_back("its size, " + withThousands(static_cast<std::int64_t>(scan.size)) +
                                  " bytes, is not a whole number of 8-byte blocks");
    }
    // When an error broke off the load, the stop and the row count say nothing about the file's
    // end, so neither is held against it; firstFailure reports the error itself.
    const bool loadedToTheEnd = !file.crossReference && !file.raisedError;
    // Only a misshapen row within the content counts. With the last content row at 500, a stop at
    // row 320 loses data, while one at row 501 has merely met what follows the content, such as
    // padding.
    if (loadedToTheEnd && file.stop && file.stop->fieldCount != 0 && file.stop->row <= scan.lastContentRow) {
        damage.problems.push_back("reading stopped at row " + std::to_string(file.stop->row) + " of " +
                                  std::to_string(scan.lastContentRow) + ": the rest is ignored");
    }
    if (loadedToTheEnd && file.rowsStored == 0) damage.problems.push_back("no rows were loaded");
    // Garbled through and through: what follows would list every row.
    if (damage.notText) return damage;
    if (scan.controlRows.count > 0) {
        damage.problems.push_back(aboutRows(scan.controlRows, "is", "are") +
                                  " garbled: control bytes, which no text holds");
    }
    if (scan.garbledRows.count > 0) {
        damage.problems.push_back(aboutRows(scan.garbledRows, "is", "are") +
                                  (scan.writtenInUtf8 ? " garbled: bytes that are not UTF-8, in a file written in UTF-8"
                                                      : " garbled: bytes from 0x80 up side by side that are not "
                                                        "UTF-8, which text in no character set holds"));
    }
    // At most one of these three findings is given. An unclosed quote comes first because it
    // swallows all that follows, which leaves the last row and its line end without meaning. Row 0
    // stands for no such quote.
    if (scan.unclosedQuoteRow > 0) {
        damage.problems.push_back("a quote opened in row " + std::to_string(scan.unclosedQuoteRow) +
                                  " is never closed: the rest of the file reads as one row");
    } else if (!scan.lastRowText) {
        damage.problems.push_back("its last row is not text");
    } else if (!scan.endsWithLineEnd) {
        damage.problems.push_back("its last row has no line end (the file may be cut)");
    }
    // Goes to notes, not problems, so a file with only this finding does not count as damaged.
    if (scan.singleByteRows.count > 0) {
        damage.notes.push_back(aboutRows(scan.singleByteRows, "holds", "hold") +
                               " bytes from 0x80 up, standing alone, that are not UTF-8: read as text in a "
                               "single-byte character set (such as Windows-1252), not as damage");
    }
    return damage;
}

}  // namespace

// Scans the files one after the other on the calling thread. A file that was not opened still gets
// an empty scan, as leaving it out would shift the later scans onto the wrong files.
ReferenceDamage assessReferenceDamage(const ReferenceCheckReport& report) {
    std::vector<ReferenceFileScan> scans;
    for (const FileCheck& file : report.files) {
        scans.push_back(file.opened ? scanReferenceFile(report.dataDirectory + file.fileName, report.key.text)
                                    : ReferenceFileScan{});
    }
    return assessReferenceDamage(report, scans);
}

ReferenceDamage assessReferenceDamage(const ReferenceCheckReport& report, const std::vector<ReferenceFileScan>& scans) {
    ReferenceDamage damage;
    damage.keyFromEnvironment = report.key.fromEnvironment;
    damage.hostPrepares = report.preparationSucceeds();
    bool anyRows = false;
    bool allOpened = true;
    for (const FileCheck& file : report.files) {
        if (!file.opened) {
            allOpened = false;
            continue;
        }
        // A load broken off by an error counts as having met rows, which keeps the key verdict
        // below for loads that ran through and gave nothing.
        if (file.rowsStored > 0 || file.crossReference || file.raisedError) anyRows = true;
        // The distance from the start of the vector is the file's index. This works because the
        // loop variable is a reference into report.files; a copy would have an unrelated address.
        const std::size_t index = static_cast<std::size_t>(&file - report.files.data());
        FileDamage assessed = assessFile(file, index < scans.size() ? scans[index] : ReferenceFileScan{});
        if (assessed.notText) damage.keyProbablyWrong = true;
        // Files with notes alone are kept too, so the size of damage.files is not the number of
        // damaged files; damagedFiles counts those.
        if (!assessed.problems.empty() || !assessed.notes.empty()) damage.files.push_back(std::move(assessed));
    }
    // No rows at all points to the key only if every file was opened: with one missing, the data
    // that would have given rows may simply not be there.
    if (allOpened && !report.files.empty() && !anyRows) damage.keyProbablyWrong = true;
    return damage;
}

std::size_t ReferenceDamage::damagedFiles() const {
    return static_cast<std::size_t>(
        std::count_if(files.begin(), files.end(), [](const FileDamage& file) { return !file.problems.empty(); }));
}

std::future<ReferenceDamage> assessReferenceDamageMeanwhile(const std::optional<std::string>& directory,
                                                            const ReferenceKey& key) {
    std::string chosen = directory ? *directory : bundledDataDirectory();
    // A deferred task starts no thread and gives the caller a valid future, so get() works the
    // same way with or without a directory.
    if (chosen.empty()) return std::async(std::launch::deferred, [] { return ReferenceDamage{}; });
    chosen = withTrailingSeparator(chosen);
    // Done on the calling thread before any scan or loader opens a path, since opening a FIFO
    // could block that thread for good.
    refuseIrregularReferenceFiles(chosen);
    // The directory and key are captured by value because the task outlives this call. The future
    // comes from std::async, so destroying it without get() waits until the check has finished.
    return std::async(std::launch::async, [chosen, key] {
        try {
            // Each file's bytes are looked over on a thread of their own while
            // the loaders read the files one after the other: the whole look
            // then takes about as long as the plug-in's own preparation, which
            // it runs beside, rather than twice as long.
            std::vector<std::future<ReferenceFileScan>> scanning;
            for (const char* name : referenceFileNames()) {
                const std::string path = chosen + name;
                try {
                    scanning.push_back(
                        std::async(std::launch::async, [path, key] { return scanReferenceFile(path, key.text); }));
                } catch (const std::system_error&) {
                    // No thread to spare: looked over after the loaders.
                    scanning.push_back(
                        std::async(std::launch::deferred, [path, key] { return scanReferenceFile(path, key.text); }));
                }
            }
            const ReferenceCheckReport report = checkReferenceData(chosen, key);
            std::vector<ReferenceFileScan> scans;
            for (std::size_t index = 0; index < scanning.size(); ++index) {
                // Waits for a scan running on its own thread, or runs a deferred one here. An
                // exception from the scan comes out at this point and ends in the handler below,
                // which gives an empty result.
                ReferenceFileScan scan = scanning[index].get();
                // A file the loaders could not open is not looked over.
                scans.push_back(index < report.files.size() && report.files[index].opened ? std::move(scan)
                                                                                          : ReferenceFileScan{});
            }
            return assessReferenceDamage(report, scans);
        } catch (const std::exception&) {
            // The plug-in's own preparation reports what is wrong.
            return ReferenceDamage{};
        }
    });
}

// Names only where the key comes from, never the key itself, so the text can go into warnings and
// printed output.
std::string wrongKeyAdvice(bool keyFromEnvironment) {
    const bool set = keyFromEnvironment;
    return std::string("the key is probably wrong: the files are deciphered with VELMAR_REFERENCE_KEY when it is "
                       "set (it is ") +
           (set ? "set" : "not set, so the built-in key is used") +
           "); set it to the key the files were enciphered with";
}

// An empty ReferenceDamage has hostPrepares true, no files and no doubt about the key, so a check
// that did not run or failed yields no warnings.
std::vector<std::string> damageWarnings(const ReferenceDamage& damage, const std::string& dataDirectory,
                                        const std::string& pluginPath) {
    std::vector<std::string> warnings;
    if (!damage.hostPrepares) {
        const std::string reading = "the plug-in " + pluginPath + " prepared from " + dataDirectory +
                                    ", but this velmar cannot read the files with ";
        if (damage.keyFromEnvironment) {
            warnings.push_back(reading +
                               "VELMAR_REFERENCE_KEY, which both use: the plug-in reads them otherwise "
                               "(another release of it?), so they were not checked for damage");
        } else {
            warnings.push_back(reading +
                               "its built-in key: the plug-in was built with another key "
                               "(-DVELMAR_REFERENCE_KEY), which this velmar cannot know, so the files were "
                               "not checked for damage; set VELMAR_REFERENCE_KEY to that key to have them "
                               "checked");
        }
        return warnings;
    }
    for (const FileDamage& file : damage.files) {
        // A file listed only for its notes gets no warning.
        if (file.problems.empty()) continue;
        warnings.push_back(dataDirectory + file.fileName + " is damaged: " + joined(file.problems, "; ") +
                           " (velmar refdata check " + dataDirectory + " shows the details)");
    }
    if (damage.keyProbablyWrong)
        warnings.push_back("reference data in " + dataDirectory + ": " + wrongKeyAdvice(damage.keyFromEnvironment));
    return warnings;
}

std::string preparationFailureReason(const ReferenceCheckReport& report, const std::string& pluginPath) {
    std::string reason = report.firstFailure();
    // No failure of its own means this host would prepare from the same files, so the difference
    // must lie in how the plug-in reads them. The wording depends on whether the key is one both
    // sides take from the environment or the host's built-in one.
    if (reason.empty()) {
        reason = "the plug-in " + pluginPath + " did not prepare from the files, though this velmar reads them ";
        if (report.key.fromEnvironment) return reason + "with the same VELMAR_REFERENCE_KEY (another release of it?)";
        return reason +
               "with its built-in key: the plug-in was built with another key (-DVELMAR_REFERENCE_KEY), "
               "which this velmar cannot know; set VELMAR_REFERENCE_KEY to the key the files were "
               "enciphered with";
    }
    // Scans all opened files again, on the calling thread. This happens only after a failure, to
    // tell whether a wrong key explains it.
    const ReferenceDamage damage = assessReferenceDamage(report);
    if (damage.keyProbablyWrong) reason += "; " + wrongKeyAdvice(damage.keyFromEnvironment);
    return reason + " (velmar refdata check " + report.dataDirectory + " shows the details)";
}

void printDamage(const ReferenceDamage& damage, bool allowPartial, std::ostream& out) {
    bool noted = false;
    for (const FileDamage& file : damage.files) {
        if (file.notes.empty()) continue;
        // The heading is printed once, before the first file that has notes, and not at all when
        // none has.
        out << (noted ? "" : "\nNotes on the files:\n") << "  " << file.fileName << ":\n";
        for (const std::string& note : file.notes) out << "    " << note << "\n";
        noted = true;
    }
    // Notes alone are no damage, so a directory with nothing else ends here, without a verdict.
    if (!damage.any()) return;
    const std::size_t count = damage.damagedFiles();
    // The count can be 0 when only the key is in doubt, for example when the files gave no rows
    // and their bytes could not be scanned.
    out << "\nDamaged files:" << (count == 0 ? " none" : "") << "\n";
    for (const FileDamage& file : damage.files) {
        if (file.problems.empty()) continue;
        out << "  " << file.fileName << ":\n";
        for (const std::string& problem : file.problems) out << "    " << problem << "\n";
    }
    if (damage.keyProbablyWrong)
        out << "\nThe files do not read as text: " << wrongKeyAdvice(damage.keyFromEnvironment) << ".\n";
    // The flag changes only the end of the sentence; the data are called damaged either way, and
    // acting on the verdict is left to the caller.
    out << "\nThe reference data is DAMAGED (" << count << (count == 1 ? " file" : " files") << ")"
        << (allowPartial ? "; --allow-partial accepts it." : ": grouping with it would give other answers "
                                                               "(--allow-partial accepts it).")
        << "\n";
}

}  // namespace velmar::host
