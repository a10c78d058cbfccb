#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmar::bench {

// The code vocabulary of the synthetic classification, shared by the
// reference-data generator and the request generator so that requests carry
// codes the tables know (and, at a small rate, codes they do not).
struct CodeVocabulary {
    std::vector<std::string> diagnoses;        // ICD-10 shaped: letter, three digits
    std::vector<std::string> procedures;       // OPCS shaped: letter, three digits
    std::vector<std::string> approaches;       // "Y7nn": qualifiers of the list "Approach"
    std::vector<std::string> sites;            // "Znnn": qualifiers of the list "Site"
    std::vector<std::string> specialties;      // three-digit specialty codes
    std::vector<std::string> combinedProcedures;  // procedure codes that start a combination

    static const CodeVocabulary& standard();
};

// The plain text of the six reference files of a large synthetic
// classification: every table that each of the seven methods prepares from,
// with rules, triggers and lists at the sizes of a national release. The
// content is deterministic for a given seed.
struct SyntheticClassification {
    std::string validationLists;
    std::string lists;
    std::string ruleDefs;
    std::string triggers;
    std::string combination;
    std::string codes;

    // Row counts, for the generator's report.
    std::size_t validationValueRows = 0;
    std::size_t listEntryRows = 0;
    std::size_t ruleCount = 0;
    std::size_t conditionRows = 0;
    std::size_t triggerRows = 0;
    std::size_t combinationRows = 0;
    std::size_t codeRows = 0;

    static SyntheticClassification generate(std::uint64_t seed = 20232024);

    std::size_t plainTextBytes() const;

    // Writes the six files, enciphered with `key`, under their file names.
    // Throws std::runtime_error when a file cannot be written.
    void writeEnciphered(const std::filesystem::path& directory, const std::string& key) const;
    // Writes the plain text of the six files (".csv"), for inspection.
    void writePlain(const std::filesystem::path& directory) const;
};

}  // namespace velmar::bench
