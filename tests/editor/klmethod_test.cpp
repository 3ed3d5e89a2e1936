// Where the starting method comes from, and the window's method box.
#include <QComboBox>
#include <QWidget>
#include <QSettings>
#include <QtTest>

#include "editor_tests.h"
#include "document/klmethod.h"
#include "panels/klmethodbox.h"

// Checks how the starting method is chosen and how the method box reports and stores a choice.
// environmentBeforeSettings drives klInitialMethod through the environment variable and the stored
// setting in turn, so each of its steps depends on the state left by the step before.
// boxKeepsTheChoice builds a box for each starting method, then switches away and back again. Both
// tests share the settings store and remove the method key at the end, so later tests see no
// stored method.
class TestKlMethod : public QObject {
    Q_OBJECT

private slots:
    void environmentBeforeSettings();
    void boxKeepsTheChoice_data();
    void boxKeepsTheChoice();
};

void TestKlMethod::environmentBeforeSettings() {
    // Kept so that a value set outside the test comes back at the end; when it was empty, the
    // variable stays unset from the step before.
    const QByteArray before = qgetenv(kl::kMethodVariable);
    // Stores Standard so the settings give an answer that differs from the built-in fallback,
    // which the last step expects to be Fidelity.
    klSaveMethod(KlMethod::Standard);
    qunsetenv(kl::kMethodVariable);
    QCOMPARE(klInitialMethod(), KlMethod::Standard);
    qputenv(kl::kMethodVariable, "fidelity");
    QCOMPARE(klInitialMethod(), KlMethod::Fidelity);
    qputenv(kl::kMethodVariable, "bogus");  // not a method: the settings decide
    QCOMPARE(klInitialMethod(), KlMethod::Standard);
    // With neither the variable nor the stored key, the result falls back to Fidelity.
    QSettings().remove(QLatin1String(kKlMethodKey));
    qunsetenv(kl::kMethodVariable);
    QCOMPARE(klInitialMethod(), KlMethod::Fidelity);
    if (!before.isEmpty()) qputenv(kl::kMethodVariable, before);
}

// The box shows the method it starts with; choosing another one hands it
// on and keeps it, and choosing back does too.
void TestKlMethod::boxKeepsTheChoice_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("shown");  // the row showing at the start
    QTest::addColumn<int>("other");
    QTest::addColumn<QString>("otherName");
    QTest::addColumn<QString>("startName");
    QTest::newRow("from Standard") << int(KlMethod::Standard) << 0 << int(KlMethod::Fidelity) << "fidelity"
                                   << "standard";
    QTest::newRow("from High fidelity") << int(KlMethod::Fidelity) << 1 << int(KlMethod::Best) << "best"
                                        << "fidelity";
    QTest::newRow("from Best") << int(KlMethod::Best) << 2 << int(KlMethod::Standard) << "standard" << "best";
}

void TestKlMethod::boxKeepsTheChoice() {
    QFETCH(int, start);
    QFETCH(int, shown);
    QFETCH(int, other);
    QFETCH(QString, otherName);
    QFETCH(QString, startName);
    std::vector<KlMethod> chosen;
    QWidget parent;
    // The callback records every method that is handed on, so the vector shows both whether a
    // change was reported and how often.
    QWidget* box = klMakeMethodBox(&parent, KlMethod(start), [&](KlMethod m) { chosen.push_back(m); });
    auto* combo = box->findChild<QComboBox*>(QStringLiteral("methodBox"));
    QVERIFY(combo);
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->itemText(0), QStringLiteral("Standard"));
    QCOMPARE(combo->itemText(1), QStringLiteral("High fidelity"));
    QCOMPARE(combo->itemText(2), QStringLiteral("Best"));
    QCOMPARE(combo->currentIndex(), shown);
    QVERIFY(chosen.empty());  // showing the start is no choice
    // findData looks the row up by the method's integer value, so the items must carry that value
    // as their data.
    combo->setCurrentIndex(combo->findData(other));
    QVERIFY(chosen == std::vector<KlMethod>{KlMethod(other)});
    QCOMPARE(QSettings().value(QLatin1String(kKlMethodKey)).toString(), otherName);
    combo->setCurrentIndex(shown);
    // Switching back to the starting row is reported and stored like any other choice.
    QVERIFY((chosen == std::vector<KlMethod>{KlMethod(other), KlMethod(start)}));
    QCOMPARE(QSettings().value(QLatin1String(kKlMethodKey)).toString(), startName);
    QSettings().remove(QLatin1String(kKlMethodKey));
}

KL_REGISTER_TEST(TestKlMethod)
#include "klmethod_test.moc"
