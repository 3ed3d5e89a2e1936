/*
 * Runs each job in a forked child, at most settings.jobs at a time, and reports on standard error.
 * Each child's standard error reaches the batch through a nonblocking pipe held in its Running
 * entry. The loop starts jobs, polls the pipes, drains them, reaps ended children with waitpid and
 * prints what each one said. An interrupt stops new starts and sends SIGTERM once to the children
 * still running. An exit code of 0 counts as done, 1 as cancelled, and anything else, or death by
 * a signal, as failed.
 */
#include "klhostbatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "klhostsignals.h"

namespace klhost {

namespace {

// One started child: its pid, its pipe, its place in jobs, and the standard error it has written
// so far.
struct Running {
    pid_t pid = -1;
    int fd = -1;  // the read end of the child's standard error
    std::size_t index = 0;
    std::string err;
};

// Rounds to whole seconds and adds an hours field only from one hour up: 65.4 gives "1:05" and
// 3725.4 gives "1:02:05".
std::string clock(double seconds) {
    const long s = long(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// Reads until read returns 0 (the child closed its end) or fails. The descriptor is nonblocking,
// so an empty pipe ends the loop with EAGAIN instead of waiting; only EINTR is retried.
void drain(Running& r) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(r.fd, buffer, sizeof buffer);
        if (n > 0) {
            r.err.append(buffer, std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

}  // namespace

// Counts the processors in this process's affinity mask and falls back to the number online; the
// result is at least 1.
int processorCount() {
    cpu_set_t set;
    int cpus = 0;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
    if (cpus <= 0) cpus = int(::sysconf(_SC_NPROCESSORS_ONLN));
    return std::max(1, cpus);
}

int defaultJobs() { return std::max(1, processorCount() / 2); }

int runBatch(const std::vector<BatchJob>& jobs, const BatchSettings& settings,
             const std::function<int(const BatchJob&)>& runOne) {
    const auto start = std::chrono::steady_clock::now();
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    const bool showProgress = !settings.quiet && (terminal || settings.progress);
    // On a terminal the line is redrawn in place; elsewhere one line per file.
    const bool inPlace = showProgress && terminal;
    // A jobs setting of zero or less still runs one job at a time.
    const int width = std::max(1, settings.jobs);

    // The batch's own handlers; a child goes back to the inherited ones.
    InterruptGuard signals;
    std::deque<Running> running;
    std::size_t next = 0, done = 0, failed = 0, cancelled = 0;
    bool lineShown = false;

    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    auto clearLine = [&] {
        if (inPlace && lineShown) std::fputs("\r\033[K", stderr);
        lineShown = false;
    };
    auto progressText = [&] {
        // Started jobs that could not run count as failed, so finished can reach jobs.size() even
        // when no child ever ran.
        const std::size_t finished = done + failed + cancelled;
        std::string text = "klhost: " + std::to_string(finished) + "/" + std::to_string(jobs.size());
        if (!running.empty()) text += " " + jobs[running.front().index].label;
        const double e = elapsed();
        text += ", " + clock(e) + " elapsed";
        // The estimate assumes every remaining job takes the average time so far: 4 of 10 finished
        // in 40 s leaves about 60 s.
        if (finished > 0 && finished < jobs.size())
            text += ", about " + clock(e / double(finished) * double(jobs.size() - finished)) + " left";
        return text;
    };
    auto drawLine = [&] {
        if (!inPlace) return;
        std::string text = progressText();
        // Kept to one terminal line so that \r redraws it.
        if (text.size() > 79) text = text.substr(0, 76) + "...";
        std::fprintf(stderr, "\r%s\033[K", text.c_str());
        std::fflush(stderr);
        lineShown = true;
    };

    const pid_t batch = ::getpid();
    auto startJob = [&](std::size_t index) -> bool {
        int fds[2];
        // With O_CLOEXEC neither end leaks into a program a child might exec.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        // Flushes stdio before fork so buffered output is not written twice, once by each process.
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return false;
        }
        if (pid == 0) {
            // signals.restore() puts the inherited handlers back in the child, so its own handling
            // runs and not the batch's.
            signals.restore();
            // A run ends with its batch, however the batch ended (kill -9
            // too): SIGTERM is its interrupt, after which it removes what it
            // wrote. The batch may be gone already. Whatever it then says
            // goes nowhere, without a SIGPIPE cutting its clean-up short.
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            ::sigaction(SIGTERM, &dfl, nullptr);
            struct sigaction ign {};
            ign.sa_handler = SIG_IGN;
            ::sigaction(SIGPIPE, &ign, nullptr);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If the batch died before prctl took effect, no death signal will arrive, so a child
            // whose parent already changed exits at once.
            if (::getppid() != batch) ::_exit(1);
            ::close(fds[0]);
            ::dup2(fds[1], STDERR_FILENO);
            ::close(fds[1]);
            // An exception from runOne leaves rc at 2, which the batch counts as failed.
            int rc = 2;
            try {
                rc = runOne(jobs[index]);
            } catch (...) {
                std::fprintf(stderr, "klhost: '%s': unexpected failure\n", jobs[index].label.c_str());
            }
            std::fflush(nullptr);
            ::_exit(rc);
        }
        ::close(fds[1]);
        ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        // The read end was set nonblocking just above, which drain depends on.
        Running r;
        r.pid = pid;
        r.fd = fds[0];
        r.index = index;
        running.push_back(std::move(r));
        return true;
    };

    bool forwarded = false;
    while (next < jobs.size() || !running.empty()) {
        // No new job starts once an interrupt has been seen; next is then set to the end so the
        // remaining jobs never start.
        while (!interrupted() && next < jobs.size() && int(running.size()) < width) {
            const std::size_t index = next++;
            if (!startJob(index)) {
                clearLine();
                std::fprintf(stderr, "klhost: '%s': cannot start a run: %s\n", jobs[index].label.c_str(),
                             std::strerror(errno));
                ++failed;
            }
        }
        // The SIGTERM goes out only once, whatever the number of passes until the last child ends.
        if (interrupted()) {
            next = jobs.size();
            // A signal sent to klhost alone reaches the runs too.
            if (!forwarded)
                for (const Running& r : running) ::kill(r.pid, SIGTERM);
            forwarded = true;
        }
        if (running.empty()) break;
        drawLine();

        std::vector<pollfd> polls;
        for (const Running& r : running) polls.push_back(pollfd{r.fd, POLLIN, 0});
        ::poll(polls.data(), polls.size(), inPlace ? 250 : 100);
        // Every pipe is drained on each pass, not only those poll marked, so no child blocks on a
        // full pipe.
        for (Running& r : running) drain(r);

        for (auto it = running.begin(); it != running.end();) {
            int status = 0;
            // WNOHANG leaves a child still running in place; only those that ended are reaped and
            // removed.
            const pid_t ended = ::waitpid(it->pid, &status, WNOHANG);
            if (ended != it->pid) {
                ++it;
                continue;
            }
            drain(*it);
            ::close(it->fd);
            // A child ended by a signal has no exit status and is counted as failed (2).
            const int rc = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
            const BatchJob& job = jobs[it->index];
            clearLine();
            // What the run said; errors always, the rest unless quiet.
            if (rc != 0 || !settings.quiet) std::fputs(it->err.c_str(), stderr);
            if (rc == 0) {
                ++done;
            } else if (rc == 1) {
                ++cancelled;
            } else {
                ++failed;
                if (it->err.empty())
                    std::fprintf(stderr, "klhost: '%s' failed\n", job.label.c_str());
            }
            if (showProgress && !inPlace)
                std::fprintf(stderr, "klhost: %zu/%zu %s %s\n", done + failed + cancelled, jobs.size(),
                             job.label.c_str(), rc == 0 ? "done" : rc == 1 ? "cancelled" : "failed");
            it = running.erase(it);
        }
    }
    clearLine();

    // One child that exits with 1 is enough to report the whole batch as cancelled.
    const bool stopped = interrupted() || cancelled > 0;
    const std::size_t runsFailed = failed;
    // Refusals made before the batch count as failures too, but runsFailed keeps only those of
    // this batch for the skipped count.
    failed += std::size_t(settings.failed);
    if (settings.summary && (!settings.quiet || failed > 0 || stopped)) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f s", elapsed());
        // Skipped counts settings.skipped plus every job neither done nor failed: of 10 jobs with
        // 6 done, 1 failed and 3 cancelled or never started, 3 are skipped.
        std::fprintf(stderr, "klhost: %zu done, %zu failed, %d skipped%s in %s\n", done, failed,
                     settings.skipped + int(jobs.size() - done - runsFailed),
                     stopped ? " (cancelled)" : "", seconds);
    }
    // Failure outranks an interrupt, so a cancelled batch with one failure returns 2.
    if (failed > 0) return 2;
    return stopped ? 1 : 0;
}

}  // namespace klhost
