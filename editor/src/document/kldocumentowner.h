// What the image document needs from whoever shows it: the parameters it
// previews with, where its progress goes, and the preview's display
// settings. The window is one such owner; tests have their own.
#pragma once

#include <QString>

#include "document/klparams.h"

class KlDocumentOwner {
public:
    // The block the document previews with.
    virtual piParam currentParams() const = 0;
    // A history step recalled a block: the owner's controls follow it.
    virtual void setParams(const piParam& block) = 0;
    virtual void setProgressCaption(const QString& caption) = 0;
    // Whole-image work on the owner's thread: the owner may process pending
    // events (never user input) so the progress shows.
    virtual void setProgress(int done, int total) = 0;
    // Preview progress, reported between events: shown, nothing more.
    virtual void showProgress(int done, int total) = 0;
    // Preview levels: display mode 0..2 and the auto brightness 0..2.
    virtual int displayMode() const = 0;
    virtual int brightness() const = 0;

protected:
    ~KlDocumentOwner() = default;
};
