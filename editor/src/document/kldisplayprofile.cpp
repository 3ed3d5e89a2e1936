/*
 * Reads the display's ICC profile as raw bytes: from the file named by KL_DISPLAY_ICC when that
 * variable is set, otherwise from the X11 root window's _ICC_PROFILE property in XCB builds. Any
 * failure yields an empty array.
 */
#include "document/kldisplayprofile.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#ifdef KL_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

namespace {

QByteArray readProfileFile(const QString& path) {
    const QFileInfo info(path);
    const qint64 size = info.size();
    // Directories, empty files and files over kMaxDisplayProfileBytes are refused before the file
    // is opened.
    if (!info.isFile() || size <= 0 || size > kMaxDisplayProfileBytes) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // What was actually read counts, should the file shrink meanwhile.
    return file.read(size);
}

#ifdef KL_HAVE_XCB
QByteArray readRootProperty() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return {};
    static const char kName[] = "_ICC_PROFILE";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, sizeof kName - 1, kName), nullptr);
    if (!atom) return {};
    const xcb_atom_t profileAtom = atom->atom;
    std::free(atom);
    if (profileAtom == XCB_ATOM_NONE) return {};

    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c,
        xcb_get_property(c, 0, root, profileAtom, XCB_GET_PROPERTY_TYPE_ANY, 0,
                         kMaxDisplayProfileBytes / 4),
        nullptr);
    if (!reply) return {};
    QByteArray profile;
    const int length = xcb_get_property_value_length(reply);
    // A nonzero bytes_after means the property is longer than the limit; such a profile is dropped
    // whole rather than truncated.
    if (reply->format == 8 && reply->bytes_after == 0 && length > 0)
        profile = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), length);
    std::free(reply);
    return profile;
}
#endif

}  // namespace

QByteArray klReadDisplayProfile() {
    const QString file = qEnvironmentVariable("KL_DISPLAY_ICC");
    // A set variable is final: an unreadable file returns empty without falling back to X11.
    if (!file.isEmpty()) return readProfileFile(file);
#ifdef KL_HAVE_XCB
    return readRootProperty();
#else
    return {};
#endif
}
