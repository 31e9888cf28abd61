/*
 * Builds the image dialog and runs the conversion on a worker thread. OnOK copies the widgets'
 * state into a settings object that the worker owns, locks the controls and starts the run. The
 * worker never touches a widget directly: pictures, progress and the result are posted to the
 * dialog's thread as queued calls. The result is posted last and leads to OnRunEnded, which
 * unlocks the controls, and then either reports the outcome or completes a close that was asked
 * for during the run.
 */
#include "tools/image/sel_img_files.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <atomic>
#include <stop_token>

#include "guisupport/message_box.h"
#include "platform/file_io.h"
#include "tools/common/path_functions.h"
#include "tools/image/bitmap_decoder.h"
#include "tools/image/image_convert_run.h"
#include "tools/image/image_preview_area.h"

namespace tarvo {

namespace {

// The columns must stay in the order of CSelImgFiles::Column, because AddFiles fills them by
// position and OnOK reads the path back through kDirColumn.
FileListDialog::Frame ImageListFrame() {
    FileListDialog::Frame frame{"146", "Select Image Files", 546, 282, "1036", {}, {}};
    frame.columns = {
        {"Name", Qt::AlignLeft, 150}, {"Size", Qt::AlignRight, 70}, {"Dir", Qt::AlignLeft, 350}};
    // Names are case-sensitive here, so the bitmap filter names both cases;
    // "*" is every file ("*.*" would take only names with a dot).
    frame.files = {QStringLiteral("Select Image Files"),
                   {QStringLiteral("Image(*.bmp *.BMP)"), QStringLiteral("All File(*)")},
                   QStringLiteral("vxa"),
                   true};
    return frame;
}

// Gives the path in the byte encoding that the file system calls expect; QFile::decodeName is the
// way back for display.
std::string LocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The decoded pixels carry no alpha, so the top byte is set to opaque: 0xF80000 becomes
// 0xFFF80000. Each row is fetched through scanLine, which takes care of the image's own row
// stride.
QImage ToQImage(const DecodedBitmap& bitmap) {
    QImage image(bitmap.width, bitmap.height, QImage::Format_RGB32);
    for (int y = 0; y < bitmap.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < bitmap.width; ++x)
            line[x] = 0xFF000000u | bitmap.At(x, y);
    }
    return image;
}

// Hands the run's pictures to the preview area on the dialog's thread. Only
// posts, never waits for the dialog, so the dialog can always wait for the run.
class DialogPreview final : public ImagePreview {
  public:
    explicit DialogPreview(ImagePreviewArea* area) : area_(area) {}

    void ShowBitmap(const DecodedBitmap& bitmap) override { Show(ToQImage(bitmap)); }
    void RemoveBitmap() override { Show(QImage()); }
    void ShowConvertedImage(const DecodedBitmap& picture) override { Show(ToQImage(picture)); }
    void ClearConvertedImage() override { Show(QImage()); }

  private:
    // A null picture stands for "clear the area", which lets one function serve all four
    // overrides.
    void Show(QImage picture) {
        // The lambda takes a copy of the pointer rather than this, because the DialogPreview lives
        // on the worker's stack and may be gone by the time the queued call runs. The picture is
        // held by value for the same reason.
        ImagePreviewArea* area = area_;
        QMetaObject::invokeMethod(
            area,
            [area, picture] {
                if (picture.isNull())
                    area->Clear();
                else
                    area->ShowPicture(picture);
            },
            Qt::QueuedConnection);
    }

    ImagePreviewArea* area_;
};

}  // namespace

CSelImgFiles::CSelImgFiles(QWidget* parent) : FileListDialog(ImageListFrame(), parent) {
    m_Progress = Place(new QProgressBar(this), "1037", 7, 253, 439, 7);
    m_Preview = Place(new ImagePreviewArea(this), "1043", 452, 128, 87, 147);

    tempFileCleanCheck_ =
        Place(new QCheckBox(QStringLiteral("Temp file clean"), this), "1039", 7, 267, 70, 10);
    Place(new QLabel(QStringLiteral("Display speed:"), this), nullptr, 76, 269, 54, 8);
    displaySpeedEdit_ = Place(new QLineEdit(this), "1028", 130, 267, 51, 12);
    // The pattern takes digits only but also matches an empty text, so the run can receive an
    // empty display speed.
    displaySpeedEdit_->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9]*"), displaySpeedEdit_));
    Place(new QLabel(QStringLiteral("Output file name:"), this), nullptr, 196, 269, 62, 8);
    outputFileNameEdit_ = Place(new QLineEdit(this), "1035", 260, 267, 125, 12);

    connect(m_OkButton, &QPushButton::clicked, this, &CSelImgFiles::OnOK);

    // The OK button is not added here; OnOK and OnRunEnded switch it separately. Cancel must stay
    // usable during a run, since it is the way to stop one.
    lockedDuringRun_ = ListControls();
    lockedDuringRun_.insert(lockedDuringRun_.end(),
                            {displaySpeedEdit_, outputFileNameEdit_, tempFileCleanCheck_});
    // Comes last because it writes the default values into the widgets created above.
    OnInitDialog();
}

