#include "editor_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "klregistry.h"

extern char** environ;

namespace klp {

namespace {

#if UINTPTR_MAX > 0xffffffffu
constexpr char kAppPathsKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\klmosvel4_x64.exe";
constexpr char kEditorName[] = "klmosvel4_x64";
#else
constexpr char kAppPathsKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\klmosvel4.exe";
constexpr char kEditorName[] = "klmosvel4";
#endif

void pause(long milliseconds) {
    const timespec t{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    ::nanosleep(&t, nullptr);
}

// Polls for the end of the process for at most the given time.
bool waitEnd(EditorProcess& p, long milliseconds) {
    for (long waited = 0; waited < milliseconds; waited += 10) {
        if (p.hasEnded()) return true;
        pause(10);
    }
    return p.hasEnded();
}

}  // namespace

bool editorFolder(std::string* folder) {
    kl::CRegistry reg;
    if (!reg.open(kl::KlRegRoot::LocalMachine, kAppPathsKey, kl::KL_KEY_READ)) return false;
    *folder = reg["Path"].text();
    reg.close();
    return true;
}

std::string editorProgram(const std::string& folder) { return folder + "/" + kEditorName; }

EditorProcess::~EditorProcess() {
    if (m_pid > 0) terminate();
}

int EditorProcess::start(const std::string& program, const std::string& folder) {
    if (folder.empty() || folder[0] != '/') return ENOENT;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (int rc = posix_spawn_file_actions_init(&actions)) return rc;
    if (int rc = posix_spawnattr_init(&attr)) {
        posix_spawn_file_actions_destroy(&actions);
        return rc;
    }
    int rc = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // Hosts talk to their plug-ins through pipes the editor must not keep open.
    if (!rc) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The editor is a program of its own: the host's signal handling and
    // mask are not its concern.
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD})
        sigaddset(&defaults, sig);
    sigemptyset(&mask);
    if (!rc) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
    if (!rc) rc = posix_spawnattr_setsigmask(&attr, &mask);
    if (!rc) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    if (!rc) {
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        pid_t pid = -1;
        rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
        if (!rc) m_pid = pid;
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

bool EditorProcess::hasEnded() {
    if (m_pid <= 0) return true;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    // ECHILD: a host that ignores SIGCHLD has the child reaped for it.
    if (r == m_pid || (r < 0 && errno == ECHILD)) {
        m_pid = -1;
        return true;
    }
    return false;
}

void EditorProcess::finish(TestAbortProc abort, bool stop) {
    // An editor that has written its outcome only has to close; one that
    // is still closing after this long is stuck.
    constexpr long kClosingMilliseconds = 30000;
    for (long waited = 0; !stop && !hasEnded(); waited += 10) {
        if ((abort && abort()) || waited >= kClosingMilliseconds)
            stop = true;
        else
            pause(10);
    }
    if (m_pid > 0) terminate();
}

void EditorProcess::terminate() {
    if (m_pid <= 0 || hasEnded()) return;
    ::kill(m_pid, SIGTERM);
    if (waitEnd(*this, 2000)) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

}  // namespace klp
