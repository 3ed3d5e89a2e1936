// Names of one run's exchange segments. The plug-in gives every run its own
// suffix, "_<uid>_<pid>_<counter>", and hands it to the editor in the
// environment variable KL_EXCHANGE_SUFFIX; an editor started without it
// uses the bare names. Runs side by side therefore never meet, and objects
// left by a run whose process has died can be told apart from live ones.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace kl {

constexpr char kRunSuffixVariable[] = "KL_EXCHANGE_SUFFIX";

struct KlRunSuffix {
    uid_t uid = 0;
    pid_t pid = 0;
    std::uint64_t counter = 0;
};

// A new suffix for a run of this process.
std::string klNewRunSuffix();

// The suffix as its parts; false when the text is not one.
bool klParseRunSuffix(const std::string& text, KlRunSuffix* parts);

// The editor's suffix from its environment: empty when unset; false when set
// to something that is not a suffix.
bool klRunSuffixFromEnvironment(std::string* suffix);

// The GLIBC_TUNABLES value the editor starts with, given the user's (null
// when unset): glibc.malloc.hugetlb=1 added, so that its photo-sized blocks
// take huge pages, unless the user chose that tunable. Empty when the
// user's value stands as it is.
std::string klEditorTunables(const char* userValue);

// A segment's name for a run ("" gives the bare name).
std::string klSegmentName(const char* base, const std::string& suffix);

// Removes the exchange objects of this user's earlier runs whose process no
// longer exists. Objects of live runs and of other users stay. Returns the
// number removed.
int klRemoveDeadRunObjects();

// Why the objects of a segment could not be created, in words for the user.
std::string klCreateFailureCause(const std::string& name, int code);

}  // namespace kl
