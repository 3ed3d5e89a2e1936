// A temporary world for filter runs, shared by the plug-in and host tests:
// a registry whose App Paths key leads to the test editor under the real
// editor's name, the trace and configuration folders, and the editor's log.
// Every environment change is undone when the world goes.
#pragma once

#include <unistd.h>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "editor_double.h"
#include "klipcparams.h"
#include "klregistry.h"
#include "testutil.h"

namespace kltest {

constexpr char kAppPathsKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\klmosvel4_x64.exe";
constexpr char kSegmentPrefix[] = "__korvaneMosvel";
constexpr char kReportMessage[] = "Error: please report this error to Korvane Labs.";

using Fields = std::map<std::string, std::string>;
using Params = std::array<double, kl::KL_PARAM_COUNT>;

inline Params initialParams() {
    Params p;
    for (int i = 0; i < kl::KL_PARAM_COUNT; ++i)
        p[i] = kl::kInitialParams[i];
    return p;
}

inline Params changed(Params p) {
    for (int i = 0; i < kl::KL_PARAM_COUNT; ++i)
        p[i] = changedParam(i, p[i]);
    return p;
}

class FilterWorld {
public:
    // editorProgram: the test double, linked into the editor folder.
    explicit FilterWorld(const std::string& editorProgram) {
        const std::string root = m_dir.path();
        std::filesystem::create_directories(editorDir());
        std::filesystem::create_symlink(editorProgram, editorDir() + "/klmosvel4_x64");
        guard("KL_REGISTRY_ROOT", root + "/registry");
        guard("KLTRACE", "");
        guard("XDG_DOCUMENTS_DIR", root);
        guard("XDG_CONFIG_HOME", root + "/config");
        guard("KL_TEST_EDITOR_LOG", logPath());
        guard("KL_TEST_EDITOR_MODE", "ok");
        guard("KL_TEST_EDITOR_READY", std::nullopt);
    }

    const std::string& root() const { return m_dir.path(); }
    std::string editorDir() const { return root() + "/editor"; }
    std::string logPath() const { return root() + "/editor.log"; }
    std::string tracePath() const { return root() + "/kltrace.txt"; }

    // Writes "Path" of the App Paths key.
    void registerEditor(const std::string& pathValue) const {
        std::string error;
        if (!kl::klRegSetValue(kl::KlRegRoot::LocalMachine, kAppPathsKey,
                               kl::CRegEntry::makeText("Path", pathValue), &error))
            throw std::runtime_error("registry: " + error);
    }
    void registerEditor() const { registerEditor(editorDir()); }

    void setMode(const std::string& mode) const {
        ::setenv("KL_TEST_EDITOR_MODE", mode.c_str(), 1);
    }
    void setReadyFifo(const std::string& path) const {
        ::setenv("KL_TEST_EDITOR_READY", path.c_str(), 1);
    }

    // One entry per start of the test editor, in order.
    std::vector<Fields> editorRuns() const {
        std::vector<Fields> runs;
        for (const std::string& line : lines(readFile(logPath()))) {
            Fields f;
            std::istringstream in(line);
            std::string word;
            while (in >> word) {
                const auto eq = word.find('=');
                f[word.substr(0, eq)] = eq == std::string::npos ? "" : word.substr(eq + 1);
            }
            runs.push_back(f);
        }
        return runs;
    }

    std::string trace() const { return readFile(tracePath()); }

    static Params params(const Fields& run) {
        Params p{};
        std::istringstream in(run.count("params") ? run.at("params") : "");
        std::string v;
        for (int i = 0; i < kl::KL_PARAM_COUNT && std::getline(in, v, ','); ++i)
            p[i] = std::stod(v);
        return p;
    }

private:
    void guard(const char* name, std::optional<std::string> value) {
        m_env.push_back(std::make_unique<EnvGuard>(name, std::move(value)));
    }

    TempDir m_dir;
    std::vector<std::unique_ptr<EnvGuard>> m_env;
};

// Source sample c of pixel (x, y); 16-bit samples stay in 0..32768.
inline unsigned patternSample(int depth, int x, int y, int c) {
    const unsigned v = unsigned(x * 3 + c + y * 7);
    return depth == 1 ? (v * 5) & 0xffu : (v * 1237u) % 32769u;
}

}  // namespace kltest
