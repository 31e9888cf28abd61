// "Select Image Files": the image tool's dialog. The user lists bitmaps in
// storage order, chooses the flash start address, the flash type, the port,
// the preview time and the output name, and presses OK to run the conversion
// on a worker thread. The list, its buttons, the address and the radios are
// the shared list-dialog frame; control ids are the widgets' object names.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "guisupport/file_list_dialog.h"
#include "platform/expected.h"

class QCheckBox;
class QLineEdit;
class QProgressBar;

namespace tarvo {

class ImagePreviewArea;

class CSelImgFiles : public FileListDialog {
    Q_OBJECT

  public:
    // The list's columns, in their logical order.
    enum Column { kNameColumn = 0, kSizeColumn = 1, kDirColumn = 2, kColumnCount = 3 };

    explicit CSelImgFiles(QWidget* parent = nullptr);

    // Appends one row per readable path; the files that cannot be read are
    // named in one box and left out.
    void AddFiles(const QStringList& paths) override;

  public slots:
    void OnOK();

  protected:
    void UpdateData(bool saveAndValidate) override;

  private:
    void OnInitDialog();
    void SetControlsLocked(bool locked);
    void OnRunEnded(const Expected<std::string>& result);

    // Members in the order the run and the data exchange know them.
    QProgressBar* m_Progress = nullptr;
    ImagePreviewArea* m_Preview = nullptr;
    int m_TempFileClean = 1;
    QString m_DisplaySpeed = QStringLiteral("100");
    QString m_OutputFileName = QStringLiteral("Image.hdr");

    QLineEdit* displaySpeedEdit_ = nullptr;
    QLineEdit* outputFileNameEdit_ = nullptr;
    QCheckBox* tempFileCleanCheck_ = nullptr;
    std::vector<QWidget*> lockedDuringRun_;
};

}  // namespace tarvo
