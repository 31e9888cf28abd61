// The dialog base units of a font, measured as the dialog manager measures
// them, and rectangles in dialog units of those base units as widget
// geometry.
#pragma once

#include <QRect>

#include "guisupport/dialog_units.h"

class QFont;

namespace tarvo {

// The width of "A-Za-z" in font divided by 52 (rounded) and the font's height.
DialogBaseUnits DialogBaseUnitsOf(const QFont& font);

// A rectangle given in dialog units (x, y, width, height), in pixels.
QRect DialogRect(const DialogBaseUnits& units, int x, int y, int width, int height);

}  // namespace tarvo
