// Where the starting method comes from, and the window's method box.
#include <QComboBox>
#include <QWidget>
#include <QSettings>
#include <QtTest>

#include "editor_tests.h"
#include "document/klmethod.h"
#include "panels/klmethodbox.h"

class TestKlMethod : public QObject {
    Q_OBJECT

private slots:
    void environmentBeforeSettings();
    void boxKeepsTheChoice();
};

void TestKlMethod::environmentBeforeSettings() {
    const QByteArray before = qgetenv(kl::kMethodVariable);
    klSaveMethod(KlMethod::Standard);
    qunsetenv(kl::kMethodVariable);
    QCOMPARE(klInitialMethod(), KlMethod::Standard);
    qputenv(kl::kMethodVariable, "fidelity");
    QCOMPARE(klInitialMethod(), KlMethod::Fidelity);
    qputenv(kl::kMethodVariable, "bogus");  // not a method: the settings decide
    QCOMPARE(klInitialMethod(), KlMethod::Standard);
    QSettings().remove(QLatin1String(kKlMethodKey));
    qunsetenv(kl::kMethodVariable);
    QCOMPARE(klInitialMethod(), KlMethod::Fidelity);
    if (!before.isEmpty()) qputenv(kl::kMethodVariable, before);
}

void TestKlMethod::boxKeepsTheChoice() {
    std::vector<KlMethod> chosen;
    QWidget parent;
    QWidget* box = klMakeMethodBox(&parent, KlMethod::Standard, [&](KlMethod m) { chosen.push_back(m); });
    auto* combo = box->findChild<QComboBox*>(QStringLiteral("methodBox"));
    QVERIFY(combo);
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(0), QStringLiteral("Standard"));
    QCOMPARE(combo->itemText(1), QStringLiteral("High fidelity"));
    QCOMPARE(combo->currentIndex(), 0);
    combo->setCurrentIndex(1);
    QVERIFY(chosen == std::vector<KlMethod>{KlMethod::Fidelity});
    QCOMPARE(QSettings().value(QLatin1String(kKlMethodKey)).toString(), QStringLiteral("fidelity"));
    combo->setCurrentIndex(0);
    QCOMPARE(chosen.size(), size_t(2));
    QCOMPARE(QSettings().value(QLatin1String(kKlMethodKey)).toString(), QStringLiteral("standard"));
    QSettings().remove(QLatin1String(kKlMethodKey));
}

KL_REGISTER_TEST(TestKlMethod)
#include "klmethod_test.moc"
