// Writes the large synthetic classification (six enciphered reference files)
// into a directory, and optionally a file of mixed grouping requests, one
// JSON request per line, for the batch benchmark of the command-line host.
//
//   velmar-benchgen DIR [--plain] [--batch FILE] [--batch-requests N] [--method NAME]
//
// --plain also writes the plain text of the six files (".csv") beside them.
// --method makes the batch requests of that one method (as the per-method
// benchmarks draw them) instead of the national mix.
#include "generator/SyntheticClassification.h"
#include "generator/SyntheticRequests.h"
#include "refdata/ReferenceData.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

namespace {
const char* const usage =
    "usage: velmar-benchgen DIR [--plain] [--batch FILE] [--batch-requests N] [--method NAME]\n";
}

int main(int argc, char** argv) {
    using namespace velmar::bench;
    std::string directory;
    std::string batchPath;
    long long batchRequests = 1000000;
    std::string method;
    bool plain = false;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == "--plain") {
            plain = true;
        } else if (argument == "--batch" && index + 1 < argc) {
            batchPath = argv[++index];
        } else if (argument == "--batch-requests" && index + 1 < argc) {
            batchRequests = std::atoll(argv[++index]);
        } else if (argument == "--method" && index + 1 < argc) {
            method = argv[++index];
        } else if (!argument.empty() && argument[0] != '-' && directory.empty()) {
            directory = argument;
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    bool knownMethod = method.empty();
    for (std::string_view name : SyntheticRequests::methods) knownMethod = knownMethod || name == method;
    if (directory.empty() || batchRequests < 0 || !knownMethod) {
        std::fputs(usage, stderr);
        return 2;
    }
    try {
        const auto start = std::chrono::steady_clock::now();
        const SyntheticClassification classification = SyntheticClassification::generate();
        classification.writeEnciphered(directory, velmar::referenceFileKey());
        if (plain) classification.writePlain(directory);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("reference data: %zu validation values, %zu list entries, %zu rules with %zu conditions, "
                    "%zu trigger rows, %zu combinations, %zu code rows; %.1f MB of text, written in %.2f s\n",
                    classification.validationValueRows, classification.listEntryRows, classification.ruleCount,
                    classification.conditionRows, classification.triggerRows, classification.combinationRows,
                    classification.codeRows, static_cast<double>(classification.plainTextBytes()) / 1e6, seconds);

        if (!batchPath.empty()) {
            std::FILE* file = std::fopen(batchPath.c_str(), "wb");
            if (file == nullptr) {
                std::fprintf(stderr, "velmar-benchgen: cannot write %s\n", batchPath.c_str());
                return 3;
            }
            // One method's requests come from the seed its benchmark uses.
            SyntheticRequests requests(method.empty() ? 11 : std::hash<std::string>{}(method));
            for (long long count = 0; count < batchRequests; ++count) {
                std::string line = method.empty() ? requests.nextMixed() : requests.next(method);
                line += '\n';
                std::fwrite(line.data(), 1, line.size(), file);
            }
            if (std::fclose(file) != 0) {
                std::fprintf(stderr, "velmar-benchgen: cannot write %s\n", batchPath.c_str());
                return 3;
            }
            std::printf("batch: %lld %s requests in %s\n", batchRequests, method.empty() ? "mixed" : method.c_str(),
                        batchPath.c_str());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmar-benchgen: %s\n", error.what());
        return 3;
    }
    return 0;
}
