// Work cut into numbered pieces, done on several threads and handed on in
// order: the compressing writers use it for bands of rows that compress
// independently but must reach the file one after the other.
#pragma once

#include <functional>

namespace klio {

// Threads a compressing writer uses: `requested`, or one per processor
// when it is 0.
int writerThreads(int requested);

// Runs work(piece, worker) for every piece in [0, count) on up to `threads`
// threads and calls deliver(piece) on the calling thread for each piece in
// order, as soon as it and all before it are done. worker is in
// [0, threads) and no two pieces run with the same worker at once, so a
// caller can keep scratch per worker. Pieces run at most a few ahead of the
// last one delivered, which bounds the memory their results hold. The first
// exception from work or deliver stops the run and is rethrown here once
// every thread has finished.
void runInOrder(int count, int threads, const std::function<void(int piece, int worker)>& work,
                const std::function<void(int piece)>& deliver);

} // namespace klio
