// The display's colour profile: the file named by KL_DISPLAY_ICC when set,
// else the X11 root window property _ICC_PROFILE; none without X11. An
// empty result means no profile, which is not an error.
#pragma once

#include <QByteArray>

// Profiles larger than this are not display profiles; they are ignored.
constexpr qint64 kMaxDisplayProfileBytes = 64 * 1024 * 1024;

QByteArray klReadDisplayProfile();
