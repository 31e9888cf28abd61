#include "tools/image/image_preview_area.h"

#include <QPainter>

namespace tarvo {

ImagePreviewArea::ImagePreviewArea(QWidget* parent) : QWidget(parent) {}

void ImagePreviewArea::ShowPicture(const QImage& picture) {
    m_Picture = picture;
    repaint();
}

void ImagePreviewArea::Clear() {
    m_Picture = QImage();
    repaint();
}

void ImagePreviewArea::paintEvent(QPaintEvent*) {
    if (m_Picture.isNull())
        return;
    QPainter painter(this);
    QSize shown = m_Picture.size();
    if (shown.width() > width() || shown.height() > height())
        shown.scale(size(), Qt::KeepAspectRatio);
    painter.drawImage(QRect(QPoint(0, 0), shown), m_Picture);
}

}  // namespace tarvo
