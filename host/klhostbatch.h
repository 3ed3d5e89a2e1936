// klhost's batch runs: many files, several at once, each in a process of
// its own so that one failing file does not stop the others.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace klhost {

struct BatchJob {
    std::string input;   // the file the run reads
    std::string output;  // the file it writes
    std::string label;   // how the user named the input
};

struct BatchSettings {
    int jobs = 1;           // runs at once
    bool quiet = false;     // errors only
    bool progress = false;  // a progress line even when standard error is no terminal
    bool summary = true;    // the closing "done, failed, skipped" line
    int skipped = 0;        // files left out before the batch started
    int failed = 0;         // files refused before the batch started
};

// Runs each job through `runOne` in a child process (its standard error is
// collected and shown when it ends) and reports progress and a summary on
// standard error. `runOne` returns the child's exit code: 0 done, 1
// cancelled, anything else failed. The result: 0 when every job was done,
// 1 when the batch was interrupted, 2 when any job failed.
int runBatch(const std::vector<BatchJob>& jobs, const BatchSettings& settings,
             const std::function<int(const BatchJob&)>& runOne);

// The processors this process may use.
int processorCount();

// Runs at once by default: one per two processors, at least one.
int defaultJobs();

}  // namespace klhost
