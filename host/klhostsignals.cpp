/*
 * Installs one handler for SIGINT, SIGTERM and SIGHUP that only sets a flag, which interrupted()
 * reads. The guard stores the previous handlers and restores only those it replaced. A second
 * restore, such as the destructor's after an explicit call, changes nothing.
 */
#include "klhostsignals.h"

namespace klhost {

namespace {

volatile sig_atomic_t g_interrupted = 0;

void onSignal(int) { g_interrupted = 1; }

}  // namespace

InterruptGuard::InterruptGuard() {
    g_interrupted = 0;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < 3; ++i) {
        ::sigaction(kSignals[i], nullptr, &m_old[i]);
        m_set[i] = m_old[i].sa_handler != SIG_IGN;
        if (m_set[i]) ::sigaction(kSignals[i], &sa, nullptr);
    }
}

void InterruptGuard::restore() {
    for (int i = 0; i < 3; ++i)
        if (m_set[i]) ::sigaction(kSignals[i], &m_old[i], nullptr);
    for (bool& set : m_set) set = false;
}

bool interrupted() { return g_interrupted != 0; }

}  // namespace klhost
