// Damaged reference data through the built velmar: refdata check reports a
// cut, emptied, garbled or foreign file as damaged (exit 1 unless
// --allow-partial), group warns of it and goes on, the padding of the last
// block and text in a single-byte character set are no damage, paths that are
// not regular files are refused with their kind, a file that cannot be opened
// gives the system's reason, a wrong key is named, and refdata encrypt and
// decrypt refuse what they cannot convert faithfully.

#include "VelmarProcess.h"

#include "host/refcheck/ReleaseDigest.h"
#include "refdata/ReferenceFileCodec.h"
#include "support/ReferenceFiles.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velmar::test {
namespace {

// Runs the built velmar on reference data spoiled in two ways: DemoCopy gives enciphered files
// whose bytes are then cut or altered, while writeChangedDemo alters the plain text and enciphers
// it again, so that the fault shows only after deciphering. Most cases run both `refdata check`,
// which is to exit with 1 on damage, and `group`, which is to warn on standard error and still
// answer. KeySetting changes the key through the environment, which the test process and the
// velmar processes it starts share. Expected messages are matched closely, so a change of wording
// in velmar has to be made here too.
const char* const fileNames[] = {"ValidationLists.csv.enc", "Lists.csv.enc", "RuleDefs.csv.enc",
                                 "TriggerAndRulesToHrg.csv.enc", "Combination.csv.enc", "Code.csv.enc"};

// One spell with one episode on a single line: a run that works gives exactly one line of output
// for it.
const std::string emRequest =
    R"({"Group":"EM","Spell":{"Id":"1","Episodes":[{"Id":"1","Age":"30","Invest":["05"],"Treat":["12"]}]}})";

// A copy of the enciphered demo data in a temporary directory.
class DemoCopy {
public:
    // The files are copied still enciphered, so a test can damage single cipher blocks and the
    // shared demo directory stays as it is.
    DemoCopy() {
        for (const char* name : fileNames) {
            std::filesystem::copy_file(std::filesystem::path(demoDataDirectory()) / name, scratch.path() / name);
        }
    }
    std::filesystem::path file(const std::string& name) const { return scratch.path() / name; }
    // Ends in a separator, because the expected messages are built by putting a file name straight
    // after it.
    std::string directory() const { return scratch.withSeparator(); }

private:
    TemporaryDirectory scratch;
};

// The enciphered bytes of a file cut to `size`.
void cutTo(const std::filesystem::path& path, std::size_t size) {
    std::string bytes = readFile(path);
    // A size at or past the end would leave the file whole and the case would test nothing. ASSERT
    // returns from this helper only; the calling test runs on with the failure recorded.
    ASSERT_LT(size, bytes.size());
    writeFile(path, bytes.substr(0, size));
}

// Sets VELMAR_REFERENCE_KEY for this process and the velmar it starts, for
// the life of the object.
class KeySetting {
public:
    // The last argument, 1, lets the new key replace a value that is already set.
    explicit KeySetting(const char* key) { setenv("VELMAR_REFERENCE_KEY", key, 1); }
    // The variable is removed, not put back to an earlier value, so two of these objects must not
    // overlap. Once one is gone, velmar uses its built-in key again.
    ~KeySetting() { unsetenv("VELMAR_REFERENCE_KEY"); }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ReferenceDamageTest, CutEmptiedAndDamagedFilesAreReportedByCheckAndWarnedOfByGroup) {
    struct Case {
        const char* name;
        const char* file;
        void (*damage)(const std::filesystem::path&);
        std::string problem;
    };
    // Each case leaves just one sign of damage. ValidationLists has 19,408 bytes, or 2,426 blocks,
    // and loses 5, which gives the 19,403 in the message; that number has to follow the demo file
    // when it changes. A cut to 80 bytes leaves ten whole blocks, so the size looks right and only
    // the missing line end tells. An empty file is a whole number of blocks as well, and is known
    // by its lack of rows.
    const Case cases[] = {
        {"cut inside a block", "ValidationLists.csv.enc",
         [](const std::filesystem::path& path) { cutTo(path, readFile(path).size() - 5); },
         "its size, 19,403 bytes, is not a whole number of 8-byte blocks"},
        {"cut at a block boundary inside a row", "Combination.csv.enc",
         [](const std::filesystem::path& path) { cutTo(path, 80); }, "its last row has no line end (the file may be cut)"},
        {"emptied", "Code.csv.enc", [](const std::filesystem::path& path) { writeFile(path, ""); },
         "no rows were loaded"},
        {"a damaged block in the middle", "ValidationLists.csv.enc",
         [](const std::filesystem::path& path) {
             std::string bytes = readFile(path);
             // 8000 is 1000 times 8, so exactly one block is hit, and the exclusive or changes
             // every byte of it. The size stays valid, and the damage shows only when the rows are
             // read.
             for (std::size_t index = 8000; index < 8008; ++index) bytes[index] = static_cast<char>(bytes[index] ^ 0x5a);
             writeFile(path, bytes);
         },
         "reading stopped at row "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy for each case keeps the damage from adding up, which the count of one file
        // below depends on.
        DemoCopy data;
        c.damage(data.file(c.file));

        VelmarResult check = runVelmar({"refdata", "check", data.directory()});
        EXPECT_EQ(check.exitCode, 1) << check.out;
        // The leading line break and the indents tie the problem to the heading and to the right
        // file, with no other file listed before it.
        EXPECT_TRUE(contains(check.out, std::string("\nDamaged files:\n  ") + c.file + ":\n    " + c.problem)) << check.out;
        EXPECT_TRUE(contains(check.out, "The reference data is DAMAGED (1 file)")) << check.out;
        // The damage is the same as in the run before; the option changes what the exit code says
        // about it.
        VelmarResult allowed = runVelmar({"refdata", "check", "--allow-partial", data.directory()});
        EXPECT_EQ(allowed.exitCode, 0) << allowed.out;

        VelmarResult group = runVelmar({"group", "--quiet", "--data", data.directory()}, emRequest + "\n");
        EXPECT_EQ(group.exitCode, 0) << group.err;
        EXPECT_EQ(splitLines(group.out).size(), 1u);
        // Position 0 means that nothing comes before the warning, and the line count below that
        // nothing follows it. --quiet does not silence it.
        EXPECT_EQ(group.err.rfind("velmar: warning: " + data.directory() + c.file + " is damaged: ", 0), 0u) << group.err;
        EXPECT_TRUE(contains(group.err, c.problem)) << group.err;
        EXPECT_EQ(splitLines(group.err).size(), 1u) << group.err;
    }
    // The sound demo data: nothing to report.
    VelmarResult sound = runVelmar({"refdata", "check", demoDataDirectory()});
    EXPECT_EQ(sound.exitCode, 0);
    EXPECT_FALSE(contains(sound.out, "Damaged")) << sound.out;
    // Without --data the bundled files are read, and sound data leaves standard error empty.
    EXPECT_EQ(runVelmar({"group", "--quiet"}, emRequest + "\n").err, "");
}

std::string demoPlainText(const std::string& stem) {
    return readFile(std::filesystem::path(sourceDir) / "data" / "demo" / (stem + ".csv"));
}

// The demo classification enciphered into `directory`, each file's plain text
// passed through `change` first.
template <class Change>
void writeChangedDemo(const std::filesystem::path& directory, Change change) {
    // `change` is called once for each stem, before that file is written, and sees the stem as
    // well as the text. The tests use this to alter one file only, or to note through captured
    // variables what they wrote.
    for (const std::string& stem : referenceFileStems()) {
        writeEncipheredFile(directory / (stem + ".csv.enc"), change(stem, demoPlainText(stem)));
    }
}

// The text with its line `index` (0-based) replaced by `line`.
std::string withLine(const std::string& text, std::size_t index, const std::string& line) {
    std::vector<std::string> lines = splitLines(text);
    // at() throws for a line that does not exist, so a case that outgrows the demo file fails
    // instead of changing nothing.
    lines.at(index) = line;
    std::string joinedLines;
    // Every line gets a line end, the last included, whether or not the text had one there.
    for (const std::string& each : lines) joinedLines += each + "\n";
    return joinedLines;
}

TEST(ReferenceDamageTest, ThePaddingOfTheLastBlockIsNeitherDamageNorAWrongKey) {
    // What follows the last line end of every file, given the bytes that fill
    // its last block.
    struct Case {
        const char* name;
        std::string (*tail)(std::size_t toFill);
        std::string problem;  // empty: sound
    };
    // For a text of 21 bytes toFill is 3. The tails are then 3 NUL bytes; 2 NUL bytes and a comma;
    // 11 NUL bytes, which is a full block more than filling needs; and 3 NUL bytes with a line
    // end, which turns them into a row of their own. The first two stay within the last block and
    // count as padding, the other two do not.
    const Case cases[] = {
        {"NUL bytes", [](std::size_t toFill) { return std::string(toFill, '\0'); }, ""},
        {"NUL bytes ended by a separator", [](std::size_t toFill) { return std::string(toFill - 1, '\0') + ","; }, ""},
        {"a whole block more of NUL bytes", [](std::size_t toFill) { return std::string(toFill + 8, '\0'); },
         "its last row is not text"},
        {"NUL bytes ended by a line end", [](std::size_t toFill) { return std::string(toFill, '\0') + "\n"; },
         " is garbled: control bytes, which no text holds"},
    };
    // The answer from undamaged data, which every case below must still give, reported as damaged
    // or not.
    const std::string sound = runVelmar({"group", "--quiet"}, emRequest + "\n").out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory data;
        std::map<std::string, std::string> plain;
        writeChangedDemo(data.path(), [&](const std::string& stem, const std::string& text) {
            // The result runs from 1 to 8, never 0, so the case that takes one off it is in range.
            // It is 8 when the text already ends on a block boundary; the expectation then says
            // that the demo file no longer suits this test.
            const std::size_t toFill = 8 - text.size() % 8;
            EXPECT_LT(toFill, 8u) << stem << ": the demo text fills its last block; nothing to pad";
            // The assignment also yields the stored text, so the same bytes are enciphered now and
            // kept for the round trip below.
            return plain[stem] = text + c.tail(toFill);
        });

        VelmarResult check = runVelmar({"refdata", "check", data.withSeparator()});
        VelmarResult group = runVelmar({"group", "--quiet", "--data", data.withSeparator()}, emRequest + "\n");
        EXPECT_EQ(group.out, sound);
        EXPECT_EQ(group.exitCode, 0) << group.err;
        if (!c.problem.empty()) {
            EXPECT_EQ(check.exitCode, 1) << check.out;
            // The tail goes on all six files, so all six are reported here, and group gives six
            // warnings.
            EXPECT_TRUE(contains(check.out, "DAMAGED (6 files)")) << check.out;
            // A problem stands either at the start of its line, after the indent, or behind a row
            // number, where only its end can be matched.
            EXPECT_TRUE(contains(check.out, "    " + c.problem) || contains(check.out, c.problem + "\n")) << check.out;
            // Faults in every file at once could look like a wrong key, but the rows themselves
            // read as text.
            EXPECT_FALSE(contains(check.out, "key is probably wrong")) << check.out;
            EXPECT_EQ(splitLines(group.err).size(), 6u) << group.err;
            // The round trip that follows is only for the tails that count as padding.
            continue;
        }
        EXPECT_EQ(check.exitCode, 0) << check.out;
        EXPECT_FALSE(contains(check.out, "Damaged")) << check.out;
        EXPECT_EQ(group.err, "");
        // Deciphered as it is, padding included, and enciphered back into the
        // same file.
        for (const auto& [stem, text] : plain) {
            const std::string enciphered = data.withSeparator() + stem + ".csv.enc";
            VelmarResult decrypt = runVelmar({"refdata", "decrypt", enciphered, "-"});
            EXPECT_EQ(decrypt.exitCode, 0) << stem << ": " << decrypt.err;
            // Comparing inside EXPECT_TRUE keeps a whole file, NUL bytes included, out of the
            // failure message.
            EXPECT_TRUE(decrypt.out == text) << stem;
            const std::filesystem::path again = data.path() / (stem + ".again");
            writeFile(data.path() / (stem + ".csv"), decrypt.out);
            VelmarResult encrypt =
                runVelmar({"refdata", "encrypt", (data.path() / (stem + ".csv")).string(), again.string()});
            EXPECT_EQ(encrypt.exitCode, 0) << stem << ": " << encrypt.err;
            // The same text under the same key must give the same bytes, so deciphering and
            // enciphering again leaves a file unchanged.
            EXPECT_TRUE(readFile(again) == readFile(enciphered)) << stem;
        }
    }
}

// The middle line of `text` with `bytes` put in after its third byte; `row` is
// set to its row number.
std::string garbledInTheMiddle(const std::string& text, const std::string& bytes, std::int64_t& row) {
    const std::vector<std::string> lines = splitLines(text);
    // With 10 lines the index is 5 and the row reported is 6, since rows count from 1.
    const std::size_t index = lines.size() / 2;
    row = static_cast<std::int64_t>(index) + 1;
    // insert() throws when the line is shorter than three bytes, so the middle line of the chosen
    // file has to be at least that long.
    return withLine(text, index, std::string(lines[index]).insert(3, bytes));
}

TEST(ReferenceDamageTest, EveryRowIsCheckedAndTextInASingleByteCharacterSetIsNoDamage) {
    // One row of one file changed, as a garbled cipher block leaves it (or as
    // a release in another character set holds it). `row` is the row changed.
    struct Case {
        const char* name;
        const char* stem;
        // A std::function, because the changes built below capture their bytes, which a plain
        // function pointer cannot hold.
        std::function<std::string(const std::string& text, std::int64_t& row)> change;
        std::string problem;  // " ...": after "row ROW"; empty: sound
        std::string note;     // what check notes of a sound file
    };
    // The bytes are captured by value: the returned function is called long after this one has
    // ended.
    const auto inTheMiddle = [](std::string bytes) {
        return [bytes](const std::string& text, std::int64_t& row) { return garbledInTheMiddle(text, bytes, row); };
    };
    // Row 4 of Code.csv replaced, and row 2 too when `second` is given.
    const auto codeRows = [](std::string fourth, std::string second = "") {
        return [fourth, second](const std::string& text, std::int64_t& row) {
            row = 4;
            std::string changed = withLine(text, 3, fourth);
            // Row 2 matters when it holds valid UTF-8: it marks the file as UTF-8, and a single
            // byte in row 4 that would otherwise pass as Windows-1252 becomes damage.
            return second.empty() ? changed : withLine(changed, 1, second);
        };
    };
    // What decides is how the bytes from 0x80 up stand. Side by side and not valid UTF-8 they are
    // damage; alone they are only noted, unless another row shows that the file is UTF-8; as
    // proper UTF-8 they pass without a word. The literals are split before "1" because a hex
    // escape takes in every hex digit after it, and \xa31 would not fit in one byte.
    const Case cases[] = {
        {"control bytes", "ValidationLists", inTheMiddle("\x7fh\xcbJ\x01"),
         " is garbled: control bytes, which no text holds", ""},
        {"bytes from 0x80 up side by side", "Lists", inTheMiddle("\xa7\xde@\xcf"),
         " is garbled: bytes from 0x80 up side by side that are not UTF-8, which text in no character set holds", ""},
        {"a quote never closed", "Code", codeRows("HRG6,Error,UZ99,\"Burns"),
         "a quote opened in row ROW is never closed: the rest of the file reads as one row", ""},
        {"a byte alone in a file written in UTF-8", "Code",
         codeRows("HRG6,Error,UZ99,caf\xe9", "HRG6,Error,UZ98,M\xc3\xa9ni\xc3\xa8re"),
         " is garbled: bytes that are not UTF-8, in a file written in UTF-8", ""},
        {"Windows-1252 text", "Code",
         codeRows("HRG6,Error,UZ99,M\xe9ni\xe8re's disease \x96 \xa3"
                  "1"),
         "",
         "  Code.csv.enc:\n    row ROW holds bytes from 0x80 up, standing alone, that are not UTF-8: read as text in a "
         "single-byte character set (such as Windows-1252), not as damage\n"},
        {"UTF-8 text", "Code",
         codeRows("HRG6,Error,UZ99,M\xc3\xa9ni\xc3\xa8re's disease \xe2\x80\x93 \xc2\xa3"
                  "1"),
         "", ""},
    };
    // The row is known only once the change has run, so the table writes ROW and the number is put
    // in here. A text without ROW comes back as it was.
    const auto withRow = [](std::string text, std::int64_t row) {
        const std::size_t at = text.find("ROW");
        return at == std::string::npos ? text : text.replace(at, 3, std::to_string(row));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory data;
        std::int64_t row = 0;
        // `row` is set as a side effect of this call, so it may be read only after it.
        writeChangedDemo(data.path(), [&](const std::string& stem, const std::string& text) {
            return stem == c.stem ? c.change(text, row) : text;
        });
        const std::string file = std::string(c.stem) + ".csv.enc";
        VelmarResult check = runVelmar({"refdata", "check", data.withSeparator()});
        VelmarResult group = runVelmar({"group", "--quiet", "--data", data.withSeparator()}, emRequest + "\n");
        EXPECT_EQ(group.exitCode, 0) << group.err;
        if (c.problem.empty()) {
            EXPECT_EQ(check.exitCode, 0) << check.out;
            EXPECT_FALSE(contains(check.out, "Damaged")) << check.out;
            // The heading has to appear exactly when a note is expected, so neither a missing note
            // nor a needless one passes.
            EXPECT_EQ(contains(check.out, "Notes on the files:\n"), !c.note.empty()) << check.out;
            if (!c.note.empty()) {
                EXPECT_TRUE(contains(check.out, withRow(c.note, row))) << check.out;
            }
            // A note is for check alone; group says nothing about it.
            EXPECT_EQ(group.err, "");
            continue;
        }
        // A problem that begins with a space is put after the row number: for row 4, " is garbled"
        // becomes "row 4 is garbled". The unclosed quote names its row inside its own sentence and
        // gets nothing in front. The empty problem has left the loop above, so looking at its
        // first character is fine.
        const std::string problem = (c.problem[0] == ' ' ? "row " + std::to_string(row) : "") + withRow(c.problem, row);
        EXPECT_EQ(check.exitCode, 1) << check.out;
        EXPECT_TRUE(contains(check.out, "  " + file + ":\n") && contains(check.out, "    " + problem + "\n"))
            << problem << "\n"
            << check.out;
        EXPECT_TRUE(contains(check.out, "The reference data is DAMAGED (1 file)")) << check.out;
        EXPECT_TRUE(contains(group.err, "velmar: warning: " + data.withSeparator() + file + " is damaged: "))
            << group.err;
        EXPECT_TRUE(contains(group.err, problem)) << group.err;
    }
}

TEST(ReferenceDamageTest, PathsThatAreNotRegularFilesAreRefusedWithTheirKind) {
    struct Case {
        const char* name;
        void (*make)(const std::filesystem::path&);
        std::string kind;
    };
    // Reading /dev/zero never comes to an end, and opening a FIFO for reading normally waits for a
    // writer. The kind therefore has to be found before the file is read, or these cases would
    // hang instead of failing.
    const Case cases[] = {
        {"a link to /dev/zero", [](const std::filesystem::path& path) { std::filesystem::create_symlink("/dev/zero", path); },
         "is a link to a character device (/dev/zero), not a regular file"},
        {"a FIFO", [](const std::filesystem::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         "is a FIFO (named pipe), not a regular file"},
        {"a directory", [](const std::filesystem::path& path) { std::filesystem::create_directory(path); },
         "is a directory, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DemoCopy data;
        // The name must be free first: neither the link, the FIFO nor the directory can be made
        // over an existing file.
        std::filesystem::remove(data.file("Lists.csv.enc"));
        c.make(data.file("Lists.csv.enc"));
        const std::string expected = "velmar: " + data.directory() + "Lists.csv.enc " + c.kind + "\n";
        // All three ways of reading the file must refuse it with the same words, so the expected
        // text is built once.
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"refdata", "check", data.directory()},
              std::vector<std::string>{"group", "--data", data.directory()},
              std::vector<std::string>{"refdata", "decrypt", data.directory() + "Lists.csv.enc", "-"}}) {
            VelmarResult result = runVelmar(arguments, emRequest + "\n");
            // 3 even for check, which gives 1 when a file is merely absent, as the next test
            // shows.
            EXPECT_EQ(result.exitCode, 3) << arguments[1];
            EXPECT_EQ(result.err, expected) << arguments[1];
        }
    }
}

