/*
 * Loads the reference files through the plug-in's loaders into one ReferenceData, while an
 * observer turns the loaders' callbacks into a FileCheck per file, then prepares the grouping
 * methods on the loaded tables. The observer reaches the FileCheck being filled through its
 * current pointer, which has to be set before a load and cleared after it. Table sizes are
 * measured between loading and preparing. The finished report is plain data: firstFailure derives
 * the verdict from it and printReport writes it as text.
 */
#include "host/refcheck/ReferenceCheck.h"

#include "host/refcheck/ReferencePathKind.h"

#include "plugin/InProcessCore.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>

namespace velmar::host {

namespace {

// Limits the row details kept per file, not the counting: with 25 skipped rows, firstSkips holds
// 10 and the counts in skipsByReason still add up to 25.
constexpr std::size_t skipsShown = 10;

// Records the loaders' row decisions into the report of the file being read.
class RecordingObserver : public LoadObserver {
public:
    // Points into report.files, so it holds for one load only: adding the next file may move the
    // elements. While it is null the callbacks record nothing.
    FileCheck* current = nullptr;

    void fileOpened(std::string_view, bool opened) override {
        if (current) current->opened = opened;
    }
    void rowSkipped(std::string_view, std::int64_t rowNumber, std::string_view reason) override {
        if (!current) return;
        // The reason "stored" marks a row that was kept, so it counts as loaded and must not reach
        // the skip counts.
        if (reason == "stored") {
            ++current->rowsStored;
            return;
        }
        ++current->skipsByReason[std::string(reason)];
        if (current->firstSkips.size() < skipsShown) current->firstSkips.push_back({rowNumber, std::string(reason)});
    }
    void readingStopped(std::string_view, std::int64_t rowNumber, std::int32_t fieldCount, std::string_view expected,
                        std::int64_t rowsStored) override {
        if (!current) return;
        current->stop = FileCheck::Stop{rowNumber, fieldCount, std::string(expected)};
        // The total given with the stop replaces the count built up from "stored" rows; when no
        // stop is reported, that running count stands.
        current->rowsStored = rowsStored;
    }
    void crossReferenceFailed(std::string_view, std::int64_t rowNumber, std::string_view message) override {
        if (current) current->crossReference = FileCheck::CrossReference{rowNumber, std::string(message)};
    }
    // Rows are counted, not compared.
    bool wantsStoredColumns() const override { return false; }
};

// The plural form is needed only for nouns that take more than an "s": 1 and "row" give "1 row", 0
// and "row" give "0 rows", 2 with "entry" and "entries" gives "2 entries".
std::string plural(std::size_t count, const char* singular, const char* pluralForm = nullptr) {
    std::string noun = count == 1 ? singular : (pluralForm ? pluralForm : std::string(singular) + "s");
    return std::to_string(count) + " " + noun;
}

// Stores ready-made phrases such as "3 lists, 120 values". The map orders them by table name, so
// the printed order does not follow the order of the assignments here.
void measureTables(const ReferenceData& data, ReferenceCheckReport& report) {
    std::size_t values = 0;
    for (const auto& entry : data.validationLists) values += entry.second.size();
    report.tableSizes["validation lists"] = plural(data.validationLists.size(), "list") + ", " + plural(values, "value");
    std::size_t codes = 0;
    for (const auto& entry : data.lists) codes += entry.second.values.size();
    report.tableSizes["lists"] = plural(data.lists.size(), "list") + ", " + plural(codes, "code");
    std::size_t conditions = 0;
    for (const auto& entry : data.rules) conditions += entry.second.conditions.size();
    report.tableSizes["rules"] = plural(data.rules.size(), "rule") + ", " + plural(conditions, "condition");
    std::size_t tables = 0;
    std::size_t keys = 0;
    std::size_t entries = 0;
    // Triggers are nested by name, then by classification, and each such pair counts as one table:
    // two names with three classifications each make 6 tables.
    for (const auto& byName : data.triggers) {
        for (const auto& byClassification : byName.second) {
            ++tables;
            keys += byClassification.second.codes().size();
            entries += byClassification.second.entryCount();
        }
    }
    report.tableSizes["triggers"] =
        plural(tables, "table") + ", " + plural(keys, "code") + ", " + plural(entries, "entry", "entries");
    std::size_t combinationEntries = 0;
    for (const auto& entry : data.combinations) combinationEntries += entry.second.size();
    report.tableSizes["combinations"] =
        plural(data.combinations.size(), "combination") + ", " + plural(combinationEntries, "entry", "entries");
    report.tableSizes["code texts"] = plural(data.codeTexts.size(), "code");
}

// Collects what one method's preparation reports missing, each finding once,
// in the order the preparation met it.
class RequirementRecorder : public RequirementObserver {
public:
    explicit RequirementRecorder(MethodCheck& check) : check(check) {}

