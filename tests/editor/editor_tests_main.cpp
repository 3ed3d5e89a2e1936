// Runs every unit test object of the editor in one process, under the
// editor's own application object. KL_TEST_OBJECT names one object to run.
#include <QTemporaryDir>
#include <QtTest>

#include "editor_tests.h"
#include "app/klapp.h"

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
    int failures = 0;
    for (const auto& make : klEditorTestObjects()) {
        std::unique_ptr<QObject> test(make());
        if (!only.isEmpty() && only != test->metaObject()->className()) continue;
        failures += QTest::qExec(test.get(), argc, argv);
    }
    return failures ? 1 : 0;
}

std::vector<KlTestFactory>& klEditorTestObjects() {
    static std::vector<KlTestFactory> objects;
    return objects;
}
