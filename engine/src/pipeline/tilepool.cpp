#include "pipeline/tilepool.h"

#include <omp.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kl {

namespace {

// Stage code inside a tile runs on one thread: the pool is the parallelism.
class SingleThreadedOpenMP {
public:
    SingleThreadedOpenMP() : m_before(omp_get_max_threads()) { omp_set_num_threads(1); }
    ~SingleThreadedOpenMP() { omp_set_num_threads(m_before); }
    SingleThreadedOpenMP(const SingleThreadedOpenMP&) = delete;
    SingleThreadedOpenMP& operator=(const SingleThreadedOpenMP&) = delete;

private:
    int m_before;
};

struct PlaneSet {
    std::unique_ptr<GIMG<float>> owned[3];
    GIMG<float>* planes[3] = {nullptr, nullptr, nullptr};
    PlaneSet(int w, int h) {
        for (int k = 0; k < 3; ++k) {
            owned[k] = std::make_unique<GIMG<float>>(w, h);
            planes[k] = owned[k].get();
        }
    }
};

// The part of the tile at `at` a window needs, widened by `reach` (see
// TilePoolSettings::localReach), as the planes' region of interest. Its
// start stays on the tile's 16-pixel grid, where the blocks of chroma
// sampled at half resolution start too.
void limitToWindow(GIMG<float>* const* planes, TileOrigin at, const TileWindow* window, int reach) {
    int x0 = 0, y0 = 0, x1 = planes[0]->width, y1 = planes[0]->height;
    if (window && reach >= 0) {
        x0 = std::max(0, window->x0 - at.x - reach) / 16 * 16;
        y0 = std::max(0, window->y0 - at.y - reach) / 16 * 16;
        x1 = std::min(x1, window->x1 - at.x + reach);
        y1 = std::min(y1, window->y1 - at.y + reach);
    }
    for (int k = 0; k < 3; ++k) {
        planes[k]->resetRoi();
        planes[k]->shift(x0, y0);
        planes[k]->roiWidth = x1 - x0;
        planes[k]->roiHeight = y1 - y0;
    }
}

enum class TileState { Pending, Ready, Failed };

// What the workers and the committing thread share, under one mutex.
struct Shared {
    std::mutex mutex;
    std::condition_variable tileDone;  // a worker finished a tile
    std::condition_variable slotFree;  // the committer freed a plane set
    int next = 0;                      // next tile to take
    int committed = 0;                 // tiles committed so far
    bool stop = false;
    std::vector<TileState> state;
    std::vector<std::exception_ptr> failure;
};

}  // namespace

