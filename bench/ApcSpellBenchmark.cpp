// Grouping a full admitted patient care spell: 87 episodes of 20 diagnoses and
// 24 procedures each, over an in-memory classification in which every code has
// triggers whose rules read the episode's lists.
#include "methods/apc/APCProcessor.h"
#include "refdata/ReferenceData.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

using namespace velmar;

constexpr int episodeCount = 87;
constexpr int diagnosisCount = 20;
constexpr int procedureCount = 24;

// Wraps every 60 numbers, so 0 and 60 both give "D100" and 67 gives "D107". The loops in
// buildClassification use the same bound of 60, which is what gives every diagnosis of the spell
// its triggers.
std::string diagnosisCode(int number) { return "D" + std::to_string(100 + number % 60); }
std::string procedureCode(int number) { return "P" + std::to_string(100 + number % 80); }

// Stores a one-condition rule under the given name and returns its address inside data.rules.
// Callers keep that address while adding further rules, so the container must not move its
// elements. The list has to be filled first, because it is looked up here and not when the rule
// runs. Reusing a name would append a second condition to the same rule.
const Rule* listRule(ReferenceData& data, const std::string& name, RuleFunction function, const std::string& item,
                     const std::string& listName, std::int32_t to) {
    RuleCondition condition;
    condition.function = function;
    condition.dataItem = item;
    condition.list = data.findList(listName);
    condition.fromPosition = 1;
    condition.toPosition = to;
    condition.threshold = 3;
    Rule& rule = data.rules[name];
    rule.conditions.push_back(condition);
    return &rule;
}

void addEntry(ReferenceData& data, const std::string& table, const std::string& classification,
              const std::string& code, const Rule* gate, const Rule* rule, std::string result) {
    data.triggers[table][classification].append(code, gate, result, "", rule);
}

// Fills the lists first, then the rules that point at them, then the trigger tables that point at
// the rules. Changing that order would leave lookups without their target.
void buildClassification(ReferenceData& data) {
    data.lists["Approach"].values["Y261"] = -1;
    data.lists["Site"].values["Z942"] = -1;
    for (int number = 0; number < 80; ++number) {
        data.lists["ProcHier"].values[procedureCode(number)] = number % 7;
        // Every third code gets 2 and the others -1: P100 and P103 hold 2, P101 and P102 hold -1.
        data.lists["MTPH"].values[procedureCode(number)] = number % 3 == 0 ? 2 : -1;
        data.lists["OddProcedures"].values[procedureCode(number)] = number % 2 ? 1 : 2;
    }
    for (int number = 0; number < 60; ++number) {
        data.lists["DiagHier"].values[diagnosisCode(number)] = number % 5;
        data.lists["Complications_CC"].values[diagnosisCode(number)] = number % 4 == 0 ? 1 : -1;
        if (number % 11 == 0) data.lists["PNCO"].values[diagnosisCode(number)] = -1;
    }
    RuleCondition holds;
    holds.function = RuleFunction::True;
    data.rules["ALWAYS"].conditions.push_back(holds);
    const Rule* always = data.findRule("ALWAYS");
    const Rule* withComplication =
        listRule(data, "CC", RuleFunction::DataItemInList, "DiagnosisCC", "Complications_CC", 30);
    const Rule* nested = listRule(data, "NESTED", RuleFunction::NestedDataItemInList, "Procedure", "OddProcedures", 24);
    const Rule* sum = listRule(data, "SUM", RuleFunction::SumListValues, "Procedure", "OddProcedures", 99);

    for (int number = 0; number < 60; ++number) {
        const std::string code = diagnosisCode(number);
        // Each diagnosis gets two Core1 entries with different results, the first bound to the
        // complication rule and the second to the rule that holds for all.
        addEntry(data, "Core1", "ICD", code, always, withComplication, "DX" + std::to_string(number) + "A");
        addEntry(data, "Core1", "ICD", code, always, always, "DX" + std::to_string(number) + "B");
        addEntry(data, "PBC1", "ICD", code, always, always, std::to_string(number % 23));
        if (number % 9 == 0) addEntry(data, "Core4", "ICD", code, always, withComplication, "VA0" + code);
    }
    for (int number = 0; number < 80; ++number) {
        const std::string code = procedureCode(number);
        // The nested list rule stands here as the gate, while the next entry has the summing rule
        // in the other position, so both places carry a rule that reads the procedure list.
        addEntry(data, "Core1", "OPCS", code, nested, always, "PX" + std::to_string(number) + "A");
        addEntry(data, "Core1", "OPCS", code, always, sum, "PX" + std::to_string(number) + "B");
        addEntry(data, "Core1", "OPCS", code, always, always, "PX" + std::to_string(number) + "C");
        addEntry(data, "Core4", "OPCS", code, always, always, "VB" + code);
        if (number % 13 == 0) addEntry(data, "UDrugs", "OPCS", code, always, always, "XD" + std::to_string(number));
    }
    for (const char* table : {"Uassess", "UChem1", "UChem2", "UDrugs", "URad", "URadiot1", "URadiot2", "Urehab",
                              "URenal"}) {
        // Indexing alone creates the table with its classification, empty. UDrugs already has
        // entries from the loop above and keeps them.
        data.triggers[table]["OPCS"];
    }
    data.triggers["Core3"]["HRG6"];
    data.triggers["ABP1"]["HRG7"];
    data.triggers["USPC1"]["TRETSPEF"];
    data.triggers["USPC3"]["SPC"];
    addEntry(data, "Core7", "Default", "0", always, nested, "UZ09Z");
    addEntry(data, "Core5", "Default", "0", always, sum, "WA01A");
    data.combinations[procedureCode(5)].append("CMB01", nested);
    // Must follow the last append, since it completes the tables filled above.
    data.finishTriggerTables();
}

