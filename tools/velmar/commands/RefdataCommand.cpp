#include "commands/Commands.h"

#include "host/CommandLine.h"
#include "host/HostSession.h"
#include "host/ReferenceCheck.h"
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
    "\n"
    "  encrypt   encipher the plain comma-separated file IN into the reference file OUT\n"
    "  decrypt   decipher the reference file IN into plain text OUT\n"
    "  check     read the six reference files of DIR with the plug-in's own loaders and report, for\n"
    "            each file, whether it opened, the rows loaded, where and why reading stopped, the\n"
    "            rows skipped, any broken cross-reference with its row, the table sizes, and for each\n"
    "            grouping method what its preparation could not find. Exits with 1 when the\n"
    "            plug-in's preparation from DIR would fail.\n"
    "\n"
    "The key is VELMAR_REFERENCE_KEY when set, otherwise the built-in default.\n"
    "Exit codes: 0 done, 1 preparation would fail (check), 2 usage, 3 input or output error.\n";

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
    CommandLine line(arguments, {}, {"--help", "-h"});
    const std::vector<std::string>& operands = line.operands();
    if (line.has("--help") || line.has("-h")) {
        std::cout << refdataUsage;
        return exitDone;
    }
    if (operands.empty()) throw UsageError("velmar refdata needs encrypt, decrypt or check");
    std::vector<std::string> rest(operands.begin() + 1, operands.end());
    if (operands[0] == "encrypt") return convert(rest, true);
    if (operands[0] == "decrypt") return convert(rest, false);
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
