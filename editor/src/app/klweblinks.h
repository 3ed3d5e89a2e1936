// The maker's web pages and the installed documents, opened with the
// desktop's default program. A failure to open says so in a box.
#pragma once

#include <QString>
#include <QUrl>

class QWidget;

// A page below the "WEB_BASE" setting (which may itself have a path); the
// path is percent-encoded as needed.
QUrl klWebPage(const QString& path);

// Opens url with the desktop's handler; when that fails, a box names the
// address. False on failure.
bool klOpenWithDesktop(QWidget* parent, const QUrl& url);