    void requirementMissing(std::string_view what) override { addOnce(check.missing, what); }
    void validationListMissing(std::string_view name) override { addOnce(check.missingValidationLists, name); }

private:
    // The linear search keeps the findings in the order they were met, which a sorted set would
    // lose; firstFailure quotes the front of missing as the reason.
    static void addOnce(std::vector<std::string>& findings, std::string_view finding) {
        if (std::find(findings.begin(), findings.end(), finding) == findings.end()) findings.emplace_back(finding);
    }

    MethodCheck& check;
};

MethodCheck checkMethod(std::string_view method, ReferenceData& data) {
    MethodCheck check;
    check.method = method;
    // The recorder holds a reference to check and writes into it during preparation, so check must
    // be declared first and outlive it.
    RequirementRecorder recorder(check);
    check.prepared = prepareMethod(method, data, &recorder);
    return check;
}

}  // namespace

bool ReferenceCheckReport::preparationSucceeds() const { return firstFailure().empty(); }

// Goes through the files in loading order before the methods, so a method that fails because of a
// bad file does not hide that file. Skipped rows, an early stop and missing validation lists do
// not count as failures here. An empty result means success, which preparationSucceeds relies on.
std::string ReferenceCheckReport::firstFailure() const {
    for (const FileCheck& file : files) {
        if (!file.opened && !file.loaderResult) {
            return file.fileName + " could not be opened" + (file.openFailure.empty() ? "" : ": " + file.openFailure);
        }
        if (file.crossReference) {
            return file.fileName + " row " + std::to_string(file.crossReference->row) + ": " +
                   file.crossReference->message;
        }
        if (file.raisedError) return file.fileName + ": " + *file.raisedError;
        if (!file.loaderResult) return file.fileName + " could not be read";
    }
    for (const MethodCheck& method : methods) {
        if (!method.prepared) {
            std::string reason = "method " + method.method + " could not be prepared";
            if (!method.missing.empty()) reason += ": missing " + method.missing.front();
            return reason;
        }
    }
    return {};
}

ReferenceCheckReport checkReferenceData(const std::string& dataDirectory, const ReferenceKey& key) {
    ReferenceCheckReport report;
    report.dataDirectory = dataDirectory;
    report.key = key;
    auto data = std::make_unique<ReferenceData>();
    RecordingObserver observer;
    data->setObserver(&observer);
    // The files in the order preparation loads them.
    for (std::size_t index = 0; index < referenceFileNames().size(); ++index) {
        FileCheck& file = report.files.emplace_back();
        file.fileName = referenceFileNames()[index];
        observer.current = &file;
        try {
            file.loaderResult = loadReferenceFile(*data, index, dataDirectory, key.text);
            // A loader that returns true counts as having opened its file, even if no fileOpened
            // call said so.
            if (file.loaderResult) file.opened = true;
        } catch (const ReferenceDataError& error) {
            // The error is taken as a sign that the file was opened and its content refused. When
            // the observer already holds a cross-reference failure with its row, the text is not
            // stored a second time. Other exception types are not caught here and end the whole
            // check.
            file.opened = true;
            if (!file.crossReference) file.raisedError = error.what();
        }
        if (!file.opened) file.openFailure = openFailureReason(dataDirectory + file.fileName);
        observer.current = nullptr;
    }
    // The observer is declared after data and so destroyed before it; taking the pointer back
    // keeps data from holding one to a dead object.
    data->setObserver(nullptr);
    // Measured before the methods are prepared, because prepareMethod gets the data by non-const
    // reference; the sizes thus describe what the files gave.
    measureTables(*data, report);
    // Every method, in name order.
    std::vector<std::string_view> methods(groupingMethodNames().begin(), groupingMethodNames().end());
    std::sort(methods.begin(), methods.end());
    for (std::string_view method : methods) report.methods.push_back(checkMethod(method, *data));
    return report;
}

void printReport(const ReferenceCheckReport& report, std::ostream& out) {
    out << "Reference data in " << report.dataDirectory << "\n";
    for (const FileCheck& file : report.files) {
        out << "\n" << file.fileName << ": ";
        if (!file.opened) {
            out << "could not be opened" << (file.openFailure.empty() ? "" : ": " + file.openFailure) << "\n";
            continue;
        }
        if (file.crossReference || file.raisedError) {
            out << "opened; loading stopped by an error\n";
        } else {
            out << "opened, " << plural(static_cast<std::size_t>(file.rowsStored), "row") << " loaded\n";
        }
        if (file.stop) {
            // A field count of 0 is the ordinary end of the data. Any other count is a row of the
            // wrong shape, printed for example as "reading STOPPED at row 7: 3 fields, expected
            // 5".
            if (file.stop->fieldCount == 0) {
                out << "  reading ended at the end of the data (row " << file.stop->row << ")\n";
            } else {
                out << "  reading STOPPED at row " << file.stop->row << ": " << file.stop->fieldCount
                    << (file.stop->fieldCount == 1 ? " field" : " fields") << ", expected " << file.stop->expected
                    << "; the rest of the file is ignored\n";
            }
        }
        std::int64_t skipped = 0;
        // Summed from the counts by reason, since firstSkips is capped and would give too low a
        // total.
        for (const auto& [reason, count] : file.skipsByReason) skipped += count;
        if (skipped > 0) {
            out << "  " << plural(static_cast<std::size_t>(skipped), "row") << " skipped:";
            for (const auto& [reason, count] : file.skipsByReason) out << " " << count << " " << reason << ";";
            out << "\n";
            for (const FileCheck::Skip& skip : file.firstSkips) {
                out << "    row " << skip.row << ": " << skip.reason << "\n";
            }
        }
        if (file.crossReference) {
            out << "  ERROR at row " << file.crossReference->row << ": " << file.crossReference->message << "\n";
        } else if (file.raisedError) {
            out << "  ERROR: " << *file.raisedError << "\n";
        }
    }
    out << "\nTables:\n";
    for (const auto& [table, size] : report.tableSizes) out << "  " << table << ": " << size << "\n";
    out << "\nMethods:\n";
    for (const MethodCheck& method : report.methods) {
        out << "  " << method.method << ": " << (method.prepared ? "prepared" : "NOT prepared");
        out << "\n";
        for (const std::string& name : method.missing) out << "      missing " << name << "\n";
        if (!method.missingValidationLists.empty()) {
            out << "      validation lists not found (those items go unchecked):";
            for (const std::string& name : method.missingValidationLists) out << " " << name;
            out << "\n";
        }
    }
    // Uses the same test as preparationSucceeds, so the printed verdict cannot disagree with it.
    std::string failure = report.firstFailure();
    out << "\n" << (failure.empty() ? "Preparation would succeed." : "Preparation would FAIL: " + failure) << "\n";
}

}  // namespace velmar::host
