/*
 * Measures a font through Qt's metrics and passes the numbers to the plain integer arithmetic of
 * dialog_units, whose pixel rectangles come back as the QRect that widget geometry takes.
 */
#include "guisupport/dialog_font_units.h"

#include <QFont>
#include <QFontMetrics>
#include <QString>

namespace tarvo {

DialogBaseUnits DialogBaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int lettersWidth = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return BaseUnitsFromTextExtent(lettersWidth, metrics.ascent() + metrics.descent());
}

QRect DialogRect(const DialogBaseUnits& units, int x, int y, int width, int height) {
    const PixelRect r = DialogUnitsToPixels(units, x, y, width, height);
    return QRect(r.x, r.y, r.width, r.height);
}

}  // namespace tarvo
