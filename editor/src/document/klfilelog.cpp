/*
 * Sends the editor's user-facing file errors as warnings of the kl.files category.
 */
#include "document/klfilelog.h"

Q_LOGGING_CATEGORY(klFileLog, "kl.files")

void klFileWarning(const char* what, const QString& path, const QString& reason) {
    qCWarning(klFileLog).noquote() << QLatin1String(what) + path + QStringLiteral(": ") + reason;
}