int runTiles(const ImageJob& job, const TilePoolSettings& settings, const TileStagesFactory& make) {
    TileProcessor tp;
    if (!tp.setup(job.pixelType, job.srcPixels, job.srcStride, job.dstPixels, job.dstStride,
                  job.width, job.height, settings.maxTile, settings.maxTile, settings.overlap,
                  job.allocBlock, job.freeBlock, job.user, settings.window, true))
        return KL_ENH_SETUP_FAILED;
    if (job.pixelType != PixRGB8 && job.pixelType != PixRGB16) {
        tp.release();
        return KL_ENH_SETUP_FAILED;
    }
    const std::vector<TileOrigin> origins = tp.tileOrigins();
    const int count = int(origins.size());
    if (count == 0) {
        tp.release();
        return KL_ENH_SETUP_FAILED;
    }
    auto lastInRow = [&](int i) { return i + 1 == count || origins[std::size_t(i + 1)].y != origins[std::size_t(i)].y; };
    // Working in place, a strip's source rows that the strip above writes are
    // kept aside only while they are needed: from the first fetch of one of
    // its tiles, or the commit that writes the strip above if that comes
    // first, until all its tiles are fetched. The three steps run on one
    // thread at a time (under the pool's mutex).
    struct Strip {
        int y = 0, tiles = 0, fetched = 0;
    };
    std::vector<Strip> strips;
    std::vector<std::size_t> stripOf(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (i == 0 || origins[std::size_t(i)].y != origins[std::size_t(i - 1)].y)
            strips.push_back({origins[std::size_t(i)].y, 0, 0});
        ++strips.back().tiles;
        stripOf[std::size_t(i)] = strips.size() - 1;
    }
    auto beforeFetch = [&](int i) { tp.keepRowsOf(strips[stripOf[std::size_t(i)]].y); };
    auto afterFetch = [&](int i) {
        Strip& s = strips[stripOf[std::size_t(i)]];
        if (++s.fetched == s.tiles) tp.dropRowsOf(s.y);
    };
    auto beforeCommit = [&](int i) {
        const std::size_t next = stripOf[std::size_t(i)] + 1;
        if (lastInRow(i) && next < strips.size() && strips[next].fetched < strips[next].tiles)
            tp.keepRowsOf(strips[next].y);
    };
    const int share = 10000 / count;
    const int threads =
        std::max(1, std::min(settings.threads > 0 ? settings.threads : omp_get_max_threads(), count));

    int result = KL_ENH_DONE;
    std::exception_ptr raised;

    if (threads == 1) {
        // Everything on the calling thread, one tile after another.
        SingleThreadedOpenMP one;
        try {
            PlaneSet set(tp.tileWidth(), tp.tileHeight());
            TileStages stages = make();
            for (int i = 0; i < count; ++i) {
                if (job.progress && job.progress(share * (i + 1), 10000, job.user) == 0) {
                    result = KL_ENH_STOPPED;
                    break;
                }
                beforeFetch(i);
                tp.fetchTile(origins[i], set.planes);
                afterFetch(i);
                limitToWindow(set.planes, origins[i], settings.window, settings.localReach);
                if (!stages(set.planes, origins[i])) {
                    result = KL_ENH_PART_FAILED;
                    break;
                }
                beforeCommit(i);
                tp.commitTile(origins[i], set.planes, lastInRow(i));
            }
        } catch (...) {
            raised = std::current_exception();
        }
    } else {
        // More plane sets than workers (twice as many by default): a worker
        // can start a new tile while the committer is still behind it.
        const int slots = threads + (settings.spareSets > 0 ? settings.spareSets : threads);
        std::vector<std::unique_ptr<PlaneSet>> sets;
        try {
            for (int s = 0; s < slots; ++s)
                sets.push_back(std::make_unique<PlaneSet>(tp.tileWidth(), tp.tileHeight()));
        } catch (...) {
            tp.release();
            throw;
        }
        Shared sh;
        sh.state.assign(std::size_t(count), TileState::Pending);
        sh.failure.resize(std::size_t(count));

        auto work = [&] {
            SingleThreadedOpenMP one;
            TileStages stages;
            std::exception_ptr setupFailure;
            try {
                stages = make();
            } catch (...) {
                setupFailure = std::current_exception();
            }
            for (;;) {
                int i;
                std::exception_ptr failure = setupFailure;
                {
                    std::unique_lock<std::mutex> lock(sh.mutex);
                    if (sh.stop || sh.next >= count) return;
                    i = sh.next++;
                    sh.slotFree.wait(lock, [&] { return sh.stop || sh.committed > i - slots; });
                    if (sh.stop) return;
                    try {
                        beforeFetch(i);
                    } catch (...) {
                        if (!failure) failure = std::current_exception();
                    }
                }
                GIMG<float>* const* planes = sets[std::size_t(i % slots)]->planes;
                TileState done = TileState::Failed;
                if (!failure) {
                    try {
                        tp.fetchTile(origins[std::size_t(i)], planes);
                        {
                            std::lock_guard<std::mutex> lock(sh.mutex);
                            afterFetch(i);
                        }
                        limitToWindow(planes, origins[std::size_t(i)], settings.window, settings.localReach);
                        if (stages(planes, origins[std::size_t(i)])) done = TileState::Ready;
                    } catch (...) {
                        failure = std::current_exception();
                    }
                }
                std::lock_guard<std::mutex> lock(sh.mutex);
                sh.state[std::size_t(i)] = done;
                sh.failure[std::size_t(i)] = failure;
                sh.tileDone.notify_all();
            }
        };

        std::vector<std::thread> pool;
        try {
            for (int t = 0; t < threads; ++t) pool.emplace_back(work);
        } catch (...) {
            raised = std::current_exception();
        }

        for (int i = 0; i < count && !raised && !pool.empty(); ++i) {
            if (job.progress && job.progress(share * (i + 1), 10000, job.user) == 0) {
                result = KL_ENH_STOPPED;
                break;
            }
            TileState state;
            {
                std::unique_lock<std::mutex> lock(sh.mutex);
                sh.tileDone.wait(lock, [&] { return sh.state[std::size_t(i)] != TileState::Pending; });
                state = sh.state[std::size_t(i)];
                raised = sh.failure[std::size_t(i)];
            }
            if (raised) break;
            if (state != TileState::Ready) {
                result = KL_ENH_PART_FAILED;
                break;
            }
            try {
                {
                    std::lock_guard<std::mutex> lock(sh.mutex);
                    beforeCommit(i);
                }
                tp.commitTile(origins[std::size_t(i)], sets[std::size_t(i % slots)]->planes, lastInRow(i));
            } catch (...) {
                raised = std::current_exception();
                break;
            }
            std::lock_guard<std::mutex> lock(sh.mutex);
            sh.committed = i + 1;
            sh.slotFree.notify_all();
        }
        {
            std::lock_guard<std::mutex> lock(sh.mutex);
            sh.stop = true;
            sh.slotFree.notify_all();
        }
        for (std::thread& t : pool) t.join();
        if (pool.empty() && !raised) result = KL_ENH_SETUP_FAILED;
    }

    tp.release();
    if (raised) std::rethrow_exception(raised);
    return result;
}

}  // namespace kl
