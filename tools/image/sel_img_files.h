// "Select Image Files": the image tool's dialog. The user lists bitmaps in
// storage order, chooses the flash start address, the flash type, the port,
// the preview time and the output name, and presses OK to run the conversion
// on a worker thread. Control ids are the widgets' object names.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <atomic>
#include <thread>

#include "platform/expected.h"

class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace tarvo {

class ImagePreviewArea;

class CSelImgFiles : public QDialog {
    Q_OBJECT

  public:
    explicit CSelImgFiles(QWidget* parent = nullptr);
    ~CSelImgFiles() override;

    // Appends one row per path (the AddFiles button asks the user for them).
    void AddFiles(const QStringList& paths);
    bool IsRunning() const { return m_RunThread.joinable(); }

  signals:
    // After a run has ended and its message was shown.
    void RunEnded(bool complete, const QString& message);

  public slots:
    void OnAddFiles();
    void OnDelete();
    void OnMoveUp();
    void OnMoveDown();
    void OnOK();
    void OnSerial();
    void OnNand();
    void OnUsb();
    void OnUart();
    // Cancel and the close box: while a run is active the run is asked to
    // stop and the dialog closes when it has ended.
    void reject() override;

  protected:
    // The file dialog of AddFiles; returns the chosen paths.
    virtual QStringList ChooseFiles();
    // The run's final message box.
    virtual void ShowMessage(const QString& text);

  private:
    void OnInitDialog();
    void UpdateData(bool saveAndValidate);
    void SetControlsLocked(bool locked);
    void SwapRows(int first, int second);
    void MarkRow(int row, bool selected);
    void OnRunEnded(const Expected<std::string>& result);

    // Members in the order the run and the data exchange know them.
    QTreeWidget* m_ImageList = nullptr;
    QProgressBar* m_Progress = nullptr;
    QString m_Address = "0";
    QPushButton* m_OkButton = nullptr;
    ImagePreviewArea* m_Preview = nullptr;
    int m_TempFileClean = 1;
    QString m_DisplaySpeed = "100";
    QRadioButton* m_SerialRadio = nullptr;
    QRadioButton* m_NandRadio = nullptr;
    QRadioButton* m_UsbRadio = nullptr;
    QRadioButton* m_UartRadio = nullptr;
    QString m_OutputFileName = "Image.hdr";

    QLineEdit* m_AddressEdit = nullptr;
    QLineEdit* m_DisplaySpeedEdit = nullptr;
    QLineEdit* m_OutputFileNameEdit = nullptr;
    QCheckBox* m_TempFileCleanCheck = nullptr;
    QPushButton* m_CancelButton = nullptr;
    QList<QWidget*> m_LockedDuringRun;

    std::thread m_RunThread;
    std::atomic<bool> m_StopRequested{false};
    bool m_CloseWhenRunEnds = false;
};

}  // namespace tarvo
