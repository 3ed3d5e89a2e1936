// The window's texts keep the translation context "MyMainWindow" in
// whichever part of the window shows them; they are marked with
// QT_TRANSLATE_NOOP("MyMainWindow", ...).
#pragma once

#include <QCoreApplication>
#include <QString>

inline QString klWindowText(const char* text) { return QCoreApplication::translate("MyMainWindow", text); }
