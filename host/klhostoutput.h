// A run's output file: checked before any work is done, written at the end
// under a private name and put in place only by a run that was not
// interrupted (over an older file only with --force).
#pragma once

#include <sys/stat.h>

#include "klImageIO.h"
#include "klhostoptions.h"

namespace klhost {

class OutputFile {
public:
    // The output of o's run: kExitOk when it can be written, else the
    // error told (a name that chooses no format, the input itself, no
    // regular file, a file that exists without --force, a folder that is
    // missing or not writable).
    int check(const Options& o);
    // The record written with the options; kExitOk, or the failure or the
    // cancel told. With --preserve the input's times, as found by check().
    int write(const Options& o, ImageFileRecord& record, const KlImageSaveOptions& options) const;

private:
    struct stat m_input {};
    bool m_inputExists = false;
};

// "cancelled" for o's output on standard error; kExitCancelled.
int cancelled(const Options& o);

// Every pixel grey (R = G = B), as a grey output file can hold it.
bool isGrey(const ImageFileRecord& record);

}  // namespace klhost
