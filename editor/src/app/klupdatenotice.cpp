/*
 * Reads an update notice from raw XML bytes into a KlUpdateNotice, stopping at the first part that
 * does not match the expected layout. The status says how far the reading got, and every field
 * before that point is kept. Input over kUpdateNoticeMaxBytes, or bytes that do not parse, keep
 * the default NotXml status and leave every field empty.
 */
#include "app/klupdatenotice.h"

#include <QDomDocument>

KlUpdateNotice klReadUpdateNotice(const QByteArray& bytes) {
    KlUpdateNotice notice;
    QDomDocument document;
    // Anything larger was refused before; a bound here keeps the reader's
    // work bounded whoever calls it.
    if (bytes.size() > kUpdateNoticeMaxBytes || !document.setContent(bytes)) return notice;
    const QDomElement root = document.documentElement();
    notice.rootTag = root.tagName();
    // The tag is saved before this test, so a caller can report which root arrived instead.
    if (notice.rootTag != QLatin1String("Mosvel")) {
        notice.status = KlUpdateNotice::WrongRoot;
        return notice;
    }
    // Only the first child element is tested: a "version" placed after any other element still
    // gives NoVersion.
    const QDomElement version = root.firstChildElement();
    if (version.tagName() != QLatin1String("version")) {
        notice.status = KlUpdateNotice::NoVersion;
        return notice;
    }
    notice.status = KlUpdateNotice::Read;
    notice.version = version.text().trimmed();
    QDomElement next = version.nextSiblingElement();
    // The link is optional; without it, next is still the element after version, so "notes" can
    // follow version directly.
    if (next.tagName() == QLatin1String("link")) {
        // An empty linux_setup attribute still wins, because only its presence is tested;
        // win_setup is read only when linux_setup is absent.
        notice.downloadAddress = next.hasAttribute(QStringLiteral("linux_setup"))
                                     ? next.attribute(QStringLiteral("linux_setup"))
                                     : next.attribute(QStringLiteral("win_setup"));
        notice.sha256 = next.attribute(QStringLiteral("sha256")).trimmed();
        next = next.nextSiblingElement();
    }
    // Unlike version and sha256, the notes keep their surrounding whitespace.
    if (next.tagName() == QLatin1String("notes")) notice.notes = next.text();
    return notice;
}
