// CHeaderGenDlg: the header generation dialog. The user picks a firmware file,
// one of five options, the address, the flash memory and the link, and runs
// the conversion; everything it reports goes into a report that only grows.
#pragma once

#include <QDialog>
#include <QString>

#include "guisupport/file_chooser.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace tarvo {

class CHeaderGenDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CHeaderGenDlg(QWidget* parent = nullptr);

    // Tests replace the File Open file dialog through this.
    void SetFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }

    // The report as the conversion wrote it ("\r\n" line ends).
    const QString& ReportText() const { return m_Report; }

  private slots:
    void OnOptionC();
    void OnOptionI();
    void OnOptionN();
    void OnOptionS();
    void OnOptionM();
    void OnSerial();
    void OnNand();
    void OnUsb();
    void OnUart();
    void OnFileOpen();
    void OnConvert();

  private:
    void BuildControls();
    // The common work of the five option radios; index 0-4 is -C, -I, -N, -S, -M.
    void OnOption(int index);
    // Reads the controls into the members (true) or writes the members into
    // the controls and scrolls the report to its last line (false).
    void UpdateData(bool saveAndValidate);
    void AppendReport(const QString& text);

    // Members bound to controls.
    QString filePath_;      // 1029
    QString m_Report;       // 1026
    QString addressText_;   // 1035
    QString step3Caption_;  // 1061
    // The option as the conversion takes it, and the offset shown in reports.
    QString option_ = QStringLiteral("-C");
    unsigned offset_ = 4096;

    FileChooser chooseFile_ = ChooseWithFileDialog;

    QLabel* pathLabel_ = nullptr;
    QPushButton* fileOpenButton_ = nullptr;
    QRadioButton* optionRadios_[5] = {};
    QGroupBox* step3Group_ = nullptr;
    QLineEdit* addressEdit_ = nullptr;
    QPushButton* convertButton_ = nullptr;
    QPlainTextEdit* reportEdit_ = nullptr;
    QRadioButton* m_SerialRadio = nullptr;
    QRadioButton* m_NandRadio = nullptr;
    QRadioButton* m_UsbRadio = nullptr;
    QRadioButton* m_UartRadio = nullptr;
    QPushButton* endButton_ = nullptr;
};

}  // namespace tarvo
