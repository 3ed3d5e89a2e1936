/*
 * Builds the window's menu from two tables that pair a text with a slot, with a separator and the
 * What's This action between them. The texts are marked with QT_TRANSLATE_NOOP and passed through
 * klWindowText when each action is added. Preferences and About open modal boxes on the parent
 * widget. The update entry hands the work to the shared KlUpdateManager as a manual check. The
 * guide and web entries give a local file URL or a klWebPage address to klOpenWithDesktop, and
 * pick Japanese variants when japaneseLocale holds.
 */
#include "app/klmainmenu.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QUrl>
#include <QWhatsThis>

#include "app/klupdatemanager.h"
#include "app/klweblinks.h"
#include "klmemtrace.h"
#include "panels/klpreferencesdialog.h"
#include "panels/klpresets.h"
#include "panels/klwindowtext.h"

using kl::klqTrace;

namespace {

// Only the exact system locale name ja_JP selects the Japanese guide and support page; every other
// locale gets the default ones.
bool japaneseLocale() { return QLocale::system().name() == QLatin1String("ja_JP"); }


}  // namespace

KlMainMenu::KlMainMenu(KlUpdateManager* updates, QWidget* parent) : QMenu(parent), m_updates(updates) {
    // Each entry holds untranslated source text and a pointer to a member slot. The array bound
    // must match the number of entries, or the zero-filled spares would be connected with a null
    // text and slot.
    const struct {
        const char* text;
        void (KlMainMenu::*slot)();
    } first[2] = {{QT_TRANSLATE_NOOP("MyMainWindow", "Preferences..."), &KlMainMenu::doPreferences},
                  {QT_TRANSLATE_NOOP("MyMainWindow", "Check for Update..."), &KlMainMenu::checkForUpdate}};
    // Actions appear in table order; each one's triggered signal calls its slot on this menu.
    for (const auto& item : first) connect(addAction(klWindowText(item.text)), &QAction::triggered, this, item.slot);
    addSeparator();
    // The What's This action sits between the two tables' groups.
    addAction(QWhatsThis::createAction(this));
    const struct {
        const char* text;
        void (KlMainMenu::*slot)();
    } rest[6] = {{QT_TRANSLATE_NOOP("MyMainWindow", "Users Guide..."), &KlMainMenu::getUserGuide},
                 {QT_TRANSLATE_NOOP("MyMainWindow", "Tech Support..."), &KlMainMenu::goToSupportUrl},
                 {QT_TRANSLATE_NOOP("MyMainWindow", "Product Info..."), &KlMainMenu::goToProductUrl},
                 {QT_TRANSLATE_NOOP("MyMainWindow", "MyKorvane ..."), &KlMainMenu::goToForumUrl},
                 {QT_TRANSLATE_NOOP("MyMainWindow", "Tutorials ..."), &KlMainMenu::goToTutorialUrl},
                 {QT_TRANSLATE_NOOP("MyMainWindow", "About..."), &KlMainMenu::doAbout}};
    for (const auto& item : rest) connect(addAction(klWindowText(item.text)), &QAction::triggered, this, item.slot);
}

void KlMainMenu::doPreferences() {
    klqTrace("KQ-MainWindow::doPreferences()", "");
    // Lives on the stack: exec blocks until the dialog closes, and the dialog is destroyed on
    // return.
    KlPreferencesDialog dialog(parentWidget());
    dialog.exec();
}

void KlMainMenu::checkForUpdate() {
    klqTrace("KQ-MainWindow::checkForUpdate()", "");
    // false makes it a manual check: the auto-update setting and date are skipped, and every
    // result is shown in a box.
    m_updates->checkForUpdate(false);
}

void KlMainMenu::getUserGuide() {
    bool found = false;
    // found reports whether the install folder was located. The guide path is appended to the
    // folder with no separator added.
    const QString folder = klInstallFolder(&found);
    const QString guide = QString(folder + (japaneseLocale() ? QStringLiteral("Docs/UsersGuide_jp.pdf")
                                                             : QStringLiteral("Docs/UsersGuide.pdf")))
                              .replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A missing install folder or a missing PDF gives the same box, and nothing is opened.
    if (!found || !QFileInfo::exists(guide)) {
        QMessageBox::information(parentWidget(), QStringLiteral("Mosvel"),
                                 QCoreApplication::translate("QObject", "Cannot find User's Guide"), QMessageBox::Ok);
        return;
    }
    // A local path here, not a drive letter: the file URL comes from the path.
    klOpenWithDesktop(parentWidget(), QUrl::fromLocalFile(guide));
}

void KlMainMenu::goToSupportUrl() {
    klOpenWithDesktop(parentWidget(),
                      klWebPage(japaneseLocale() ? QStringLiteral("/ja/support") : QStringLiteral("/support")));
}

void KlMainMenu::goToProductUrl() {
    klOpenWithDesktop(parentWidget(), klWebPage(QStringLiteral("/products/mosvel4")));
}

void KlMainMenu::goToForumUrl() { klOpenWithDesktop(parentWidget(), klWebPage(QStringLiteral("/community"))); }

void KlMainMenu::goToTutorialUrl() {
    klOpenWithDesktop(parentWidget(), klWebPage(QStringLiteral("/products/mosvel4/tutorials")));
}

void KlMainMenu::doAbout() {
    // Both title and text pass through klWindowText, like the menu texts.
    QMessageBox::about(parentWidget(), klWindowText(QT_TRANSLATE_NOOP("MyMainWindow", "About Korvane Mosvel")),
                       klWindowText(QT_TRANSLATE_NOOP("MyMainWindow",
                                                    "<h3>Korvane Mosvel V4.0.2</h3><p>Made by Korvane Labs, makers "
                                                    "of image tools for photographers.</p>")));
}
