/*
 * Plain integer arithmetic for dialog layout, with no state kept between calls and no need of a
 * GUI toolkit.
 */
#include "guisupport/dialog_units.h"

namespace tarvo {
namespace {

// value × numerator ÷ denominator, rounded half away from zero.
int MulDiv(int value, int numerator, int denominator) {
    // Widened before multiplying, since the product of two ints may not fit an int.
    long long product = static_cast<long long>(value) * numerator;
    long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : -((-product + half) / denominator));
}

constexpr int kMeasuredLetters = 52;

}  // namespace

DialogBaseUnits BaseUnitsFromTextExtent(int lettersWidth, int fontHeight) {
    return DialogBaseUnits{(lettersWidth + kMeasuredLetters / 2) / kMeasuredLetters, fontHeight};
}

PixelRect DialogUnitsToPixels(const DialogBaseUnits& units, int x, int y, int width, int height) {
    int left = MulDiv(x, units.x, 4);
    int top = MulDiv(y, units.y, 8);
    // The far edge is converted, not the width: with base unit 7, x 7 and width 63 run from 12 to
    // 123, 111 pixels, where the width alone would give 110.
    int right = MulDiv(x + width, units.x, 4);
    int bottom = MulDiv(y + height, units.y, 8);
    return PixelRect{left, top, right - left, bottom - top};
}

CentredOrigin CentreOnScreen(int screenWidth, int screenHeight, int windowWidth, int windowHeight) {
    return CentredOrigin{screenWidth / 2 - windowWidth / 2, screenHeight / 2 - windowHeight / 2};
}

}  // namespace tarvo
