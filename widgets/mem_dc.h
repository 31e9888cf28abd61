// An off-screen drawing surface: everything is drawn into a pixmap the size
// of the target area, which is copied to the target in one go when the
// surface is destroyed, so a widget never shows a half-drawn frame.
#pragma once

#include <QPainter>
#include <QPixmap>
#include <QRect>

namespace tarvo {

class CMemDC {
  public:
    // Draws on target within area (in the target's coordinates); the surface
    // uses the same coordinates, so callers draw as if on the target.
    CMemDC(QPainter& target, const QRect& area);
    ~CMemDC();
    CMemDC(const CMemDC&) = delete;
    CMemDC& operator=(const CMemDC&) = delete;

    QPainter& painter() { return painter_; }
    QPainter* operator->() { return &painter_; }

  private:
    QPainter& target_;
    QRect area_;
    QPixmap pixmap_;
    QPainter painter_;
};

}  // namespace tarvo
