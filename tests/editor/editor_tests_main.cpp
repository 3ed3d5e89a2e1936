// Runs every unit test object of the editor in one process, under the
// editor's own application object. KL_TEST_OBJECT names one object to run:
// a name that matches no object fails, and so does a skip inside the named
// object, since whoever named it wanted it to run.
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

#include "editor_tests.h"
#include "app/klapp.h"

namespace {

// The tests a TAP log reports as skipped, each with its reason.
QStringList skippedIn(const QString& tapLog) {
    QFile f(tapLog);
    QStringList skipped;
    if (!f.open(QIODevice::ReadOnly)) return {QStringLiteral("* (no test log was written)")};
    static const QRegularExpression skip(QStringLiteral("^ok \\d+ - (.*) # SKIP ?(.*)$"));
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QRegularExpressionMatch m = skip.match(QString::fromUtf8(line));
        if (m.hasMatch()) skipped << m.captured(1) + QStringLiteral(" was skipped (") + m.captured(2) + ')';
    }
    return skipped;
}

int runOne(const QByteArray& name, int argc, char** argv) {
    std::unique_ptr<QObject> test;
    QStringList names;
    for (const auto& make : klEditorTestObjects()) {
        std::unique_ptr<QObject> candidate(make());
        names << QString::fromLatin1(candidate->metaObject()->className());
        if (name == candidate->metaObject()->className()) test = std::move(candidate);
    }
    if (!test) {
        std::fprintf(stderr, "editor_tests: KL_TEST_OBJECT=%s names no test object; there are %s\n",
                     name.constData(), qPrintable(names.join(QStringLiteral(", "))));
        return 1;
    }
    // The usual text on standard output, and a TAP log to find the skips in.
    QTemporaryDir logs;
    const QString tap = logs.filePath(QStringLiteral("log.tap"));
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    arguments << QStringLiteral("-o") << QStringLiteral("-,txt") << QStringLiteral("-o") << tap + ",tap";
    const int failures = QTest::qExec(test.get(), arguments);
    const QStringList skipped = skippedIn(tap);
    for (const QString& s : skipped)
        std::fprintf(stderr, "editor_tests: FAIL: %s::%s; an object named in KL_TEST_OBJECT must run\n",
                     name.constData(), qPrintable(s));
    return failures || !skipped.isEmpty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Settings and user presets written by the tests stay in folders of their own.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    KLApp app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("KorvaneLabsTest"));
    QCoreApplication::setApplicationName(QStringLiteral("editor_tests"));

    const QByteArray only = qgetenv("KL_TEST_OBJECT");
    if (!only.isEmpty()) return runOne(only, argc, argv);
    int failures = 0;
    for (const auto& make : klEditorTestObjects()) {
        std::unique_ptr<QObject> test(make());
        failures += QTest::qExec(test.get(), argc, argv);
    }
    return failures ? 1 : 0;
}

std::vector<KlTestFactory>& klEditorTestObjects() {
    static std::vector<KlTestFactory> objects;
    return objects;
}
