/*
 * Starts the editor as a child process through posix_spawn and follows it until it has been
 * reaped. start records the child in m_pid and clears m_haveStatus; hasEnded polls waitpid without
 * blocking, and reaped stores the status that endDescription turns into words. finish waits in 10
 * ms steps for at most 30 seconds or until the host's abort, then terminate sends SIGTERM, allows
 * 2 seconds, and follows with SIGKILL and a blocking wait. An m_pid of -1 or less means no child
 * is followed, which every method checks first.
 */
#include "editor_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "klregistry.h"
#include "klrunnames.h"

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

// Splits the milliseconds into seconds and nanoseconds, e.g. 2500 gives {2, 500000000}; a signal
// can cut nanosleep short, so a pause may be shorter than asked.
void pause(long milliseconds) {
    const timespec t{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    ::nanosleep(&t, nullptr);
}

// Polls for the end of the process for at most the given time.
bool waitEnd(EditorProcess& p, long milliseconds) {
    // Only the pauses are counted, not the time spent in hasEnded: 2000 gives at most 200 polls.
    for (long waited = 0; waited < milliseconds; waited += 10) {
        if (p.hasEnded()) return true;
        pause(10);
    }
    // A last check, so a process that ended during the final pause still counts as ended.
    return p.hasEnded();
}

}  // namespace

bool editorFolder(std::string* folder) {
    kl::CRegistry reg;
    // On failure folder is left as it was.
    if (!reg.open(kl::KlRegRoot::LocalMachine, kAppPathsKey, kl::KL_KEY_READ)) return false;
    *folder = reg["Path"].text();
    reg.close();
    return true;
}

std::string editorProgram(const std::string& folder) { return folder + "/" + kEditorName; }

EditorProcess::~EditorProcess() {
    if (m_pid > 0) terminate();
}

int EditorProcess::start(const std::string& program, const std::string& folder,
                         const std::vector<std::string>& extraEnvironment) {
    // Also refuses an empty folder, with the same ENOENT the caller would get for a missing one.
    if (folder.empty() || folder[0] != '/') return ENOENT;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    // Each object is destroyed on every later return, including the failure of the other's init.
    if (int rc = posix_spawn_file_actions_init(&actions)) return rc;
    if (int rc = posix_spawnattr_init(&attr)) {
        posix_spawn_file_actions_destroy(&actions);
        return rc;
    }
    // From here rc chains the steps: once one fails, the later ones are skipped, but both objects
    // are still destroyed at the end and the error is returned.
    int rc = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // Hosts talk to their plug-ins through pipes the editor must not keep open.
    if (!rc) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The editor is a program of its own: the host's signal handling and
    // mask are not its concern.
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    // These signals get their default actions in the child, and the empty mask unblocks every
    // signal the host may have blocked.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD})
        sigaddset(&defaults, sig);
    sigemptyset(&mask);
    if (!rc) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
    if (!rc) rc = posix_spawnattr_setsigmask(&attr, &mask);
    // Group 0 makes the child's own pid its process group.
    if (!rc) rc = posix_spawnattr_setpgroup(&attr, 0);
    if (!rc)
        rc = posix_spawnattr_setflags(
            &attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    // Tunables are read only at start, so the editor's travel in the
    // environment.
    std::vector<std::string> extra = extraEnvironment;
    const std::string tunables = kl::klEditorTunables(std::getenv("GLIBC_TUNABLES"));
    if (!tunables.empty()) extra.push_back("GLIBC_TUNABLES=" + tunables);

    std::vector<char*> env;
    // n includes the '=', so "PATH=" in extra replaces PATH but not PATHX; an entry without '=' is
    // compared over its whole length. E.g. inherited "HOME=/a" and extra "HOME=/b" share "HOME=",
    // so only "HOME=/b" is passed.
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        const std::size_t n = eq ? std::size_t(eq - *e) + 1 : std::strlen(*e);
        bool replaced = false;
        for (const std::string& variable : extra)
            replaced = replaced || variable.compare(0, n, *e, n) == 0;
        if (!replaced) env.push_back(*e);
    }
    // The pointers stay valid because extra lives until posix_spawn has returned.
    for (const std::string& variable : extra) env.push_back(const_cast<char*>(variable.c_str()));
    env.push_back(nullptr);

    if (!rc) {
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        pid_t pid = -1;
        rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, env.data());
        if (!rc) {
            m_pid = pid;
            // Cleared so that an earlier child's status is never described for this one.
            m_haveStatus = false;
        }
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
    if (r == m_pid) {
        reaped(status);
        return true;
    }
    // The pid is forgotten without a status, so endDescription then returns empty text.
    if (r < 0 && errno == ECHILD) {
        m_pid = -1;
        return true;
    }
    return false;
}

void EditorProcess::finish(TestAbortProc abort, bool stop) {
    // An editor that has written its outcome only has to close; one that
    // is still closing after this long is stuck.
    constexpr long kClosingMilliseconds = 30000;
    // With stop already true the loop is skipped and terminate runs at once.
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
    pid_t r;
    // Blocks, after SIGKILL, until the child is reaped, retrying when a signal interrupts the
    // wait.
    while ((r = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Any other waitpid failure drops the pid without a status.
    if (r == m_pid)
        reaped(status);
    else
        m_pid = -1;
}

void EditorProcess::reaped(int status) {
    m_pid = -1;
    m_haveStatus = true;
    m_status = status;
}

std::string EditorProcess::endDescription() const {
    if (!m_haveStatus) return {};
    if (WIFEXITED(m_status)) return "it exited with code " + std::to_string(WEXITSTATUS(m_status));
    if (WIFSIGNALED(m_status)) {
        const int sig = WTERMSIG(m_status);
        const char* name = ::strsignal(sig);
        return "it was ended by signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : "");
    }
    // A status that shows neither an exit nor a signal gives empty text.
    return {};
}

}  // namespace klp
