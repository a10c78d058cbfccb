// Arbitrary plain text for each of the six reference files (split at a
// form-feed byte), enciphered here, then preparation, the schema and a few
// grouping requests for every method. Preparation may fail; nothing may crash,
// and a failed preparation must leave the plug-in answering.
#include "FuzzSupport.h"

#include "refdata/ReferenceData.h"


#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One fixed request for each method, so that only the reference data varies between runs. The
// first has two episodes, which takes grouping beyond a single-episode spell.
const char* const requests[] = {
    R"({"Group":"APC","Spell":{"Id":"S1","Episodes":[{"Id":"1","Age":"45","SEX":"1","CLASSPAT":"1","ADMISORC":"19","ADMIMETH":"11","DISDEST":"19","DISMETH":"1","EpiDur":"3","MAINSPEF":"300","TRETSPEF":"300","PROCODET":"X","Diagnosis":["A000","B001"],"Procedure":["A011","Z942"]},{"Id":"2","Age":"45","SEX":"1","CLASSPAT":"1","ADMISORC":"19","ADMIMETH":"11","DISDEST":"19","DISMETH":"1","EpiDur":"2","MAINSPEF":"300","TRETSPEF":"300","PROCODET":"X","Diagnosis":["A000"],"Procedure":["A011"]}]}})",
    R"({"Group":"NAC","Spell":{"Id":"S2","Episodes":[{"Id":"1","Age":"30","SEX":"2","MAINSPEF":"300","TRETSPEF":"300","FIRSTATT":"1","Procedure":["X622","A011"]}]}})",
    R"({"Group":"EM","Spell":{"Id":"S3","Episodes":[{"Id":"1","Age":"30","AEPatGroup":"10","Invest":["05"],"Treat":["12"]}]}})",
    R"({"Group":"NRD","Spell":{"Id":"S4","Episodes":[{"Id":"1","Age":"60","RenalMod":"HD","RenalSite":"1","HBV":"unk"}]}})",
    R"({"Group":"ACC","Spell":{"Id":"S5","Episodes":[{"Id":"1","ACC_CCUF":"01","CCL2D":"2","CC_Start_Date":"20230401","CC_Discharge_Date":"20230403"}]}})",
    R"({"Group":"PCC","Spell":{"Id":"S6","Episodes":[{"Id":"1","CCDate":"20230401","DISDATE":"20230402","DISMETH":"4","PCC_CCUF":"04","CCAC":["52","13"]}]}})",
    R"({"Group":"NCC","Spell":{"Id":"S7","Episodes":[{"Id":"1","CCDate":"20230401","DISDATE":"20230401","NCC_CCUF":"13","Age_days":"1","DISMETH":"4","GestLen":"33","PerWt":"1.500","CCAC":["03"]}]}})",
};

}  // namespace

// Each input rewrites every reference file in the same scratch directory, so no file text is left
// over from the previous input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& directory = velmar::fuzz::scratchDirectory();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (const auto& file : velmar::ReferenceData::referenceFiles) {
        const char* name = file.fileName;
        // Sections go to the files in the order of referenceFiles. Without a further form feed,
        // end is npos: the current file takes all the remaining text and the later ones are
        // written empty. For example, "ab", a form feed and "cd" give "ab" to the first file, "cd"
        // to the second and nothing to the others. Text after the last file's separator is
        // ignored.
        const std::size_t end = input.find('\f');
        velmar::fuzz::writeEnciphered(directory + name, input.substr(0, end));
        input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
    }
    // A false result is an accepted outcome for arbitrary text, so the checks below run either
    // way.
    const bool prepared = CS_Prepare(directory.c_str());
    std::vector<char> schema(1 << 16);
    const std::uint32_t schemaLength = CS_GetSchema(schema.data(), static_cast<std::uint32_t>(schema.size()));
    // The schema must be available even when preparation failed.
    if (schemaLength == 0) __builtin_trap();
    for (const char* request : requests) {
        const std::uint32_t result = velmar::fuzz::processChecked(request, 1 << 16);
        // processChecked lets a zero through as memory exhaustion, but here it counts as a
        // failure: with 65536 bytes of room, each request must get some response, if only an
        // error.
        if (result == 0) __builtin_trap();
        (void)prepared;
    }
    return 0;
}
