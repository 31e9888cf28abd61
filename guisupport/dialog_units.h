// Dialog units to pixels. Window layouts are given in dialog units of the
// dialog's font; with our fixed base units (6 pixels per character across,
// 12 down, the metrics of a 9-point CJK dialog font at 96 dpi) one unit is
// 1.5 pixels either way.
#pragma once

namespace tarvo {

inline constexpr int kDialogBaseUnitX = 6;
inline constexpr int kDialogBaseUnitY = 12;

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};

// Converts a rectangle (x, y, width, height in dialog units) edge by edge,
// rounding half away from zero, so neighbouring controls stay flush.
PixelRect DialogUnitsToPixels(int x, int y, int width, int height);

// The top left corner that centres a window of the given size on a screen,
// each halving an integer division that truncates toward zero.
struct CentredOrigin {
    int left = 0;
    int top = 0;
};
CentredOrigin CentreOnScreen(int screenWidth, int screenHeight, int windowWidth, int windowHeight);

}  // namespace tarvo
