// Runs preview computations one at a time on a thread of its own, so that
// input never waits for the engine. A newer request asks the running one to
// stop at its next progress report and takes its place; of the requests
// that wait, only the newest is kept. Results arrive on the thread that
// owns the runner; the result of work that was asked to stop never does.
#pragma once

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class KlPreviewRunner : public QObject {
    Q_OBJECT

public:
    // What a piece of work sees of its run.
    class Control {
    public:
        // True once newer work or stop() wants this run to end.
        bool stopRequested() const;
        // Reported on the owner's thread as progressed().
        void progress(int done, int total);

    private:
        friend class KlPreviewRunner;
        Control(KlPreviewRunner& runner, quint64 id) : m_runner(runner), m_id(id) {}
        KlPreviewRunner& m_runner;
        quint64 m_id;
    };
    // Returns the engine's result; KL_ENH_STOPPED when it stopped early.
    using Work = std::function<int(Control&)>;

    explicit KlPreviewRunner(QObject* parent = nullptr);
    // Stops the running work and waits for it.
    ~KlPreviewRunner() override;

    // Queues work in place of any waiting work and asks the running one
    // to stop. Returns the work's number (increasing from 1).
    quint64 submit(Work work);
    // Drops waiting work and asks the running one to stop.
    void stop();
    // Blocks until no work runs or waits.
    void waitIdle();
    bool isIdle() const;

signals:
    void progressed(quint64 id, int done, int total);
    // Work that ran to its end (any result but a stop it was asked for).
    void finished(quint64 id, int result);

private:
    void loop();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    Work m_waiting;
    quint64 m_waitingId = 0;
    quint64 m_lastId = 0;
    bool m_running = false;
    bool m_quit = false;
    // Running work with a number below this stops.
    std::atomic<quint64> m_stopBelow{0};
    std::thread m_thread;
};
