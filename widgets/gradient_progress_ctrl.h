// A progress bar that paints its filled part as bands of a colour gradient,
// with an optional centred percentage text. It keeps its own range and
// position. Qt paints a widget off-screen and shows the finished frame, so
// the bar never shows half drawn.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <cstdint>

namespace tarvo {

// A colour given as 0x00BBGGRR (the form the device tools' settings use).
QColor ColorFromColorRef(std::uint32_t colorRef);

class CGradientProgressCtrl : public QWidget {
    Q_OBJECT

  public:
    explicit CGradientProgressCtrl(QWidget* parent = nullptr);

    // Stores both ends and moves the position to lower.
    void SetRange(int lower, int upper);
    void GetRange(int& lower, int& upper) const;
    void SetPos(int position);
    int GetPos() const { return pos_; }

    void SetStartColor(const QColor& color);
    void SetEndColor(const QColor& color);
    void SetTextColor(const QColor& color);
    // Colour of the part beyond the filled width.
    void SetBkColor(const QColor& color);
    void ShowPercent(bool show = true);
    // Appended to the percentage as " : " and the text; empty for none.
    void SetSuffixText(const QString& text);

    QColor GetStartColor() const { return startColor_; }
    QColor GetEndColor() const { return endColor_; }
    QColor GetTextColor() const { return textColor_; }
    QColor GetBkColor() const { return bkColor_; }
    bool IsPercentShown() const { return showPercent_; }
    QString GetSuffixText() const { return suffix_; }

    // The text drawn over the bar ("42%", "42% : voice1.WAV"), empty when the
    // percentage is off.
    QString PercentText() const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // Width of the filled part for the client width.
    int FilledWidth(int clientWidth) const;
    void DrawGradient(QPainter& painter, const QRect& client, int filledWidth) const;

    QString suffix_;
    int lower_ = 0;
    int upper_ = 100;
    int pos_ = 0;
    QColor startColor_{0, 0, 128};
    QColor endColor_{0, 0, 255};
    QColor bkColor_;
    QColor textColor_{255, 255, 255};
    bool showPercent_ = false;
};

}  // namespace tarvo