void CSelImgFiles::OnInitDialog() {
    m_Progress->setRange(0, 100);
    m_Progress->setValue(0);
    m_Progress->setTextVisible(false);
    UpdateData(false);
}

// With true the widgets' contents go into the members, with false the members go into the widgets.
// The base class moves its own fields first in both directions, so OnOK can rely on one call to
// bring everything up to date.
void CSelImgFiles::UpdateData(bool saveAndValidate) {
    FileListDialog::UpdateData(saveAndValidate);
    if (saveAndValidate) {
        m_DisplaySpeed = displaySpeedEdit_->text();
        m_OutputFileName = outputFileNameEdit_->text();
        m_TempFileClean = tempFileCleanCheck_->isChecked() ? 1 : 0;
    } else {
        displaySpeedEdit_->setText(m_DisplaySpeed);
        outputFileNameEdit_->setText(m_OutputFileName);
        tempFileCleanCheck_->setChecked(m_TempFileClean != 0);
    }
}

void CSelImgFiles::AddFiles(const QStringList& paths) {
    QStringList unreadable;
    for (const QString& path : paths) {
        // Only a regular file is taken: a named pipe would block the open.
        const std::string local = LocalPath(path);
        auto file = OpenForReading(local);
        // A failed open is turned into a failed size, so one check below covers both errors.
        auto size = file ? FileSizeOf(file->get(), local) : Expected<std::uint64_t>(file.error());
        if (!size) {
            unreadable << QFile::decodeName(QByteArray::fromStdString(size.error().message));
            continue;
        }
        // The size is the one read now and is for display; the run gets only the path. A path that
        // is listed twice gets two rows.
        AppendRow(
            {QString::fromStdString(GetFileNameOf(local, true)), QString::number(*size), path});
    }
    if (!unreadable.isEmpty())
        PlainBox(this, QStringLiteral("These files cannot be read and were not added:\n") +
                           unreadable.join(QLatin1Char('\n')));
}

void CSelImgFiles::SetControlsLocked(bool locked) {
    for (QWidget* widget : lockedDuringRun_)
        widget->setEnabled(!locked);
}

void CSelImgFiles::OnOK() {
    if (IsRunning())
        return;
    // Must come before the settings are filled, which read the members and not the edit fields.
    UpdateData(true);
    ImageConvertSettings settings;
    // The row order becomes the order of the bitmaps in the run.
    for (int row = 0; row < RowCount(); ++row)
        settings.bitmapPaths.push_back(LocalPath(Cell(row, kDirColumn)));
    settings.addressText = m_Address.toStdString();
    settings.displaySpeedText = m_DisplaySpeed.toStdString();
    settings.tempFileClean = m_TempFileClean != 0;
    settings.outputFileName = LocalPath(m_OutputFileName);
    settings.nand = m_NandRadio->isChecked();
    settings.uart = m_UartRadio->isChecked();

    m_OkButton->setEnabled(false);
    SetControlsLocked(true);
    StartRun([this, preview = m_Preview, progress = m_Progress,
              settings = std::move(settings)](std::stop_token stop) {
        std::atomic<bool> stopRequested{false};
        // Translates the stop token into the plain flag that the conversion polls. If a stop was
        // requested before this line, the callback runs at once. The flag is declared first so
        // that it outlives the callback that writes to it.
        std::stop_callback onStop(stop, [&stopRequested] { stopRequested = true; });
        DialogPreview dialogPreview(preview);
        // The hooks point at locals of this lambda, which is fine because they are used only while
        // ImageConvertThread runs.
        ImageConvertHooks hooks;
        hooks.preview = &dialogPreview;
        hooks.stopRequested = &stopRequested;
        hooks.setProgress = [progress](int position) {
            QMetaObject::invokeMethod(
                progress, [progress, position] { progress->setValue(position); },
                Qt::QueuedConnection);
        };
        // A note of the run goes below the finish message.
        std::string notes;
        hooks.warn = [&notes](const std::string& text) { notes += "\n\n" + text; };
        Expected<std::string> result = ImageConvertThread(settings, DecodeBitmapFile, hooks);
        // Notes are added to a successful result only; a failure keeps its own message alone.
        if (result)
            result = *result + notes;
        // Posted after the pictures and progress values from the same thread, so those are
        // delivered before the run is declared over.
        QMetaObject::invokeMethod(
            this, [this, result] { OnRunEnded(result); }, Qt::QueuedConnection);
    });
}

void CSelImgFiles::OnRunEnded(const Expected<std::string>& result) {
    // The return value tells whether the user asked to close while the run was going.
    const bool closing = FinishRun();
    SetControlsLocked(false);
    m_OkButton->setEnabled(true);
    const bool complete = result.has_value();
    const QString message =
        QString::fromStdString(complete ? result.value() : result.error().message);
    // A closing dialog shows no box, whatever the outcome, but listeners still get the signal
    // before it goes away.
    if (closing) {
        emit RunEnded(complete, message);
        CloseDialog();
        return;
    }
    if (complete)
        m_Progress->setValue(100);
    PlainBox(this, message);
    // Sent after the box, so a listener finds the message already shown and the controls unlocked.
    emit RunEnded(complete, message);
}

}  // namespace tarvo
