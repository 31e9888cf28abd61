/*
 * Collects drawing in a transparent pixmap, shifted to match the target's coordinates; the
 * destructor ends that painter before copying the pixmap.
 */
#include "widgets/mem_dc.h"

namespace tarvo {

CMemDC::CMemDC(QPainter& target, const QRect& area)
    : target_(target), area_(area), pixmap_(area.size().expandedTo(QSize(1, 1))) {
    pixmap_.fill(Qt::transparent);
    painter_.begin(&pixmap_);
    painter_.setFont(target.font());
    painter_.translate(-area_.topLeft());
}

CMemDC::~CMemDC() {
    painter_.end();
    target_.drawPixmap(area_.topLeft(), pixmap_);
}

}  // namespace tarvo
