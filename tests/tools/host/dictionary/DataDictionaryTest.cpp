// The data dictionary the checking page reads: it reads as it should, names
// the validation lists the grouping really checks each item against, and
// merges a release's lists into what the service answers.

#include "VelmarProcess.h"

#include "host/dictionary/DataDictionary.h"
#include "host/trace/Explainer.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velmar::test {
namespace {

// The dictionary as the programs carry it.
std::string dictionaryText() { return std::string(host::builtInDictionary()); }

// The demo data's validation lists, read from their plain file.
std::map<std::string, std::vector<std::string>> demoLists() {
    std::map<std::string, std::vector<std::string>> lists;
    for (const std::string& row :
         splitLines(readFile(std::filesystem::path(sourceDir) / "data/demo/ValidationLists.csv")))
        lists[row.substr(0, row.find(','))].push_back(row.substr(row.find(',') + 1));
    return lists;
}

const host::Explainer& demoExplainer() {
    static const host::Explainer explainer(std::string(binaryDir) + "/data/demo/");
    return explainer;
}

// The first example request of a method with episode 1's `field` set to
// `value` (a list of it for a list field), and the fields of that response's
// errors that say "is invalid".
std::set<std::string> invalidFields(const std::string& method, const std::string& field, bool list,
                                    const std::string& value) {
    std::string lowerMethod = method;
    for (char& c : lowerMethod) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string base =
        splitLines(readFile(std::filesystem::path(sourceDir) / "examples" / (lowerMethod + ".requests.jsonl"))).front();
    rapidjson::Document request;
    request.Parse(base.c_str());
    auto& episode = request["Spell"]["Episodes"][0];
    episode.RemoveMember(field.c_str());
    rapidjson::Value name(field.c_str(), request.GetAllocator());
    rapidjson::Value given(value.c_str(), request.GetAllocator());
    if (list) {
        rapidjson::Value codes(rapidjson::kArrayType);
        codes.PushBack(given, request.GetAllocator());
        episode.AddMember(name, codes, request.GetAllocator());
    } else {
        episode.AddMember(name, given, request.GetAllocator());
    }
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    request.Accept(writer);
    rapidjson::Document response;
    response.Parse(demoExplainer().explain(text.GetString()).response.c_str());
    std::set<std::string> fields;
    const auto& answered = response["Episodes"][0];
    if (!answered.HasMember("Errors")) return fields;
    for (const auto& error : answered["Errors"].GetArray())
        if (std::string(error["Message"].GetString()) == "is invalid") fields.insert(error["Field"].GetString());
    return fields;
}

TEST(DataDictionaryTest, ListsNamedAreTheListsGroupingChecksTheItemAgainst) {
    const host::DataDictionary dictionary(dictionaryText());
    rapidjson::Document raw;
    raw.Parse(dictionaryText().c_str());
    const auto lists = demoLists();
    rapidjson::Document schema;
    schema.Parse(demoExplainer().schema().c_str());
    std::set<std::string> explicitChecked;
    for (const auto& mode : schema["SpellEpisode"]["Modes"].GetArray()) {
        const std::string method = mode["Name"].GetString();
        for (const auto& input : mode["InputEpisodeFields"].GetArray()) {
            const std::string field = input["Name"].GetString();
            SCOPED_TRACE(method + " " + field);
            ASSERT_TRUE(dictionary.items().contains(field)) << "the dictionary has no label for " << field;
            const bool list = std::string(input["Type"].GetString()) == "stringarray";
            // A value no list holds: the grouping refuses it exactly where a
            // list (or the date check) applies.
            if (invalidFields(method, field, list, "#?").contains(field)) {
                const auto& entry = raw["Items"][field.c_str()];
                // Or the dictionary says how else it is checked (a date, a weight's band).
                const bool checkedOtherwise = entry.HasMember("Check");
                EXPECT_TRUE(checkedOtherwise || lists.contains(dictionary.listOf(field)))
                    << field << " is checked against a list the dictionary does not name";
                if (dictionary.items().at(field).list) explicitChecked.insert(field);
            }
            // A value of the list the dictionary names is accepted.
            if (dictionary.items().at(field).list && lists.contains(*dictionary.items().at(field).list)) {
                const std::string accepted = lists.at(*dictionary.items().at(field).list).front();
                EXPECT_FALSE(invalidFields(method, field, list, accepted).contains(field))
                    << "the list " << *dictionary.items().at(field).list << " does not hold what " << field
                    << " accepts";
            }
        }
    }
    // Each list named apart from its item is the check of some method.
    for (const auto& [name, item] : dictionary.items()) {
        if (!item.list || !lists.contains(*item.list)) continue;
        bool input = false;
        for (const auto& mode : schema["SpellEpisode"]["Modes"].GetArray())
            for (const auto& field : mode["InputEpisodeFields"].GetArray())
                input = input || name == field["Name"].GetString();
        if (input) {
            EXPECT_TRUE(explicitChecked.contains(name)) << name << " is checked by no method against " << *item.list;
        }
    }
}

TEST(DataDictionaryTest, ValuesComeFromTheReleaseInReadingOrderAndLongListsByTheirSize) {
    const host::DataDictionary dictionary(R"({"Items":{
        "SEX":{"Label":"Sex"},
        "Procedure":{"Label":"Procedures","List":"OPCS","Example":"W371"},
        "PROCODET":{"Label":"Provider code"}}})");
    const std::vector<std::vector<std::string>> rows = {{"SEX", "9"},  {"SEX", "10"}, {"SEX", "2"},  {"SEX", "X"},
                                                        {"OPCS", "A"}, {"OPCS", "B"}, {"OPCS", "C"}, {"Other", "1"}};
    rapidjson::Document merged;
    merged.Parse(dictionary.withValues(rows, 4).c_str());
    const auto& items = merged["Items"];
    std::vector<std::string> sexes;
    for (const auto& value : items["SEX"]["Values"].GetArray()) sexes.push_back(value.GetString());
    EXPECT_EQ(sexes, (std::vector<std::string>{"2", "9", "10", "X"}));
    EXPECT_EQ(std::string(items["Procedure"]["List"].GetString()), "OPCS");
    EXPECT_EQ(items["Procedure"]["ValueCount"].GetUint64(), 3u);
    rapidjson::Document fewer;
    fewer.Parse(dictionary.withValues(rows, 2).c_str());
    EXPECT_FALSE(fewer["Items"]["SEX"].HasMember("Values"));
    EXPECT_EQ(fewer["Items"]["SEX"]["ValueCount"].GetUint64(), 4u);
    EXPECT_FALSE(items["PROCODET"].HasMember("List"));
}

TEST(DataDictionaryTest, AFaultyDictionaryIsRefusedWithWhatIsWrong) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{", "not JSON"},
        {"{\"Items\":[]}", "no \"Items\" object"},
        {"{\"Items\":{\"SEX\":{}}}", "SEX has no \"Label\""},
        {"{\"Items\":{\"SEX\":{\"Label\":\"Sex\",\"List\":3}}}", "SEX has a \"List\" that is not text"},
    };
    for (const auto& [text, message] : cases) {
        try {
            host::DataDictionary dictionary(text);
            ADD_FAILURE() << text << " was taken";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace velmar::test
