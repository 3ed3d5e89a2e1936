/*
 * Exercises the file-backed registry. klRegSetValue, CRegistry and the command-line tool named by
 * KL_REG_TOOL all read and write values.klreg files, one folder per key part, under the folder
 * named by KL_REGISTRY_ROOT. The fixture points that variable at a fresh temporary folder for each
 * test, so no test sees another's keys. The cases cover round trips of the four value types,
 * case-insensitive key and value names, key names that would leave the root, length limits and
 * malformed lines in hand-written files.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "klregistry.h"
#include "testutil.h"

using namespace kl;

namespace {

// Path of the tool binary, supplied to the build as a macro and used as argv[0] when spawning it.
const std::string kTool = KL_REG_TOOL;
const std::string kAppPaths =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\klmosvel4_x64.exe";
const std::string kInstall = "SOFTWARE\\Wow6432Node\\Korvane Labs\\Korvane Mosvel 4\\InstallPath";

class Registry : public ::testing::Test {
protected:
    // The ASSERT returns only from this helper, not from the calling test. The error text is
    // attached to the failure message.
    void set(const std::string& key, const CRegEntry& value) {
        std::string error;
        ASSERT_TRUE(klRegSetValue(KlRegRoot::LocalMachine, key, value, &error)) << error;
    }
    // Writes the values file of a key by hand.
    void writeValues(const std::string& keyFolder, const std::string& text) {
        // Bypasses the writer to produce files the writer would refuse or never produce. The file
        // lands where the reader looks for a key named keyFolder.
        const std::string folder = m_root.path() + "/HKLM/" + keyFolder;
        std::filesystem::create_directories(folder);
        kltest::writeFile(folder + "/values.klreg", text);
    }

    kltest::TempDir m_root;
    // Declared after m_root, so the folder exists before the variable points at it. On teardown
    // the variable is restored first, then the folder is removed.
    kltest::EnvGuard m_env{"KL_REGISTRY_ROOT", m_root.path()};
};

TEST_F(Registry, AllFourTypesRoundTrip) {
    // Holds a quote, a backslash, a tab, a newline, a control byte and UTF-8: characters a quoted
    // line format has to carry through unchanged.
    const std::string odd = "quote \" backslash \\ tab \t line\nend \x01 caf\xc3\xa9";
    // text and number are what the entry's accessors must return for each type. A Number also
    // reads as its decimal text, a Binary reads as empty text, and a MultiText reads as its parts
    // joined with no separator.
    const struct {
        CRegEntry value;
        KlRegType type;
        std::string text;
        std::uint32_t number;
    } cases[] = {
        {CRegEntry::makeText("Path", "/opt/kl/bin"), KlRegType::Text, "/opt/kl/bin", 0},
        {CRegEntry::makeText("Odd", odd), KlRegType::Text, odd, 0},
        {CRegEntry::makeText("", "/opt/kl/share/korvanemosvel4/"), KlRegType::Text,
         "/opt/kl/share/korvanemosvel4/", 0},
        {CRegEntry::makeText("Empty", ""), KlRegType::Text, "", 0},
        {CRegEntry::makeNumber("Max", 4294967295u), KlRegType::Number, "4294967295", 4294967295u},
        {CRegEntry::makeBinary("Blob", {0x00, 0xff, 0x10}), KlRegType::Binary, "", 0},
        {CRegEntry::makeMultiText("List", {"ab", "", "c\"d"}), KlRegType::MultiText, "abc\"d", 0},
    };
    // All seven values go into one key. The empty name is a value of its own, like any other.
    for (const auto& c : cases)
        set(kAppPaths, c.value);

    CRegistry reg(KlRegRoot::LocalMachine, kAppPaths);
    ASSERT_TRUE(reg.isOpen());
    // One entry per case shows that no name, the empty one included, replaced another.
    EXPECT_EQ(reg.entries().size(), std::size(cases));
    for (const auto& c : cases) {
        const CRegEntry& e = reg[c.value.name()];
        SCOPED_TRACE("value \"" + c.value.name() + "\"");
        EXPECT_EQ(e.type(), c.type);
        EXPECT_EQ(e.text(), c.text);
        EXPECT_EQ(e.number(), c.number);
        EXPECT_EQ(e.binary(), c.value.binary());
        EXPECT_EQ(e.parts(), c.value.parts());
    }
}

// The second write spells every key part and the value name differently. It must find the first
// write's folder and replace the value there, not add a line.
TEST_F(Registry, NamesAndKeyPartsIgnoreCase) {
    set(kInstall, CRegEntry::makeText("Path", "first"));
    set("software\\wow6432node\\KORVANE LABS\\korvane mosvel 4\\installpath",
        CRegEntry::makeText("PATH", "second"));
    // A single line in the first spelling's values file proves one folder and one value.
    EXPECT_EQ(
        kltest::lines(kltest::readFile(m_root.path() + "/HKLM/SOFTWARE/Wow6432Node/Korvane Labs/"
                                                       "Korvane Mosvel 4/InstallPath/values.klreg"))
            .size(),
        1u)
        << "one key folder, one value";

    // Opening works with yet another spelling of the key parts.
    CRegistry reg(KlRegRoot::LocalMachine,
                  "Software\\WOW6432NODE\\korvane labs\\Korvane Mosvel 4\\INSTALLPATH");
    ASSERT_TRUE(reg.isOpen());
    for (const char* name : {"Path", "PATH", "path", "pAtH"})
        EXPECT_EQ(reg[name].text(), "second") << name;
}

// Two spellings of one name in a hand-written file. The reader keeps the later line.
TEST_F(Registry, TheLastOfSeveralSpellingsWins) {
    writeValues("Dup", "\"Path\"=text:\"a\"\n\"PATH\"=text:\"b\"\n\"Other\"=number:1\n");
    CRegistry reg(KlRegRoot::LocalMachine, "Dup");
    EXPECT_EQ(reg["path"].text(), "b");
}

TEST_F(Registry, MissingKeysAndValues) {
    CRegistry missing(KlRegRoot::LocalMachine, kAppPaths);
    EXPECT_FALSE(missing.isOpen());
    EXPECT_TRUE(missing.entries().empty());

    // The fourth argument asks for creation. The key then exists on disk even though it holds no
    // values.
    CRegistry created(KlRegRoot::LocalMachine, "Fresh\\Key", KL_KEY_ALL_ACCESS, true);
    EXPECT_TRUE(created.isOpen());
    CRegistry again(KlRegRoot::LocalMachine, "Fresh\\Key");
    ASSERT_TRUE(again.isOpen()) << "a created key exists without values";
    // Looking up an absent name returns an entry whose exists() is false, with empty text and
    // number 0, instead of failing.
    const CRegEntry& none = again["Path"];
    EXPECT_FALSE(none.exists());
    EXPECT_EQ(none.text(), "");
    EXPECT_EQ(none.number(), 0u);

    // A default-constructed CRegistry is opened later with open(). Asking to create with read-only
    // access is refused.
    CRegistry readOnly;
    EXPECT_FALSE(readOnly.open(KlRegRoot::LocalMachine, "Other", KL_KEY_READ, true))
        << "creating needs write access";
}

TEST_F(Registry, KeyNamesCannotLeaveTheRoot) {
    // The cases climb out with "..", contain an empty part, use a forward slash, name the current
    // folder, or end in a separator. The writer and open must both reject each one.
    for (const std::string key : {"..\\escape", "A\\\\B", "A/B", "A\\.", "A\\"}) {
        std::string error;
        EXPECT_FALSE(
            klRegSetValue(KlRegRoot::LocalMachine, key, CRegEntry::makeNumber("N", 1), &error))
            << key;
        EXPECT_FALSE(error.empty());
        CRegistry reg;
        EXPECT_FALSE(reg.open(KlRegRoot::LocalMachine, key, KL_KEY_ALL_ACCESS, true)) << key;
    }
    // The ".." case would resolve to root/escape, one level above HKLM, so that folder must not
    // appear.
    EXPECT_FALSE(std::filesystem::exists(m_root.path() + "/escape"));
}

TEST_F(Registry, ReaderSkipsBrokenAndOverlongValues) {
    // The name limit lies between 259 and 260 characters and the text limit between 2047 and 2048.
    // The reader keeps only the shorter of each pair.
    const std::string name259(259, 'n'), name260(260, 'm');
    // Each broken line checks one rule: a number above 32 bits, an odd count of hex digits, an
    // unclosed quote, an unknown type word, and trailing text after a number. The comment and the
    // blank line are skipped.
    writeValues("Limits",
                "# a comment\n"
                "\n"
                "\"Fits\"=text:\"" +
                    std::string(2047, 'x') +
                    "\"\n"
                    "\"TooLong\"=text:\"" +
                    std::string(2048, 'x') +
                    "\"\n"
                    "\"" +
                    name259 +
                    "\"=number:7\n"
                    "\"" +
                    name260 +
                    "\"=number:7\n"
                    "\"Wide\"=number:4294967296\n"
                    "\"Odd\"=binary:0f0\n"
                    "\"Unclosed\"=text:\"abc\n"
                    "\"Kind\"=float:1.5\n"
                    "\"Trailing\"=number:1 2\n"
                    "\"Good\"=multi:\"a\", \"b\"\n");
    CRegistry reg(KlRegRoot::LocalMachine, "Limits");
    ASSERT_TRUE(reg.isOpen());
    std::vector<std::string> names;
    for (const CRegEntry& e : reg.entries())
        names.push_back(e.name());
    // Entries keep file order, and only these three lines survive parsing.
    EXPECT_EQ(names, (std::vector<std::string>{"Fits", name259, "Good"}));

    std::string error;
    // The writer refuses the same over-limit text and name that the reader skips.
    EXPECT_FALSE(klRegSetValue(KlRegRoot::LocalMachine, "Limits",
                               CRegEntry::makeText("TooLong", std::string(2048, 'x')), &error));
    EXPECT_FALSE(klRegSetValue(KlRegRoot::LocalMachine, "Limits", CRegEntry::makeNumber(name260, 1),
                               &error));
    // The writer keeps the lines it does not understand.
    set("Limits", CRegEntry::makeNumber("Added", 1));
    // After a later write, the file still starts with the comment and keeps the line of unknown
    // type.
    const std::string file = kltest::readFile(m_root.path() + "/HKLM/Limits/values.klreg");
    EXPECT_EQ(file.rfind("# a comment\n", 0), 0u);
    EXPECT_NE(file.find("\"Kind\"=float:1.5\n"), std::string::npos);
}

// The tool takes set or get, a key prefixed HKLM or HKEY_LOCAL_MACHINE, a value name and, for set,
// a type flag. Exit 0 means success, 1 a missing key or value, and 2 a usage or value error. get
// prints numbers in decimal, binary as hex digits, and each multi part on its own line.
TEST_F(Registry, ToolWritesWhatTheReaderFinds) {
    kltest::TempDir other;
    const std::string out = m_root.path() + "/out.txt";
    const struct {
        std::vector<std::string> args;
        int exit;
        std::string printed;
    } cases[] = {
        {{"--root", other.path(), "set", "HKLM\\" + kAppPaths, "Path", "--text", "/opt/kl/bin"},
         0,
         ""},
        {{"set", "HKEY_LOCAL_MACHINE\\" + kInstall, "", "--text", "/opt/kl/share/"}, 0, ""},
        {{"set", "HKLM\\Tool", "N", "--number", "42"}, 0, ""},
        {{"set", "HKLM\\Tool", "B", "--binary", "00ff"}, 0, ""},
        {{"set", "HKLM\\Tool", "M", "--multi", "x", "y"}, 0, ""},
        {{"get", "HKLM\\Tool", "n"}, 0, "42\n"},
        {{"get", "HKLM\\Tool", "B"}, 0, "00ff\n"},
        {{"get", "HKLM\\Tool", "M"}, 0, "x\ny\n"},
        {{"get", "HKLM\\Tool", "Missing"}, 1, ""},
        {{"get", "HKLM\\NoSuchKey", "N"}, 1, ""},
        {{"set", "HKLM\\Tool", "N", "--number", "4294967296"}, 2, ""},
        {{"set", "HKLM\\Tool", "B", "--binary", "0g"}, 2, ""},
        {{"set", "HKXX\\Tool", "N", "--number", "1"}, 2, ""},
        {{"set", "HKLM\\Tool", "N"}, 2, ""},
        {{"frobnicate", "HKLM\\Tool", "N"}, 2, ""},
    };
    // The get of "n" finds "N", so the tool matches value names without case, as the reader does.
    for (const auto& c : cases) {
        // argv[0] must be the tool path, because spawn runs argv[0] as the program.
        std::vector<std::string> args = {kTool};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string line;
        for (const auto& a : c.args)
            line += a + " ";
        // Output is redirected to out on every run and spawn truncates it, so readFile sees only
        // this run's output.
        EXPECT_EQ(kltest::run(args, out), c.exit) << line;
        EXPECT_EQ(kltest::readFile(out), c.printed) << line;
    }

    {
        // The environment now points at other, where the first set was sent by --root. The value
        // is found there, so that set ignored KL_REGISTRY_ROOT.
        kltest::EnvGuard env("KL_REGISTRY_ROOT", other.path());
        CRegistry appPaths(KlRegRoot::LocalMachine, kAppPaths);
        EXPECT_EQ(appPaths["path"].text(), "/opt/kl/bin") << "--root wins over the environment";
    }
    CRegistry install(KlRegRoot::LocalMachine, kInstall);
    // A value set through the tool with the empty name reads back under the empty name.
    EXPECT_EQ(install[""].text(), "/opt/kl/share/");
    CRegistry tool(KlRegRoot::LocalMachine, "Tool");
    EXPECT_EQ(tool["N"].number(), 42u);
}

}  // namespace
