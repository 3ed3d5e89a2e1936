/*
 * Tests the file trace: trace calls write "label - value" lines to kltrace.txt in the documents
 * folder, but only while the KLTRACE variable is set. The fixture gives each test its own
 * documents folder and unsets KLTRACE. The tests of the session header and of two concurrent
 * writers run the peer program named by KL_EXCHANGE_PEER, so per-process behaviour is seen in
 * fresh processes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kltrace.h"
#include "testutil.h"

using namespace kl;
using kltest::EnvGuard;

namespace {

const std::string kPeer = KL_EXCHANGE_PEER;

// Every test traces into its own folder.
class FileTrace : public ::testing::Test {
protected:
    // Where the trace lands while XDG_DOCUMENTS_DIR points at the test folder.
    std::string file() const { return m_docs.path() + "/kltrace.txt"; }
    std::string contents() const { return kltest::readFile(file()); }

    kltest::TempDir m_docs;
    EnvGuard m_folder{"XDG_DOCUMENTS_DIR", m_docs.path()};
    // Unset by default, so a KLTRACE in the developer's own environment cannot switch tracing on
    // during the checks.
    EnvGuard m_switch{"KLTRACE", std::nullopt};
};

TEST_F(FileTrace, DocumentsFolderRule) {
    const std::string home = m_docs.path() + "/home";
    const std::string bare = m_docs.path() + "/bare";
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((home + "/Documents").c_str(), 0700), 0);
    // The cases show the rule. A non-empty XDG_DOCUMENTS_DIR wins. Otherwise HOME/Documents is
    // used if it exists, else HOME itself. With neither variable, the path is empty.
    const struct {
        std::optional<std::string> xdg, home;
        std::string expected;
    } cases[] = {
        {"/x/docs", home, "/x/docs/kltrace.txt"},
        {"", home, home + "/Documents/kltrace.txt"},
        {std::nullopt, home, home + "/Documents/kltrace.txt"},
        {std::nullopt, bare, bare + "/kltrace.txt"},
        {std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        EnvGuard x("XDG_DOCUMENTS_DIR", c.xdg);
        EnvGuard h("HOME", c.home);
        EXPECT_EQ(klTraceFilePath(), c.expected);
    }
}

TEST_F(FileTrace, KltraceSwitchesItOnEvenWhenEmpty) {
    const struct {
        std::optional<std::string> value;
        std::string expected;
    } cases[] = {{std::nullopt, ""}, {"", "KA-x - on\n"}, {"0", "KA-x - on\n"}};
    for (const auto& c : cases) {
        ::unlink(file().c_str());
        EnvGuard on("KLTRACE", c.value);
        klTraceText("KA-x", "on");
        EXPECT_EQ(contents(), c.expected) << (c.value ? "\"" + *c.value + "\"" : "unset");
    }
}

TEST_F(FileTrace, LineFormats) {
    EnvGuard on("KLTRACE", "");
    int object = 0;
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<void*>(&object));
    klTraceText("KA-DoStart()", "begin");
    klTraceNumber("KA-IPC OutStatus", 255);
    klTraceNumber("KA-DoStart(), exception", -1006);
    klTraceNumber("KA-big", 5000000000LL);
    klTracePointer("KA-Create IPC - end, gIPCProc", &object);
    // A null text is written as "(null)".
    klTraceText("KA-none", nullptr);
    EXPECT_EQ(contents(), std::string("KA-DoStart() - begin\n"
                                      "KA-IPC OutStatus - 255\n"
                                      "KA-DoStart(), exception - -1006\n"
                                      "KA-big - 5000000000\n"
                                      "KA-Create IPC - end, gIPCProc - ") +
                              address + "\nKA-none - (null)\n");
}

// With the documents folder missing, nothing is written and the folder is not created.
TEST_F(FileTrace, AnUnusableFolderIsIgnored) {
    EnvGuard on("KLTRACE", "");
    EnvGuard nowhere("XDG_DOCUMENTS_DIR", m_docs.path() + "/missing");
    klTraceText("KA-x", "lost");
    klTraceNumber("KA-x", 1);
    EXPECT_FALSE(std::filesystem::exists(m_docs.path() + "/missing"));
}

// The peer writes a header and then two lines. The header replaces the earlier session's text
// instead of appending to it.
TEST_F(FileTrace, HeaderRewritesTheFileOncePerProcess) {
    EnvGuard on("KLTRACE", "");
    kltest::writeFile(file(), "an earlier session\n");
    ASSERT_EQ(kltest::run({kPeer, "trace-header", "KA-Entry Mosvel 4"}), 0);
    const std::vector<std::string> prefixes = {
        "KA-Entry Mosvel 4 new session",
        "System Information:",
        "===================",
        "OEM ID: ",
        "Processor Architecture: ",
        "CPU Level: ",
        "CPU Revision: ",
        "Number of CPUs: ",
        "Min Address: ",
        "Max Address: ",
        "Page size: ",
        "Kernel Version: ",
        "===================",
        "KA-after - first",
        "KA-after - second",
    };
    const auto got = kltest::lines(contents());
    // An equal line count shows the earlier session's line is gone. The prefixes leave the system
    // values free.
    ASSERT_EQ(got.size(), prefixes.size()) << contents();
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].rfind(prefixes[i], 0), 0u) << got[i];

    // A second process starts the file afresh.
    ASSERT_EQ(kltest::run({kPeer, "trace-header", "KA-Entry Mosvel 4"}), 0);
    // The same count after a second process shows the file was rewritten again, not appended to.
    EXPECT_EQ(kltest::lines(contents()).size(), prefixes.size());
}

// Two processes write 2000 lines each at the same time. Every line must arrive whole, so one
// process's write is never split by the other's.
TEST_F(FileTrace, LinesOfTwoProcessesInterleaveWhole) {
    EnvGuard on("KLTRACE", "");
    const int count = 2000;
    const pid_t a = kltest::spawn({kPeer, "trace-lines", std::to_string(count), "a"});
    const pid_t b = kltest::spawn({kPeer, "trace-lines", std::to_string(count), "b"});
    ASSERT_EQ(kltest::waitExit(a), 0);
    ASSERT_EQ(kltest::waitExit(b), 0);

    std::map<std::string, int> seen;
    for (const std::string& line : kltest::lines(contents()))
        ++seen[line];
    // Labels of 400 characters make each line long, so any torn write would show up as an
    // unexpected key or a short count.
    const std::map<std::string, int> expected = {
        {std::string(400, 'a') + " - value", count},
        {std::string(400, 'b') + " - value", count},
    };
    EXPECT_EQ(seen, expected);
}

}  // namespace
