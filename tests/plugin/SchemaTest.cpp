// The schema document: its fixed frame, the order of the methods, the fixed
// entries of each field array and the attributes of the input fields.
#include "FakeMode.h"
#include "methods/other/EmergencyAndRenalFixtures.h"
#include "plugin/FixedBufferStream.h"
#include "plugin/JsonWriter.h"
#include "plugin/ModeRegistry.h"
#include "plugin/SchemaWriter.h"
#include "support/PluginLibrary.h"
#include "support/ReferenceFiles.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velmar::test {
namespace {

// What the plug-in answers while no method is registered; the tests on the shared library compare
// against it and take its length from it.
const std::string emptySchema = R"({"SchemaHeader":{"Format":"SpellEpisode","Version":"1.4"},"SpellEpisode":{"Modes":[]}})";

// Writes the schema of the given registry without going through the plug-in, so that a test can
// describe modes of its own. The buffer starts zeroed and the result is the text up to the first
// NUL.
std::string schemaOf(const ModeRegistry& modes) {
    std::vector<char> buffer(1 << 16);
    FixedBufferStream stream(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    JsonWriter writer(stream);
    SchemaWriter(writer).write(modes);
    return buffer.data();
}

// The mode is returned by value, while a registry holds only its address. The caller must keep the
// mode in a variable that lives as long as the registry is used.
FakeMode namedMode(const char* name) {
    FakeMode mode;
    mode.modeName = name;
    return mode;
}

TEST(Schema, MethodsAppearInTheFixedOrderNotTheRegistryOrder) {
    // The seven known names stand in alphabetical order here, which differs from the order
    // expected below. "XYZ" is the one name the schema does not know.
    FakeMode modes[] = {namedMode("ACC"), namedMode("APC"), namedMode("EM"), namedMode("NAC"),
                        namedMode("NCC"), namedMode("NRD"), namedMode("PCC"), namedMode("XYZ")};
    ModeRegistry registry;
    for (FakeMode& mode : modes) registry.emplace(mode.modeName, &mode);
    const std::string schema = schemaOf(registry);
    std::vector<std::size_t> positions;
    for (const char* name : {"APC", "NAC", "EM", "ACC", "NCC", "PCC", "NRD"}) {
        // Searching for the start of the whole method object, up to "Description", keeps a field
        // object with a "Name" of its own from matching.
        positions.push_back(schema.find(std::string(R"({"Name":")") + name + R"(","Description")"));
        // The sort check alone would miss an absent last method, because npos is the largest
        // position and still counts as sorted.
        EXPECT_NE(positions.back(), std::string::npos) << name;
    }
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    // A registered name outside the seven is not described.
    EXPECT_EQ(schema.find("XYZ"), std::string::npos);
}

TEST(Schema, MethodObjectHasItsIdentityFixedEntriesAndFieldAttributes) {
    FakeMode mode = namedMode("EM");
    mode.modeDescription = "Emergency Medicine (EM)";
    mode.modeMaxEpisodes = -5;
    mode.modeHidesSpellOutput = false;
    // "Age" has the method's own definition; "Treat" is a list without
    // definition; "ACC_CCUF" has the shared definition.
    mode.inputEpisode = {"Age", "Treat", "ACC_CCUF"};
    // "PINV" is described as a string here, although the response writer leaves it out of a
    // response.
    mode.outputSpell = {"PINV", "UnbundledHRG"};
    mode.outputEpisode = {"HRG"};
    ModeRegistry registry{{"EM", &mode}};
    // The raw strings need the delimiter j because the description ends in a parenthesis followed
    // by a quote, which would close a plain raw string. "Id" and "Errors" come from the writer,
    // ahead of the fields that the mode lists.
    EXPECT_EQ(schemaOf(registry),
              R"j({"SchemaHeader":{"Format":"SpellEpisode","Version":"1.4"},"SpellEpisode":{"Modes":[)j"
              R"j({"Name":"EM","Description":"Emergency Medicine (EM)","MaxEpisodes":-5,"HideSpellOutput":false,)j"
              R"j("InputSpellFields":[{"Name":"Id","Type":"string","persistOnCopy":"true"}],)j"
              R"j("InputEpisodeFields":[{"Name":"Id","Type":"string","required":"true"},)j"
              R"j({"Name":"Age","Type":"string","required":"true"},)j"
              R"j({"Name":"Treat","Type":"stringarray"},)j"
              R"j({"Name":"ACC_CCUF","Type":"string","required":"true","default":"01"}],)j"
              R"j("OutputSpellFields":[{"Name":"Id","Type":"string"},{"Name":"Errors","Type":"errorarray"},)j"
              R"j({"Name":"PINV","Type":"string"},{"Name":"UnbundledHRG","Type":"stringarray"}],)j"
              R"j("OutputEpisodeFields":[{"Name":"Id","Type":"string"},{"Name":"Errors","Type":"errorarray"},)j"
              R"j({"Name":"HRG","Type":"string"}]}]}})j");
}

TEST(Schema, SpellIdOfTheAdmittedCareMethodIsRequired) {
    // The name is what counts: for "EM" above the spell's "Id" is published without "required",
    // for "APC" with it.
    FakeMode mode = namedMode("APC");
    mode.inputEpisode = {"Diagnosis"};
    ModeRegistry registry{{"APC", &mode}};
    // Only the two parts of interest are searched for, so this test does not depend on the other
    // values a FakeMode starts with. Within each part the order of the attributes still matters.
    const std::string schema = schemaOf(registry);
    EXPECT_NE(schema.find(R"("InputSpellFields":[{"Name":"Id","Type":"string","required":"true","persistOnCopy":"true"}])"),
              std::string::npos);
    EXPECT_NE(schema.find(R"({"Name":"Diagnosis","Type":"stringarray","required":"true","requiredLimit":"1",)"
                          R"("uppercase":"true","persistOnCopy":"true","persistOnCopyLimit":"1"})"),
              std::string::npos);
}

TEST(Schema, BeforeAnyPreparationOnlyTheFrameIsWritten) {
    const PluginLibrary& plugin = PluginLibrary::instance();
    // The library instance is shared, so an earlier test in the same process may have loaded
    // methods. The expected text therefore also demands that a failing load from a missing
    // directory leaves none registered.
    ASSERT_FALSE(plugin.prepare("/nonexistent/velmar/"));
    EXPECT_EQ(plugin.schema(), emptySchema);
}

TEST(Schema, AfterALoadEveryMethodIsDescribedWithItsIdentity) {
    const PluginLibrary& plugin = PluginLibrary::instance();
    TemporaryDirectory directory;
    ReferenceFixture().writeTo(directory.path());
    plugin.prepare(directory.withSeparator());  // the methods find no tables; they are registered all the same
    const std::string schema = plugin.schema();
    // Each text is the start of a method object, listed in the order of publication. The first two
    // go on into the input fields, because the spell's "Id" is required for "APC" and not for
    // "NAC".
    const char* identities[] = {
        R"j({"Name":"APC","Description":"Admitted Patient Care (APC)","MaxEpisodes":87,"HideSpellOutput":false,)j"
        R"j("InputSpellFields":[{"Name":"Id","Type":"string","required":"true","persistOnCopy":"true"}],)j",
        R"j({"Name":"NAC","Description":"Non-Admitted Consultations (NAC)","MaxEpisodes":1,"HideSpellOutput":true,)j"
        R"j("InputSpellFields":[{"Name":"Id","Type":"string","persistOnCopy":"true"}],)j",
        R"j({"Name":"EM","Description":"Emergency Medicine (EM)","MaxEpisodes":1,"HideSpellOutput":true,)j",
        R"j({"Name":"ACC","Description":"Adult Critical Care (ACC)","MaxEpisodes":1,"HideSpellOutput":true,)j",
        R"j({"Name":"NCC","Description":"Neonatal Critical Care (NCC)","MaxEpisodes":99,"HideSpellOutput":true,)j",
        R"j({"Name":"PCC","Description":"Paediatric Critical Care (PCC)","MaxEpisodes":99,"HideSpellOutput":true,)j",
        R"j({"Name":"NRD","Description":"National Renal Dataset (NRD)","MaxEpisodes":1,"HideSpellOutput":true,)j",
    };
    std::size_t previous = 0;
    for (const char* identity : identities) {
        // Each search starts at the beginning of the schema, so a method out of place is still
        // found and then fails the comparison with the position before it.
        const std::size_t position = schema.find(identity);
        ASSERT_NE(position, std::string::npos) << identity;
        EXPECT_GE(position, previous) << identity;
        previous = position;
    }
    // Asking for the schema must not change it: a second call gives the same text.
    EXPECT_EQ(plugin.schema(), schema);
}

// The method object of `name` within a whole schema: from its "Name" to the
// brace that closes it (method objects hold no braces in their texts).
std::string methodObject(const std::string& schema, const std::string& name) {
    // An unknown name gives an empty result, and so does an object whose closing brace is missing.
    const std::size_t start = schema.find(R"({"Name":")" + name + R"(","Description")");
    if (start == std::string::npos) return {};
    int depth = 0;
    for (std::size_t i = start; i < schema.size(); ++i) {
        if (schema[i] == '{') ++depth;
        // Field objects open and close their own braces inside the method object, so the depth
        // runs 1, 2, 1, 2, 1 and reaches 0 only at the method's own closing brace. The added 1
        // takes that brace into the result.
        if (schema[i] == '}' && --depth == 0) return schema.substr(start, i + 1 - start);
    }
    return {};
}

// The demo classification enciphered into `directory`: every method prepares on it.
void writeDemoClassification(const std::filesystem::path& directory) {
    for (const std::string& stem : referenceFileStems()) {
        // Binary mode keeps the line ends as they are, so the same bytes are enciphered on every
        // platform.
        std::ifstream plain(std::filesystem::path(sourceDir) / "data" / "demo" / (std::string(stem) + ".csv"),
                            std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(plain), std::istreambuf_iterator<char>()};
        writeEncipheredFile(directory / (std::string(stem) + ".csv.enc"), text);
    }
}

// The whole schema on the demo classification, byte for byte against the
// golden file: the method order, each method's identity, its field lists in
// order and every field's published attributes in their order. The file holds
// the plug-in's own compact text; a change an issue asks for rewrites it with
// `velmar schema --compact > tests/golden/demo-schema.json` (and
// `python3 -m json.tool` shows it readably).
TEST(Schema, TheDemoSchemaIsTheGoldenFile) {
    TemporaryDirectory demo;
    writeDemoClassification(demo.path());
    ASSERT_TRUE(PluginLibrary::instance().prepare(demo.withSeparator()));
    std::ifstream file(std::filesystem::path(sourceDir) / "tests" / "golden" / "demo-schema.json", std::ios::binary);
    ASSERT_TRUE(file) << "tests/golden/demo-schema.json is missing";
    std::string golden{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // One closing line feed is dropped, so the golden file may end with or without it. Any other
    // difference counts.
    if (!golden.empty() && golden.back() == '\n') golden.pop_back();
    EXPECT_EQ(PluginLibrary::instance().schema(), golden);
}

// Preparing again gives the same field lists, and a method whose preparation
// fails (its tables are missing) keeps none of an earlier preparation's lists:
// only the fixed entries remain in its arrays.
TEST(Schema, FieldListsAreRebuiltByEveryPreparation) {
    const PluginLibrary& plugin = PluginLibrary::instance();
    TemporaryDirectory demo;
    writeDemoClassification(demo.path());
    ASSERT_TRUE(plugin.prepare(demo.withSeparator()));
    const std::string prepared = plugin.schema();
    // A second load must replace the field lists. If it appended to them, the fields would be
    // published twice and the texts would differ.
    ASSERT_TRUE(plugin.prepare(demo.withSeparator()));
    EXPECT_EQ(plugin.schema(), prepared);

    TemporaryDirectory noTables;
    ReferenceFixture().writeTo(noTables.path());
    // This load fails but leaves the methods registered, unlike a load from a missing directory,
    // so their objects can still be looked up below.
    ASSERT_FALSE(plugin.prepare(noTables.withSeparator()));
    const std::string unprepared = plugin.schema();
    for (const char* name : {"APC", "NAC", "EM", "ACC", "NCC", "PCC", "NRD"}) {
        SCOPED_TRACE(name);
        const std::string method = methodObject(unprepared, name);
        // The three arrays are matched as one run up to the closing brace of the object, which
        // proves that no field follows the fixed entries. The input fields of the spell are left
        // out because they are not the same for every method.
        EXPECT_NE(method.find(R"("InputEpisodeFields":[{"Name":"Id","Type":"string","required":"true"}],)"
                              R"("OutputSpellFields":[{"Name":"Id","Type":"string"},{"Name":"Errors","Type":"errorarray"}],)"
                              R"("OutputEpisodeFields":[{"Name":"Id","Type":"string"},{"Name":"Errors","Type":"errorarray"}]})"),
                  std::string::npos)
            << method;
    }

    // A failed load must not stand in the way of a later one: the full lists come back exactly as
    // before.
    ASSERT_TRUE(plugin.prepare(demo.withSeparator()));
    EXPECT_EQ(plugin.schema(), prepared);
}

TEST(Schema, StoringAndCountingFollowTheBufferSize) {
    const PluginLibrary& plugin = PluginLibrary::instance();
    ASSERT_FALSE(plugin.prepare("/nonexistent/velmar/"));
    const std::uint32_t length = static_cast<std::uint32_t>(emptySchema.size());
    // With a null buffer the call only counts, whatever size is given, and the count leaves out
    // the NUL.
    EXPECT_EQ(plugin.CS_GetSchema(nullptr, 0), length);
    EXPECT_EQ(plugin.CS_GetSchema(nullptr, 500), length);
    const std::size_t guard = 32;
    // The empty schema has 86 characters, so the sizes around it are 85 to 88. Size 86 stores 85
    // characters and a NUL and returns 86; size 87 is the first to hold everything and returns 87.
    for (std::uint32_t size : {0u, 1u, 2u, length - 1, length, length + 1, length + 2, 255u, 256u}) {
        SCOPED_TRACE(size);
        // The buffer lies inside a larger area with 32 marked bytes on either side, so a stray
        // write near it shows up as a changed byte.
        std::vector<unsigned char> area(guard + size + guard, 0xA5);
        char* buffer = reinterpret_cast<char*>(area.data() + guard);
        const std::uint32_t count = plugin.CS_GetSchema(buffer, size);
        for (std::size_t i = 0; i < guard; ++i) {
            ASSERT_EQ(area[i], 0xA5) << "before the buffer at " << i;
            ASSERT_EQ(area[guard + size + i], 0xA5) << "after the buffer at " << i;
        }
        // With size 0 not even a NUL is stored, so the buffer must not be read as a string here.
        if (size == 0) {
            EXPECT_EQ(count, length);
        } else if (size > length) {
            EXPECT_EQ(count, length + 1);
            EXPECT_EQ(std::string(buffer), emptySchema);
        } else {
            EXPECT_EQ(count, length);
            EXPECT_EQ(std::string(buffer), emptySchema.substr(0, size - 1));
        }
    }
}

}  // namespace
}  // namespace velmar::test
