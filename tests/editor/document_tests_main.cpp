// Runs the image document's unit tests in one process: no window and no
// editor application object, only the document, its owner and the engine.
#include <QApplication>
#include <QtTest>

#include "editor_tests.h"

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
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