// Builds the same spell on every call, so iterations are comparable. Episodes overlap but differ:
// the diagnoses start at D100 in the first, D107 in the second and D114 in the third, and wrap
// after D159.
void buildSpell(Spell& spell) {
    spell.setItem("Id") = "S1";
    spell.episodes.resize(episodeCount);
    for (int index = 0; index < episodeCount; ++index) {
        Episode& episode = spell.episodes[static_cast<std::size_t>(index)];
        episode.setItem("Id") = std::to_string(index + 1);
        for (const char* name : {"PROCODET", "SEX", "CLASSPAT", "ADMISORC", "ADMIMETH", "DISDEST", "DISMETH",
                                 "MAINSPEF", "TRETSPEF"}) {
            episode.setItem(name) = "1";
        }
        episode.setItem("Age") = "50";
        episode.setItem("EpiDur") = "3";
        episode.setItem("CRITICALCAREDAYS") = "1";
        ItemList& diagnoses = episode.listItem("Diagnosis");
        for (int number = 0; number < diagnosisCount; ++number) diagnoses.push_back(diagnosisCode(index * 7 + number));
        ItemList& procedures = episode.listItem("Procedure");
        for (int number = 0; number < procedureCount; ++number) {
            // Every fifth procedure is the approach code Y261, at numbers 4, 9, 14 and 19, so an
            // episode has 20 codes with triggers and 4 without.
            procedures.push_back(number % 5 == 4 ? "Y261" : procedureCode(index * 3 + number));
        }
    }
}

void groupFullSpell(benchmark::State& state) {
    ReferenceData data;
    buildClassification(data);
    // Declared after the data, so it is destroyed before the classification it was prepared with.
    APCProcessor processor;
    if (!processor.prepare(data)) {
        state.SkipWithError("the classification does not prepare");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Grouping writes its results into the spell, so each iteration needs a fresh one.
        // Building it is untimed, but its destruction at the end of the body is timed.
        Spell spell;
        buildSpell(spell);
        state.ResumeTiming();
        // Stops the whole program, so that a failed grouping never shows up as a fast one.
        if (!processor.group(spell)) std::abort();
        benchmark::DoNotOptimize(spell.findItem(velmar::item::HRG));
    }
    // Counts episodes, so the item rate is per episode while the reported time is per spell of 87.
    state.SetItemsProcessed(state.iterations() * episodeCount);
}

BENCHMARK(groupFullSpell)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
