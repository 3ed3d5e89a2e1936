// klhost's interruption: while a guard lives, SIGINT, SIGTERM and SIGHUP
// only set a flag, so that the run can end as a cancel (no output, no
// temporary file, the editor stopped). A signal ignored from the start (a
// background job's SIGINT) stays ignored.
#pragma once

#include <signal.h>

namespace klhost {

class InterruptGuard {
public:
    // Clears the flag and takes the signals.
    InterruptGuard();
    ~InterruptGuard() { restore(); }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // The handlers from before, at once (a child process goes back to them).
    void restore();

private:
    static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction m_old[3];
    bool m_set[3] = {false, false, false};
};

// True once a signal came since the newest guard began.
bool interrupted();

}  // namespace klhost
