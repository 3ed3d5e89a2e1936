// The editor's file errors for the user ("Error: Cannot read file ..." and
// the like). The editor's message handler writes this category's warnings
// to standard error; Qt's own warnings go only to the in-memory trace.
#pragma once

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(klFileLog)

// what (the message's start, e.g. "Error: Cannot read file "), the path,
// ": " and the reason, as a warning of klFileLog.
void klFileWarning(const char* what, const QString& path, const QString& reason);
