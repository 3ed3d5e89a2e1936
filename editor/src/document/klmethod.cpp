/*
 * Chooses the method of a run: first the environment variable named by kl::kMethodVariable, then
 * the saved setting, then Fidelity. A value that does not parse falls through to the next source.
 */
#include "document/klmethod.h"

#include <QSettings>

KlMethod klInitialMethod() {
    KlMethod m = KlMethod::Fidelity;
    if (kl::klParseMethod(qEnvironmentVariable(kl::kMethodVariable).toStdString(), &m)) return m;
    const QSettings settings;
    if (kl::klParseMethod(settings.value(QLatin1String(kKlMethodKey)).toString().toStdString(), &m)) return m;
    return KlMethod::Fidelity;
}

void klSaveMethod(KlMethod method) {
    QSettings settings;
    settings.setValue(QLatin1String(kKlMethodKey), QLatin1String(kl::klMethodName(method)));
}
