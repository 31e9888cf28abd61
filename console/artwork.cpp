/*
 * Paints the program's pictures in code with QPainter, so no image files are loaded. PaintIcon and
 * PaintDevice draw into a painter that the caller has set up, and they change its pen and brush
 * without restoring them. DrawIconImage scales the icon to a size and MakeAppIcon gathers several
 * sizes, while DrawBanner builds its scene from back to front, with later shapes covering earlier
 * ones. Fonts and pixmaps need a running QGuiApplication.
 */
#include "console/artwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>

namespace tarvo {
namespace {

QFont ArtFont(int pixelSize, bool bold) {
    QFont font;
    // Tried in order until one is installed; the Chinese fonts come first because the banner has
    // Chinese text.
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("SimHei"), QStringLiteral("Sans Serif")});
    // Sized in pixels, not points, so text keeps its proportion to the drawn shapes at any screen
    // resolution.
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// The icon's design on a 64 × 64 grid.
void PaintIcon(QPainter& p) {
    QLinearGradient tile(0, 2, 0, 62);
    tile.setColorAt(0, QColor(0x1e, 0x88, 0xe5));
    tile.setColorAt(1, QColor(0x0d, 0x47, 0xa1));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    p.setPen(QPen(QColor(0xd3, 0x2f, 0x2f), 5));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(32, 32), 20, 20);
    const QColor ink(0x0d, 0x2b, 0x52);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRect(QRectF(28.5, 19, 7, 12));
    // The arrow head starts at y 30, one unit above the end of the shaft at 31, so no seam shows
    // between them.
    p.drawPolygon(QPolygonF({QPointF(21, 30), QPointF(43, 30), QPointF(32, 42)}));
    p.drawRect(QRectF(22, 44, 20, 3));
}

// A warning device on a windscreen mount: body, screen with a speed sign
// and a distance read-out.
void PaintDevice(QPainter& p, const QRectF& body) {
    p.setPen(QPen(QColor(20, 24, 30), 2));
    QLinearGradient shell(body.topLeft(), body.bottomLeft());
    shell.setColorAt(0, QColor(70, 78, 90));
    shell.setColorAt(1, QColor(30, 34, 40));
    p.setBrush(shell);
    p.drawRoundedRect(body, 12, 12);
    // The deeper bottom margin leaves a 22-pixel strip for the green light, whose centre lies 11
    // above the lower edge. For the banner's body, 176 by 112 at (24, 92), the screen is 152 by 78
    // at (36, 104).
    QRectF screen = body.adjusted(12, 12, -12, -22);
    QLinearGradient glass(screen.topLeft(), screen.bottomRight());
    glass.setColorAt(0, QColor(160, 220, 255));
    glass.setColorAt(1, QColor(60, 140, 210));
    p.setPen(Qt::NoPen);
    p.setBrush(glass);
    p.drawRoundedRect(screen, 4, 4);
    QPointF sign(screen.left() + screen.height() / 2 + 4, screen.center().y());
    // Follows from the body's height: 112 gives a screen of 78 and a radius of 33. The radius is
    // also the font's pixel size, which must be above zero, so a body needs a height of at least
    // 48.
    qreal r = screen.height() / 2 - 6;
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor(0xd3, 0x2f, 0x2f), 5));
    p.drawEllipse(sign, r, r);
    p.setPen(QColor(20, 20, 20));
    p.setFont(ArtFont(static_cast<int>(r), true));
    p.drawText(QRectF(sign.x() - r, sign.y() - r, 2 * r, 2 * r), Qt::AlignCenter,
               QStringLiteral("60"));
    p.setPen(QColor(10, 40, 80));
    p.setFont(ArtFont(15, true));
    p.drawText(
        QRectF(sign.x() + r + 6, screen.top(), screen.right() - sign.x() - r - 8, screen.height()),
        Qt::AlignCenter, QStringLiteral("300m"));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 220, 120));
    p.drawEllipse(QPointF(body.center().x(), body.bottom() - 11), 4, 4);
}

}  // namespace

