// Structure-aware request fuzzing: the input drives a generator of
// well-formed requests for every method, choosing item names (known and
// unknown), values (codes the demo data knows, numbers, dates, odd text),
// list lengths and numbers of episodes, so that grouping itself is reached
// on most inputs.
#include "FuzzSupport.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Turns the input into a stream of decisions, one byte each in order, so the same bytes rebuild
// the same request. It keeps a pointer to the caller's bytes and never copies them.
class ByteSource {
public:
    ByteSource(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}
    // Past the end it yields zeros instead of failing, so a request begun on a short input can
    // still be completed as well-formed JSON.
    std::uint8_t next() { return position < size ? data[position++] : 0; }
    bool exhausted() const { return position >= size; }
    // One byte per choice, so counts above 256 would leave the upper entries unreachable. A count
    // of 0 returns 0 without using a byte.
    std::size_t pick(std::size_t count) { return count == 0 ? 0 : next() % count; }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

// The declared size must match the list: spare entries would be null pointers handed to the
// writer. Adding a name also changes what existing inputs generate, since choices are taken modulo
// the size.
constexpr std::array<const char*, 58> itemNames{
    "Id", "Age", "SEX", "CLASSPAT", "ADMISORC", "ADMIMETH", "DISDEST", "DISMETH", "EpiDur", "MAINSPEF", "NEOCARE",
    "TRETSPEF", "PROCODET", "CRITICALCAREDAYS", "REHABILITATIONDAYS", "SPCDAYS", "FIRSTATT", "AEPatGroup",
    "ACC_CCUF", "BCSD", "ACSD", "BRSD", "ARSD", "RSD", "NSD", "DSD", "LSD", "CCL2D", "CCL3D", "CC_Start_Date",
    "CC_Discharge_Date", "PCC_CCUF", "CCDate", "DISDATE", "NCC_CCUF", "Age_days", "GestLen", "PerWt", "PerWtBand",
    "RenalMod", "RenalSite", "RenalAccess", "HBV", "HCV", "HIV", "HRG", "DGVP", "PBC", "GateTriggerPos",
    "GateTriggerField", "ProcedureOld", "EpiDurV", "DiagHRG", "SSC", "TraumaHRG", "EpiCount", "Unknown", "x"};
// ProcedureOld and SSC are in itemNames too, so one record can hold the same name as a string and
// as a list.
constexpr std::array<const char*, 10> listNames{"Diagnosis", "Procedure", "CCAC", "Invest", "Treat",
                                                 "ProcedureOld", "SSC", "DiagnosisCC", "UnbundledHRG", "BP"};
constexpr std::array<const char*, 32> values{
    "", "0", "1", "2", "3", "4", "9", "11", "21", "19", "13", "52", "53", "99", "-1", "2147483648", "007", " 12",
    "20230401", "20230410", "20240229", "19000229", "15821231", "2023-04-01", "3.000", "1.500", "10.000", "UNK",
    "unk", "|", "+", "\xff\x01"};

std::string valueFor(ByteSource& source) {
    // Choices 32 to 35 fall past the table and build a code, about one value in nine.
    const std::size_t choice = source.pick(values.size() + 4);
    if (choice < values.size()) return values[choice];
    // A code-like value: a letter and up to four further characters.
    std::string code(1, static_cast<char>('A' + source.pick(26)));
    const std::size_t length = source.pick(5);
    // '0' plus 0 to 42 runs from '0' to 'Z', taking in the punctuation between '9' and 'A'.
    for (std::size_t i = 0; i < length; ++i) code.push_back(static_cast<char>('0' + source.pick(43)));
    return code;
}

void writeRecord(ByteSource& source, rapidjson::Writer<rapidjson::StringBuffer>& writer, std::size_t members) {
    // Exhaustion is checked only between members; a list already begun is finished with empty
    // strings.
    for (std::size_t i = 0; i < members && !source.exhausted(); ++i) {
        if (source.next() & 1) {
            writer.Key(listNames[source.pick(listNames.size())]);
            writer.StartArray();
            const std::size_t length = source.pick(26);
            for (std::size_t j = 0; j < length; ++j) writer.String(valueFor(source).c_str());
            writer.EndArray();
        } else {
            writer.Key(itemNames[source.pick(itemNames.size())]);
            writer.String(valueFor(source).c_str());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velmar::fuzz::prepareOnDemoData();
    ByteSource source(data, size);
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writer.Key("Group");
    const std::string_view method = velmar::fuzz::methodNames[source.pick(velmar::fuzz::methodNames.size())];
    writer.String(method.data(), static_cast<rapidjson::SizeType>(method.size()));
    writer.Key("Spell");
    writer.StartObject();
    writeRecord(source, writer, source.pick(4));
    writer.Key("Episodes");
    writer.StartArray();
    // One byte value in eight allows up to 99 episodes, the rest at most 3. An exhausted source
    // gives none.
    const std::size_t episodes = source.pick(8) == 0 ? source.pick(100) : source.pick(4);
    for (std::size_t e = 0; e < episodes; ++e) {
        writer.StartObject();
        // If the bytes run out midway, the remaining episodes are written as empty objects.
        writeRecord(source, writer, 4 + source.pick(24));
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    if (source.next() & 1) {
        writer.Key(source.next() & 1 ? "ExtraSpellItems" : "ExtraEpisodeItems");
        writer.StartArray();
        writer.String(itemNames[source.pick(itemNames.size())]);
        writer.String(listNames[source.pick(listNames.size())]);
        writer.EndArray();
    }
    writer.EndObject();
    // Sizes run from 256, the smallest CS_Process writes into, to 256 + 63 * 97 = 6367, so long
    // responses can be cut off.
    velmar::fuzz::processChecked(text.GetString(), 256u + static_cast<std::uint32_t>(source.pick(64)) * 97u);
    return 0;
}
