// The dialog's preview area (control 1043): shows one picture at its top-left
// corner, scaled down only when it does not fit.
#pragma once

#include <QImage>
#include <QWidget>

namespace tarvo {

class ImagePreviewArea : public QWidget {
    Q_OBJECT

  public:
    explicit ImagePreviewArea(QWidget* parent = nullptr);

    void ShowPicture(const QImage& picture);
    void Clear();
    const QImage& picture() const { return picture_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage picture_;
};

}  // namespace tarvo
