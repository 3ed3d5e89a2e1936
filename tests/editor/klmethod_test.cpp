// The method choice: its names, and where the starting method comes from.
#include <QComboBox>
#include <QWidget>
#include <QSettings>
#include <QtTest>

#include "editor_tests.h"
#include "document/klmethod.h"

class TestKlMethod : public QObject {
    Q_OBJECT

private slots:
    void names_data();
    void names();
    void environmentBeforeSettings();
    void boxKeepsTheChoice();
};

void TestKlMethod::names_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("method");
    QTest::newRow("standard") << "standard" << true << int(KlMethod::Standard);
    QTest::newRow("fidelity") << "fidelity" << true << int(KlMethod::Fidelity);
    QTest::newRow("any case, spaces") << " Fidelity " << true << int(KlMethod::Fidelity);
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("label, not name") << "High fidelity" << false << 0;
}

void TestKlMethod::names() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, method);
    KlMethod m = KlMethod::Standard;
    QCOMPARE(klParseMethod(text, &m), valid);
    if (!valid) return;
    QCOMPARE(int(m), method);
    KlMethod back = KlMethod(1 - method);
    QVERIFY(klParseMethod(klMethodName(m), &back));
    QCOMPARE(int(back), method);
}

void TestKlMethod::environmentBeforeSettings() {
    const QByteArray before = qgetenv(kKlMethodVariable);
    klSaveMethod(KlMethod::Standard);
    qunsetenv(kKlMethodVariable);
    QCOMPARE(klInitialMethod(), KlMethod::Standard);
    qputenv(kKlMethodVariable, "fidelity");
    QCOMPARE(klInitialMethod(), KlMethod::Fidelity);
    qputenv(kKlMethodVariable, "bogus");  // not a method: the settings decide
    QCOMPARE(klInitialMethod(), KlMethod::Standard);
    QSettings().remove(QLatin1String(kKlMethodKey));
    qunsetenv(kKlMethodVariable);
    QCOMPARE(klInitialMethod(), KlMethod::Fidelity);
    if (!before.isEmpty()) qputenv(kKlMethodVariable, before);
}

void TestKlMethod::boxKeepsTheChoice() {
    int changes = 0;
    QWidget parent;
    QWidget* box = klMakeMethodBox(&parent, [&] { ++changes; });
    auto* combo = box->findChild<QComboBox*>(QStringLiteral("methodBox"));
    QVERIFY(combo);
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(0), QStringLiteral("Standard"));
    QCOMPARE(combo->itemText(1), QStringLiteral("High fidelity"));
    const int start = combo->currentIndex();
    QVERIFY(start == 0 || start == 1);
    combo->setCurrentIndex(1 - start);
    QCOMPARE(changes, 1);
    QCOMPARE(QSettings().value(QLatin1String(kKlMethodKey)).toString(),
             start == 0 ? QStringLiteral("fidelity") : QStringLiteral("standard"));
    combo->setCurrentIndex(start);
    QCOMPARE(changes, 2);
    QSettings().remove(QLatin1String(kKlMethodKey));
}

KL_REGISTER_TEST(TestKlMethod)
#include "klmethod_test.moc"
