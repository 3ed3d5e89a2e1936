/*
 * Runs numbered pieces of work on a small pool of threads while the calling thread hands each
 * finished piece on strictly in index order. Workers and the caller share one Shared block under a
 * single mutex. Workers claim the next index and mark it done. The caller waits on each index in
 * turn, then raises delivered, which lets workers claim further pieces. The Pool guard stops and
 * joins every worker on all exit paths before any stored exception is rethrown.
 */
#include "inorder.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace klio {

// A negative request is treated like 0. hardware_concurrency may report 0, so the result is at
// least 1.
int writerThreads(int requested)
{
    if (requested > 0)
        return requested;
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<char> done;
    int next = 0;      // the next piece a worker takes
    int delivered = 0; // pieces handed on so far
    int window = 0;    // how far beyond `delivered` workers may run
    bool stop = false;
    std::exception_ptr failure;

    // Only the first exception is kept. Setting stop makes every waiting worker return at its next
    // wake-up.
    void fail(std::exception_ptr e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure)
            failure = e;
        stop = true;
        changed.notify_all();
    }
};

// Stops and joins the workers however the calling thread leaves.
struct Pool {
    Shared& shared;
    std::vector<std::thread> threads;
    ~Pool()
    {
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.stop = true;
        }
        shared.changed.notify_all();
        for (std::thread& t : threads)
            t.join();
    }
};

} // namespace

void runInOrder(int count, int threads, const std::function<void(int, int)>& work,
                const std::function<void(int)>& deliver)
{
    // Clamps to [1, count]. With count 0 this gives 1, and the serial loop below does nothing.
    threads = std::max(1, std::min(threads, count));
    if (threads == 1) {
        for (int piece = 0; piece < count; ++piece) {
            work(piece, 0);
            deliver(piece);
        }
        return;
    }

    Shared shared;
    shared.done.assign(size_t(count), 0);
    // With 4 threads the window is 8: while piece 0 is undelivered, pieces 0 to 7 may be taken and
    // piece 8 waits.
    shared.window = 2 * threads;
    auto worker = [&shared, &work, count](int slot) {
        for (;;) {
            int piece;
            {
                std::unique_lock<std::mutex> lock(shared.mutex);
                shared.changed.wait(lock, [&] {
                    // A worker also wakes once all pieces are taken, so it can exit instead of
                    // waiting for a window that never opens.
                    return shared.stop || shared.next >= count || shared.next < shared.delivered + shared.window;
                });
                if (shared.stop || shared.next >= count)
                    return;
                piece = shared.next++;
            }
            try {
                work(piece, slot);
            } catch (...) {
                shared.fail(std::current_exception());
                return;
            }
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.done[size_t(piece)] = 1;
            shared.changed.notify_all();
        }
    };

    // Declared after shared, so it is destroyed first and joins the workers while shared is still
    // alive.
    Pool pool{shared, {}};
    for (int slot = 0; slot < threads; ++slot) {
        try {
            pool.threads.emplace_back(worker, slot);
        } catch (const std::system_error&) {
            break; // fewer threads than asked: the ones started do the work
        }
    }
    if (pool.threads.empty()) {
        for (int piece = 0; piece < count; ++piece) {
            work(piece, 0);
            deliver(piece);
        }
        return;
    }
    for (int piece = 0; piece < count; ++piece) {
        {
            std::unique_lock<std::mutex> lock(shared.mutex);
            // Waiting on one index at a time keeps delivery in order even when later pieces finish
            // first.
            shared.changed.wait(lock, [&] { return shared.done[size_t(piece)] || shared.failure; });
            if (shared.failure)
                break;
        }
        deliver(piece);
        std::lock_guard<std::mutex> lock(shared.mutex);
        // Raising delivered moves the window, which frees workers blocked in their wait predicate.
        shared.delivered = piece + 1;
        shared.changed.notify_all();
    }
    std::exception_ptr failure;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        failure = shared.failure;
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace klio
