// The "Method" row of the window: a label and a combo box showing
// `current`; a choice is kept in the settings and handed to `chosen`.
#pragma once

#include <QWidget>

#include <functional>

#include "document/klmethod.h"

QWidget* klMakeMethodBox(QWidget* parent, KlMethod current, const std::function<void(KlMethod)>& chosen);
