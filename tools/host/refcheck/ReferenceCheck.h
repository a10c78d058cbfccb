#pragma once

#include "plugin/InProcessCore.h"

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velmar::host {

// What loading one reference file showed.
struct FileCheck {
    struct Skip {
        std::int64_t row;
        std::string reason;
    };
    struct Stop {
        std::int64_t row;
        std::int32_t fieldCount;
        std::string expected;
    };
    struct CrossReference {
        std::int64_t row;
        std::string message;
    };

    std::string fileName;
    bool opened = false;
    std::string openFailure;  // the system's reason when it was not opened
    bool loaderResult = false;
    std::int64_t rowsStored = 0;
    std::optional<Stop> stop;
    std::vector<Skip> firstSkips;  // the first few, in row order
    std::map<std::string, std::int64_t> skipsByReason;
    std::optional<CrossReference> crossReference;
    // A raised error that the observer did not attribute to a row.
    std::optional<std::string> raisedError;
};

// What one method's preparation showed.
struct MethodCheck {
    std::string method;
    bool prepared = false;
    std::vector<std::string> missing;
    std::vector<std::string> missingValidationLists;
};

// The whole diagnosis of a data directory.
struct ReferenceCheckReport {
    std::string dataDirectory;
    ReferenceKey key;  // what the files were deciphered with
    std::vector<FileCheck> files;
    std::map<std::string, std::string> tableSizes;  // table -> readable size
    std::vector<MethodCheck> methods;

    // True when the plug-in's preparation from this directory would succeed.
    bool preparationSucceeds() const;
    // The first reason preparation would fail, in one line.
    std::string firstFailure() const;
};

// Reads the six reference files of `dataDirectory` (which must end with a
// separator) with the plug-in's own loaders and `key`, watching every row
// decision, then prepares each grouping method on the loaded data. Unlike
// preparation, a raised cross-reference error in one file does not stop the
// later files from being checked.
ReferenceCheckReport checkReferenceData(const std::string& dataDirectory, const ReferenceKey& key);

void printReport(const ReferenceCheckReport& report, std::ostream& out);

}  // namespace velmar::host
