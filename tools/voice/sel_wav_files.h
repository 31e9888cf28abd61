// "VOXA Data Generation": the voice data tool's dialog. The user lists mono
// wave files in storage order, chooses each file's bits per sample, the start
// address, the flash type, the port and the output name, and presses OK to run
// the voice data generation on a worker thread. The list's rows are the only
// store of the per-file data while the dialog is open; OK copies them into
// g_VoiceRunSettings, from which the next opening rebuilds the list. Control
// ids are the widgets' object names.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <thread>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarvo {

class CGradientProgressCtrl;

class CSelWavFiles : public QDialog {
    Q_OBJECT

  public:
    // The list's columns, in their logical order.
    enum Column {
        kNameColumn = 0,
        kFreqColumn = 1,
        kNBitColumn = 2,
        kSizeColumn = 3,
        kDirColumn = 4,
        kColumnCount = 5
    };

    explicit CSelWavFiles(QWidget* parent = nullptr);
    ~CSelWavFiles() override;

    // Adds one row per path by the add procedure; a file that cannot be read
    // ends the operation, a stereo file is refused and the next one is tried.
    void AddFiles(const QStringList& paths);
    bool IsRunning() const { return m_RunThread.joinable(); }

    // A run's notification: code 0 finished with value files, code 1 progress
    // value (0-100), code 2 the OK button (value 0 disables it).
    void OnRunNotify(int code, int value);

  signals:
    // After a run's thread has ended and its failure (if any) was shown.
    void RunEnded(bool complete);

  public slots:
    void OnAddFiles();
    void OnDelete();
    void OnMoveUp();
    void OnMoveDown();
    void OnNBitCompChange();
    void OnFreqNBitSave();
    void OnOK();
    void OnSerial();
    void OnNand();
    void OnUsb();
    void OnUart();
    // Cancel, Esc and the close box: while a run is active it is asked to stop
    // after the current file and the dialog closes when it has ended.
    void reject() override;

  protected:
    // The open-file dialog of AddFiles; returns the chosen paths in order.
    virtual QStringList ChooseFiles();

  private:
    void OnInitDialog();
    void UpdateData(bool saveAndValidate);
    // Returns false when the file cannot be read (the operation stops).
    bool AddWaveFile(const QString& path);
    void SetCell(QTreeWidgetItem* row, int column, const QString& text);
    void ToggleNBit(QTreeWidgetItem* row);
    void OnDblclkList(QTreeWidgetItem* row, int column);
    std::vector<int> SelectedRows() const;
    void SwapRows(int first, int second);
    void MarkRow(int row, bool selected);
    void OnRunEnded(bool complete, const QString& message);

    // Members the data exchange binds to the controls.
    QString m_Address = "0";
    QString m_OutputFileName;
    bool m_TempFileClean = true;
    bool m_SaveFreqNBit = false;

    QTreeWidget* m_WaveList = nullptr;
    CGradientProgressCtrl* m_Progress = nullptr;
    QLineEdit* m_AddressEdit = nullptr;
    QLineEdit* m_OutputFileNameEdit = nullptr;
    QCheckBox* m_TempFileCleanCheck = nullptr;
    QCheckBox* m_SaveFreqNBitCheck = nullptr;
    QPushButton* m_OkButton = nullptr;
    QPushButton* m_NBitChangeButton = nullptr;
    QRadioButton* m_SerialRadio = nullptr;
    QRadioButton* m_NandRadio = nullptr;
    QRadioButton* m_UsbRadio = nullptr;
    QRadioButton* m_UartRadio = nullptr;

    std::jthread m_RunThread;
    bool m_CloseWhenRunEnds = false;
};

}  // namespace tarvo