QImage DrawBanner() {
    // A new QImage holds undefined pixels; the opaque sky below covers them all before anything is
    // blended on top.
    QImage image(kBannerWidth, kBannerHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Dusk sky over a plain.
    QLinearGradient sky(0, 0, 0, kBannerHeight);
    sky.setColorAt(0.0, QColor(10, 28, 64));
    // Two stops only 0.01 apart turn blue to green almost at once, which makes the horizon.
    sky.setColorAt(0.55, QColor(24, 92, 140));
    sky.setColorAt(0.56, QColor(36, 70, 60));
    sky.setColorAt(1.0, QColor(18, 40, 34));
    p.fillRect(image.rect(), sky);
    QRadialGradient glow(QPointF(360, 128), 170);
    glow.setColorAt(0, QColor(255, 200, 120, 150));
    // The same colour with alpha 0, so the glow fades out without a tint or a visible rim.
    glow.setColorAt(1, QColor(255, 200, 120, 0));
    p.fillRect(image.rect(), glow);

    // A road running to the horizon.
    const QPointF vanish(360, 128);
    QPolygonF road({QPointF(352, 128), QPointF(368, 128), QPointF(520, 233), QPointF(190, 233)});
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(48, 50, 56));
    p.drawPolygon(road);
    p.setBrush(QColor(240, 220, 120));
    for (int i = 0; i < 5; ++i) {
        // Here t runs from 0 at the vanishing point to 1 at the road's lower edge, whose middle is
        // x 355. The dashes cover 0.12 to 0.21 up to 0.88 to 0.97, and their width grows with t to
        // give the perspective.
        qreal t0 = 0.12 + i * 0.19, t1 = t0 + 0.09;
        auto at = [&](qreal t, qreal halfWidth) {
            return QPointF(vanish.x() + (355 - vanish.x()) * t + halfWidth * t,
                           vanish.y() + (233 - vanish.y()) * t);
        };
        p.drawPolygon(QPolygonF({at(t0, -3), at(t0, 3), at(t1, 3), at(t1, -3)}));
    }

    // Satellite signal arcs over the device.
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 3; ++i) {
        p.setPen(QPen(QColor(140, 220, 255, 220 - i * 50), 3, Qt::SolidLine, Qt::RoundCap));
        qreal r = 18 + i * 14;
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: 30 to
        // 150 degrees, centred on straight up. The radii are 18, 32 and 46, fainter outwards.
        p.drawArc(QRectF(110 - r, 60 - r, 2 * r, 2 * r), 30 * 16, 120 * 16);
    }
    p.setBrush(QColor(140, 220, 255));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(110, 60), 5, 5);

    PaintDevice(p, QRectF(24, 92, 176, 112));

    // The title.
    p.setPen(QColor(0, 0, 0, 120));
    p.setFont(ArtFont(34, true));
    // The shadow goes first, two pixels right and down, so the white title lies over it.
    p.drawText(QPointF(232, 62), QStringLiteral("GPS更新服务"));
    p.setPen(Qt::white);
    p.drawText(QPointF(230, 60), QStringLiteral("GPS更新服务"));
    p.setFont(ArtFont(15, false));
    p.setPen(QColor(200, 230, 255));
    p.drawText(QPointF(232, 90), QStringLiteral("Tarvo  ·  语音  ·  数据  ·  软件"));
    // The painter must let go of the image before the return; its own destructor would run only
    // after the return value is made.
    p.end();
    return image;
}

QImage DrawIconImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // The tile leaves a margin and rounded corners unpainted, and these must be clear, not
    // undefined.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Dividing by 64.0 keeps the fraction; whole-number division would give 0 for 16. At 32 the
    // factor is 0.5.
    p.scale(size / 64.0, size / 64.0);
    PaintIcon(p);
    p.end();
    return image;
}

QIcon MakeAppIcon() {
    QIcon icon;
    // Each size is painted afresh, so its edges are smoothed for its own pixels and not by
    // shrinking a larger picture.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(DrawIconImage(size)));
    return icon;
}

QImage DrawDevicePicture() {
    QImage image(48, 80, QImage::Format_RGB32);
    image.fill(QColor(240, 240, 240));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(20, 24, 30), 2));
    p.setBrush(QColor(50, 56, 66));
    p.drawRoundedRect(QRectF(4, 4, 40, 72), 8, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(110, 190, 240));
    p.drawRect(QRectF(10, 12, 28, 36));
    p.setBrush(QColor(120, 220, 120));
    p.drawEllipse(QPointF(24, 62), 5, 5);
    p.end();
    return image;
}

}  // namespace tarvo