TEST(ReferenceDamageTest, AFileThatCannotBeOpenedIsReportedWithTheSystemsReason) {
    DemoCopy data;
    std::filesystem::remove(data.file("Code.csv.enc"));
    VelmarResult check = runVelmar({"refdata", "check", data.directory()});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_TRUE(contains(check.out, "Code.csv.enc: could not be opened: No such file or directory\n")) << check.out;
    VelmarResult group = runVelmar({"group", "--data", data.directory()}, emRequest + "\n");
    EXPECT_EQ(group.exitCode, 1);
    EXPECT_TRUE(contains(group.err, "Code.csv.enc could not be opened: No such file or directory")) << group.err;

    // Root reads files whatever their permission bits say, so the second half could not produce
    // the error.
    if (geteuid() == 0) GTEST_SKIP() << "run as root: every file can be opened";
    // A second copy, since the first has already lost Code.csv.enc.
    DemoCopy locked;
    std::filesystem::permissions(locked.file("Lists.csv.enc"), std::filesystem::perms::none);
    VelmarResult denied = runVelmar({"refdata", "check", locked.directory()});
    EXPECT_TRUE(contains(denied.out, "Lists.csv.enc: could not be opened: Permission denied\n")) << denied.out;
}

TEST(ReferenceDamageTest, AWrongKeyIsNamed) {
    DemoCopy data;
    {
        // Combination alone enciphered with another key: grouping goes on.
        KeySetting other("another key");
        // The file is enciphered in this process, which takes its key from the same variable. The
        // block ends before velmar is started, so the runs below use the built-in key and only
        // this file is foreign to them.
        writeEncipheredFile(data.file("Combination.csv.enc"), readFile(std::filesystem::path(sourceDir) / "data" / "demo" / "Combination.csv"));
    }
    VelmarResult check = runVelmar({"refdata", "check", data.directory()});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_TRUE(contains(check.out, "  Combination.csv.enc:\n    its first rows are not text (another key, or not an "
                                    "enciphered file?)\n"))
        << check.out;
    // One foreign file is enough for the hint about the key. It also says whether the variable is
    // set, which it no longer is.
    EXPECT_TRUE(contains(check.out, "The files do not read as text: the key is probably wrong: the files are deciphered "
                                    "with VELMAR_REFERENCE_KEY when it is set (it is not set, so the built-in key is "
                                    "used)"))
        << check.out;
    VelmarResult group = runVelmar({"group", "--quiet", "--data", data.directory()}, emRequest + "\n");
    EXPECT_EQ(group.exitCode, 0);
    EXPECT_TRUE(contains(group.err, "Combination.csv.enc is damaged: its first rows are not text")) << group.err;
    // The warning has to name the variable, so that a user of group learns where the key comes
    // from.
    EXPECT_TRUE(contains(group.err, "VELMAR_REFERENCE_KEY")) << group.err;

    // Every file read with the wrong key: preparation fails, and says why.
    KeySetting wrong("not the key");
    VelmarResult failed = runVelmar({"group", "--data", demoDataDirectory()}, emRequest + "\n");
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(contains(failed.err, "the key is probably wrong: the files are deciphered with VELMAR_REFERENCE_KEY "
                                     "when it is set (it is set)"))
        << failed.err;
    VelmarResult checked = runVelmar({"refdata", "check", demoDataDirectory()});
    // The files are sound here and only the key is wrong, but check still fails, because it judges
    // what it can read.
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_TRUE(contains(checked.out, "the key is probably wrong")) << checked.out;
}

