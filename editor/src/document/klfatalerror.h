// The fatal-error report: one box before the editor (or an operation)
// ends, naming the error by a number and offering to dump the in-memory
// trace or to search the maker's knowledge base.
//
// Without a display the user can see (Qt's offscreen platform), the report
// goes to standard error instead of a box nobody could close.
#pragma once

#include <QString>
#include <QUrl>

class QMessageBox;

void reportFatalError(int code, const QString& title, const QString& detail);

// The pieces of the report.
QString klFatalMainText(int code, const QString& title);
QString klFatalInformativeText(const QString& detail);
// The knowledge-base search for a main text, below the "WEB_BASE" setting.
QUrl klKnowledgeBaseUrl(const QString& mainText);
// The maker's web base address: the "WEB_BASE" setting when it is an http
// or https address, else the default.
QUrl klWebBase();
// Writes the in-memory trace into path; on failure prints "Could not open
// %s for writing: %s" to standard error. An empty path is a cancelled choice.
bool klDumpTrace(const QString& path);
// The box itself, not yet shown; the caller owns it.
QMessageBox* klFatalErrorBox(const QString& mainText, const QString& detail);

// True on platforms that show nothing (offscreen, minimal).
bool klIsHeadless();
