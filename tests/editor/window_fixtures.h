// Helpers of the tests that drive the whole editor window.
#pragma once

#include <QCoreApplication>
#include <QMouseEvent>
#include <QtTest>

#include <memory>

#include "app/mymainwindow.h"
#include "editor_fixtures.h"

namespace kltest {

// Sends one left-button mouse event (a move carries the button as held).
inline void sendMouse(QWidget* w, QEvent::Type type, QPoint pos) {
    QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// A shown, ready window over a picture larger than its preview area.
inline std::unique_ptr<MyMainWindow> shownWindow(TestImage& image) {
    auto window = image.window();
    window->resize(1100, 760);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
    window->doPreProcessing(false);
    return window;
}

}  // namespace kltest
