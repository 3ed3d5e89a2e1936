// The window's menu: preferences, the update check, What's This, the
// user's guide, the maker's pages and the about box.
#pragma once

#include <QMenu>
#include <QString>

class KlUpdateManager;

class KlMainMenu : public QMenu {
    Q_OBJECT

public:
    // updates outlives the menu; parent is the window the boxes belong to.
    KlMainMenu(KlUpdateManager* updates, QWidget* parent);

public slots:
    void doPreferences();
    void checkForUpdate();
    void getUserGuide();
    void goToSupportUrl();
    void goToProductUrl();
    void goToForumUrl();
    void goToTutorialUrl();
    void doAbout();

private:
    KlUpdateManager* m_updates;
};
