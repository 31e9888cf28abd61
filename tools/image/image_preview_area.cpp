/*
 * Keeps a copy of the current picture and draws it on each paint event; showing or clearing a
 * picture repaints at once.
 */
#include "tools/image/image_preview_area.h"

#include <QPainter>

namespace tarvo {

ImagePreviewArea::ImagePreviewArea(QWidget* parent) : QWidget(parent) {}

void ImagePreviewArea::ShowPicture(const QImage& picture) {
    picture_ = picture;
    repaint();
}

void ImagePreviewArea::Clear() {
    picture_ = QImage();
    repaint();
}

void ImagePreviewArea::paintEvent(QPaintEvent*) {
    if (picture_.isNull())
        return;
    QPainter painter(this);
    QSize shown = picture_.size();
    // One side too large is enough to scale both, which keeps the proportions; smaller pictures
    // keep their size.
    if (shown.width() > width() || shown.height() > height())
        shown.scale(size(), Qt::KeepAspectRatio);
    painter.drawImage(QRect(QPoint(0, 0), shown), picture_);
}

}  // namespace tarvo
