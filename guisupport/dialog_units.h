// Dialog units to pixels. Window layouts are given in dialog units of the
// dialog's font: a horizontal unit is a quarter of the font's average
// character width, a vertical unit an eighth of its height. The two base
// units come from the font the dialog actually uses (dialog_font_units.h),
// so a larger font makes every control larger and its text still fits.
#pragma once

namespace tarvo {

// The font's average character width and height in pixels.
struct DialogBaseUnits {
    int x = 0;
    int y = 0;
    bool operator==(const DialogBaseUnits&) const = default;
};

// Base units as the dialog manager measures a font: the width of the 52
// letters A-Z a-z divided by 52, rounded half up, and the font's height
// (ascent plus descent).
DialogBaseUnits BaseUnitsFromTextExtent(int lettersWidth, int fontHeight);

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};

// Converts a rectangle (x, y, width, height in dialog units) edge by edge,
// rounding half away from zero, so neighbouring controls stay flush.
PixelRect DialogUnitsToPixels(const DialogBaseUnits& units, int x, int y, int width, int height);

// The top left corner that centres a window of the given size on a screen,
// each halving an integer division that truncates toward zero.
struct CentredOrigin {
    int left = 0;
    int top = 0;
};
CentredOrigin CentreOnScreen(int screenWidth, int screenHeight, int windowWidth, int windowHeight);

}  // namespace tarvo
