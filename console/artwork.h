// Tarvo's own pictures, drawn by the program: the main window's banner, the
// window icon and the small device picture of the hidden picture control.
#pragma once

#include <QIcon>
#include <QImage>

namespace tarvo {

inline constexpr int kBannerWidth = 500;
inline constexpr int kBannerHeight = 233;

// The 500 × 233 banner painted at the top left of the main window.
QImage DrawBanner();

// The icon (the same design as assets/tarvo.svg) at size × size pixels.
QImage DrawIconImage(int size);
QIcon MakeAppIcon();

// The 48 × 80 device picture.
QImage DrawDevicePicture();

}  // namespace tarvo
