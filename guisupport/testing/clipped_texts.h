// Finds the texts a window cuts off: every label, check box, radio button,
// push button, group box title and drop-down list whose text, measured in
// its own font, is wider (or, for a label, taller) than the room the widget
// gives it.
#pragma once

#include <QStringList>

class QWidget;

namespace tarvo::testing {

// One line per cut-off text: the control's name, its text, the room it needs
// and the room it has. Only widgets that show when window shows are looked
// at; the layouts in window are activated first.
QStringList ClippedTexts(QWidget& window);

}  // namespace tarvo::testing
