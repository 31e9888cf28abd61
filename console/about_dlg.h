// The About box the main window's menu opens.
#pragma once

#include <QDialog>

namespace tarvo {

class CAboutDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace tarvo
