// The update notice: an XML document whose root "Mosvel" holds "version",
// then "link" (the installer's address in "linux_setup", else "win_setup",
// and its "sha256"), then "notes".
#pragma once

#include <QByteArray>
#include <QString>

struct KlUpdateNotice {
    enum Status {
        Read,       // version (and whatever follows) read
        NotXml,     // not parseable
        WrongRoot,  // rootTag is not "Mosvel"
        NoVersion,  // the root's first child is not "version"
    };
    Status status = NotXml;
    QString rootTag;
    QString version;
    QString downloadAddress;
    QString sha256;
    QString notes;
};

// The most a notice may hold.
inline constexpr qint64 kUpdateNoticeMaxBytes = 64 * 1024;

KlUpdateNotice klReadUpdateNotice(const QByteArray& bytes);
