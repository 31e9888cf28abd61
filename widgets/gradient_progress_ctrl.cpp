/*
 * Draws a progress bar whose look is worked out afresh from the stored fields at each paint. The
 * setters only store a value and call update(), which schedules a repaint, so several changes in a
 * row need no special order, except that SetRange resets the position and must come before SetPos.
 * paintEvent first rejects a position outside the range, then passes the result of FilledWidth to
 * DrawGradient and lays the text from PercentText on top.
 */
#include "widgets/gradient_progress_ctrl.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tarvo {

QColor ColorFromColorRef(std::uint32_t colorRef) {
    // Red sits in the lowest byte: 0x0A141E gives red 30, green 20 and blue 10.
    return QColor(colorRef & 0xFF, (colorRef >> 8) & 0xFF, (colorRef >> 16) & 0xFF);
}

CGradientProgressCtrl::CGradientProgressCtrl(QWidget* parent) : QWidget(parent) {
    // Read once here, so a later palette change does not alter it; the fill for an out-of-range
    // position reads the palette at each paint.
    bkColor_ = palette().color(QPalette::Button);
    // Every pixel is painted each time; nothing is erased first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CGradientProgressCtrl::SetRange(int lower, int upper) {
    lower_ = lower;
    upper_ = upper;
    pos_ = lower;
    update();
}

void CGradientProgressCtrl::GetRange(int& lower, int& upper) const {
    lower = lower_;
    upper = upper_;
}

void CGradientProgressCtrl::SetPos(int position) {
    // The value is not clamped: GetPos returns it unchanged, and paintEvent deals with one outside
    // the range.
    pos_ = position;
    update();
}

void CGradientProgressCtrl::SetStartColor(const QColor& color) {
    startColor_ = color;
    update();
}

void CGradientProgressCtrl::SetEndColor(const QColor& color) {
    endColor_ = color;
    update();
}

void CGradientProgressCtrl::SetTextColor(const QColor& color) {
    textColor_ = color;
    update();
}

void CGradientProgressCtrl::SetBkColor(const QColor& color) {
    bkColor_ = color;
    update();
}

void CGradientProgressCtrl::ShowPercent(bool show) {
    showPercent_ = show;
    update();
}

void CGradientProgressCtrl::SetSuffixText(const QString& text) {
    suffix_ = text;
    update();
}

QSize CGradientProgressCtrl::sizeHint() const {
    return QSize(200, fontMetrics().height() + 6);
}

int CGradientProgressCtrl::FilledWidth(int clientWidth) const {
    // The range's lower end counts as 0 here. An empty or negative upper end
    // would divide by zero; such a bar shows nothing filled.
    if (upper_ <= 0)
        return 0;
    // The cast truncates: position 42 of 100 in 256 pixels gives 107.52, so 107.
    return static_cast<int>(static_cast<float>(pos_) / static_cast<float>(upper_) *
                            static_cast<float>(clientWidth));
}

QString CGradientProgressCtrl::PercentText() const {
    if (!showPercent_)
        return {};
    // Converting to double before multiplying keeps a large position from overflowing int.
    double percent = upper_ > 0 ? static_cast<double>(pos_) * 100.0 / upper_ : 0.0;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0f%%", percent);
    QString text = QString::fromLatin1(buffer);
    if (!suffix_.isEmpty())
        text += QStringLiteral(" : ") + suffix_;
    return text;
}

void CGradientProgressCtrl::DrawGradient(QPainter& painter, const QRect& client,
                                         int filledWidth) const {
    const int right = client.x() + client.width();  // the exclusive right edge
    const int bottom = client.y() + client.height();
    int dR = endColor_.red() - startColor_.red();
    int dG = endColor_.green() - startColor_.green();
    int dB = endColor_.blue() - startColor_.blue();
    // One band per unit of the largest channel difference, so that channel moves by exactly one
    // per band and the others by a fraction. The default blues, 128 to 255, give 127 bands.
    int steps = std::max({std::abs(dR), std::abs(dG), std::abs(dB)});
    if (steps == 0) {
        // Equal colours give no bands: show the filled part in that colour.
        painter.fillRect(QRect(QPoint(client.x(), client.y()), QPoint(filledWidth - 1, bottom - 1)),
                         startColor_);
        painter.fillRect(QRect(QPoint(filledWidth, client.y()), QPoint(right - 1, bottom - 1)),
                         bkColor_);
        return;
    }
    // Bands are laid out from x 0, which suits the client because rect() starts at the origin.
    float bandWidth = static_cast<float>(right) / static_cast<float>(steps);
    float rStep = static_cast<float>(dR) / static_cast<float>(steps);
    float gStep = static_cast<float>(dG) / static_cast<float>(steps);
    float bStep = static_cast<float>(dB) / static_cast<float>(steps);
    for (int i = 0; i < steps; ++i) {
        float fi = static_cast<float>(i);
        int left = static_cast<int>(fi * bandWidth);
        // This is the same product as the next band's left edge, so rounding leaves no gap between
        // neighbours. With 200 pixels and 127 bands, the first covers pixel 0 and the second
        // pixels 1 and 2. In a bar narrower than the number of bands, some have no width.
        int bandRight = static_cast<int>((fi + 1.0f) * bandWidth);
        // The last i is steps - 1, so the final band stops one step short of the end colour.
        QColor color(static_cast<int>(static_cast<float>(startColor_.red()) + fi * rStep),
                     static_cast<int>(static_cast<float>(startColor_.green()) + fi * gStep),
                     static_cast<int>(static_cast<float>(startColor_.blue()) + fi * bStep));
        // A band reaches one pixel below the client's bottom edge.
        painter.fillRect(QRect(left, client.y(), bandRight - left, bottom + 1 - client.y()), color);
        // The first band has already been drawn here, so the whole client is covered again.
        if (filledWidth == 0) {
            painter.fillRect(client, bkColor_);
            return;
        }
        // The comparison is strict: a band ending exactly at filledWidth does not stop the loop,
        // and one more is drawn. At full width no band passes the limit and the loop runs out.
        if (bandRight > filledWidth) {
            painter.fillRect(QRect(bandRight, client.y(), right - bandRight, client.height()),
                             bkColor_);
            return;
        }
    }
}

void CGradientProgressCtrl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect client = rect();
    if (pos_ < lower_ || pos_ > upper_) {
        painter.fillRect(client, palette().color(QPalette::Button));
        return;
    }
    const int filledWidth = FilledWidth(client.width());
    DrawGradient(painter, client, filledWidth);
    QFontMetrics metrics(font());
    // This must follow the gradient and precede the text. It matters when the lower end is above
    // 0, since the bar is then partly filled at its lowest position.
    if (pos_ == lower_) {
        // Clears the text area, as a line of spaces drawn on an opaque background.
        QString blank(46, QLatin1Char(' '));
        QSize extent(metrics.horizontalAdvance(blank), metrics.height());
        QRect area(QPoint(0, 0), extent);
        area.moveCenter(client.center());
        painter.fillRect(area, bkColor_);
    }
    const QString text = PercentText();
    if (!text.isEmpty()) {
        painter.setPen(textColor_);
        painter.drawText(client, Qt::AlignCenter | Qt::TextSingleLine, text);
    }
}

}  // namespace tarvo