TEST(ReferenceDamageTest, DecryptAndEncryptRefuseWhatTheyCannotConvertFaithfully) {
    TemporaryDirectory scratch;
    const std::filesystem::path demo = std::filesystem::path(demoDataDirectory()) / "Lists.csv.enc";
    const std::string plain = readFile(std::filesystem::path(sourceDir) / "data" / "demo" / "Lists.csv");
    const std::filesystem::path out = scratch.path() / "out.csv";

    // "-" is standard output.
    VelmarResult toStandardOutput = runVelmar({"refdata", "decrypt", demo.string(), "-"});
    EXPECT_EQ(toStandardOutput.exitCode, 0) << toStandardOutput.err;
    EXPECT_TRUE(toStandardOutput.out == plain);
    // A "-" taken for a file name would have left a file called that in the working directory.
    EXPECT_FALSE(std::filesystem::exists("-"));

    const std::filesystem::path cut = scratch.path() / "cut.enc";
    // 1001 is 125 blocks of 8 and one byte more, so the size alone gives the cut away.
    writeFile(cut, readFile(demo).substr(0, 1001));
    VelmarResult partial = runVelmar({"refdata", "decrypt", cut.string(), out.string()});
    EXPECT_EQ(partial.exitCode, 3);
    EXPECT_EQ(partial.err, "velmar: " + cut.string() +
                               ": its size, 1,001 bytes, is not a whole number of 8-byte blocks: the file is cut or "
                               "damaged\n");
    // A refusal must leave no output file, since a partial one could be taken for the real data.
    // The same is asked after each refusal below.
    EXPECT_FALSE(std::filesystem::exists(out));

    {
        KeySetting wrong("not the key");
        VelmarResult foreign = runVelmar({"refdata", "decrypt", demo.string(), out.string()});
        EXPECT_EQ(foreign.exitCode, 3);
        // The size is in order this time, so only the deciphered text can show that the key does
        // not fit.
        EXPECT_EQ(foreign.err, "velmar: " + demo.string() +
                                   ": not readable with this key (wrong key, or not an enciphered file?)\n");
        EXPECT_FALSE(std::filesystem::exists(out));
    }

    // Enciphering twice would give a file that one decrypt cannot turn back into text, so input
    // that is not text is refused.
    VelmarResult twice = runVelmar({"refdata", "encrypt", demo.string(), out.string()});
    EXPECT_EQ(twice.exitCode, 3);
    EXPECT_EQ(twice.err, "velmar: " + demo.string() + " is not text (enciphered already?): not enciphered\n");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(ReferenceDamageTest, InfoShowsTheReleaseOfTheReferenceData) {
    auto sizeText = [](std::uintmax_t size) {
        std::string digits = std::to_string(size);
        // Commas go in from the right, so those already placed do not shift the positions still to
        // come: 1234567 becomes 1234,567 at position 7, then 1,234,567 at position 4, and the loop
        // ends at 1. Up to three digits stay as they are.
        for (std::size_t position = digits.size(); position > 3; position -= 3) digits.insert(position - 3, ",");
        return digits + " bytes";
    };
    DemoCopy data;
    VelmarResult demo = runVelmar({"info", "--data", data.directory()});
    ASSERT_EQ(demo.exitCode, 0) << demo.err;
    EXPECT_TRUE(contains(demo.out, "Reference data:    " + data.directory() + "\n")) << demo.out;
    for (const char* name : fileNames) {
        std::string line = std::string("  ") + name;
        // Pads the name to the column where the sizes begin. The longest name takes 30 characters
        // with its indent; one above 32 would be cut off by resize.
        line.resize(32, ' ');
        EXPECT_TRUE(contains(demo.out, line + sizeText(std::filesystem::file_size(data.file(name))) + "\n")) << demo.out;
    }
    // Runs from the label to the end of the output. If the label is missing, substr throws and the
    // test fails here.
    const std::string checksumLine = demo.out.substr(demo.out.find("Data checksum:"));
    // The release's one fingerprint: the SHA-256 that the service shows too.
    EXPECT_EQ(checksumLine.find(" (SHA-256 of the six files)\n"), 83u) << demo.out;
    // The label and its spaces fill 19 characters and the SHA-256 in hex 64, so the note after
    // them begins at 83. The value is checked against a digest computed in this process.
    EXPECT_EQ(checksumLine.substr(19, 64), host::ReleaseDigest::of(data.directory()).release);
    // The bundled data is the same release.
    EXPECT_TRUE(contains(runVelmar({"info"}).out, checksumLine.substr(0, 83)));

    // One byte changed: another release, the same sizes.
    std::string bytes = readFile(data.file("Code.csv.enc"));
    // Flips the lowest bit of one byte. The size stays the same, so only the checksum can tell the
    // two releases apart.
    bytes[0] = static_cast<char>(bytes[0] ^ 1);
    writeFile(data.file("Code.csv.enc"), bytes);
    VelmarResult changed = runVelmar({"info", "--data", data.directory()});
    EXPECT_FALSE(contains(changed.out, checksumLine.substr(0, 83))) << changed.out;

    std::filesystem::remove(data.file("Code.csv.enc"));
    VelmarResult missing = runVelmar({"info", "--data", data.directory()});
    // A missing file is no failure for info: it gives no checksum rather than one over the
    // remaining files, and shows the system's reason in the column of the size.
    EXPECT_EQ(missing.exitCode, 0);
    EXPECT_TRUE(contains(missing.out, "Data checksum:     none: not every file could be read\n")) << missing.out;
    std::string missingLine = "  Code.csv.enc";
    missingLine.resize(32, ' ');
    EXPECT_TRUE(contains(missing.out, missingLine + "No such file or directory\n")) << missing.out;
}

}  // namespace
}  // namespace velmar::test
