// "VOXA Data Generation": the voice data tool's dialog. The user lists mono
// wave files in storage order, chooses each file's bits per sample, the start
// address, the flash type, the port and the output name, and presses OK to run
// the voice data generation on a worker thread. The list's rows are the only
// store of the per-file data while the dialog is open; OK copies them into the
// settings record the dialog was given, from which the next opening rebuilds
// the list. The list, its buttons, the address and the radios are the shared
// list-dialog frame; control ids are the widgets' object names.
#pragma once

#include <QString>
#include <QStringList>

#include "guisupport/file_list_dialog.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTreeWidgetItem;

namespace tarvo {

class CGradientProgressCtrl;
struct VoiceRunSettings;

class CSelWavFiles : public FileListDialog {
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

    // settings is the tool's record for the program's run: the dialog rebuilds
    // its list from it, its radios and OK write it, and its runs read it. It
    // must outlive the dialog.
    explicit CSelWavFiles(VoiceRunSettings& settings, QWidget* parent = nullptr);

    // Adds one row per path by the add procedure; a file that cannot be read
    // ends the operation, a stereo file is refused and the next one is tried.
    void AddFiles(const QStringList& paths) override;

    // A run's notification: code 0 finished with value files, code 1 progress
    // value (0-100), code 2 the OK button (value 0 disables it).
    void OnRunNotify(int code, int value);

  public slots:
    void OnNBitCompChange();
    void OnFreqNBitSave();
    void OnOK();

  protected:
    void UpdateData(bool saveAndValidate) override;
    void OnFlashChosen(bool nand) override;
    void OnPortChosen(bool uart) override;

  private:
    void OnInitDialog();
    // Returns false when the file cannot be read (the operation stops).
    bool AddWaveFile(const QString& path);
    void ToggleNBit(QTreeWidgetItem* row);
    void OnDblclkList(QTreeWidgetItem* row, int column);
    void OnRunEnded(bool complete, const QString& message);

    VoiceRunSettings& settings_;

    // Members the data exchange binds to the controls.
    QString m_OutputFileName;
    bool m_TempFileClean = true;
    bool saveFreqNBit_ = false;

    CGradientProgressCtrl* m_Progress = nullptr;
    QLineEdit* outputFileNameEdit_ = nullptr;
    QCheckBox* tempFileCleanCheck_ = nullptr;
    QCheckBox* saveFreqNBitCheck_ = nullptr;
    QPushButton* nBitChangeButton_ = nullptr;
};

}  // namespace tarvo
