/*
 * Runs submitted work on one worker thread. m_mutex guards all state except m_stopBelow, which
 * running work polls without locking. submit() raises it to the new number, so every older run
 * stops. stop() and the destructor raise it past m_lastId, so everything stops.
 */
#include "document/klpreviewrunner.h"

#include "klimosvel40.h"

bool KlPreviewRunner::Control::stopRequested() const {
    return m_id < m_runner.m_stopBelow.load(std::memory_order_acquire);
}

void KlPreviewRunner::Control::progress(int done, int total) {
    emit m_runner.progressed(m_id, done, total);
}

KlPreviewRunner::KlPreviewRunner(QObject* parent) : QObject(parent) {
    // m_thread is the last member, so every member the loop touches exists before the thread
    // starts.
    m_thread = std::thread([this] { loop(); });
}

KlPreviewRunner::~KlPreviewRunner() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        m_waiting = nullptr;
        m_stopBelow.store(m_lastId + 1, std::memory_order_release);
    }
    m_wake.notify_all();
    m_thread.join();
}

quint64 KlPreviewRunner::submit(Work work) {
    quint64 id;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        id = ++m_lastId;
        m_waiting = std::move(work);
        m_waitingId = id;
        m_stopBelow.store(id, std::memory_order_release);
    }
    m_wake.notify_all();
    return id;
}

void KlPreviewRunner::stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiting = nullptr;
    m_stopBelow.store(m_lastId + 1, std::memory_order_release);
}

void KlPreviewRunner::waitIdle() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_running && !m_waiting; });
}

bool KlPreviewRunner::isIdle() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_running && !m_waiting;
}

void KlPreviewRunner::loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || m_waiting; });
        if (m_quit) return;
        // At most one piece of work waits, because submit() overwrites m_waiting. Taking it
        // empties the slot, so a newer submit can fill it while this one runs.
        Work work = std::move(m_waiting);
        m_waiting = nullptr;
        const quint64 id = m_waitingId;
        m_running = true;
        lock.unlock();
        Control control(*this, id);
        int result = KL_ENH_SETUP_FAILED;
        try {
            result = work(control);
        } catch (...) {
            // Work reports its failures through its result.
        }
        work = nullptr;  // what the work holds goes before idle is reported
        // A stop result is swallowed only when a stop was really asked for this id. Any other
        // result, including a stop nobody asked for, reaches finished().
        const bool stopped = result == KL_ENH_STOPPED && control.stopRequested();
        if (!stopped) emit finished(id, result);
        lock.lock();
        m_running = false;
        // Idle is signalled only when nothing waits; otherwise the loop takes the new work at once
        // and waitIdle() keeps blocking.
        if (!m_waiting) m_idle.notify_all();
    }
}
