#include "tools/image/sel_img_files.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTreeWidget>
#include <algorithm>

#include "platform/file_io.h"
#include "tools/common/path_functions.h"
#include "tools/image/bitmap_decoder.h"
#include "tools/image/image_convert_run.h"
#include "tools/image/image_preview_area.h"

namespace tarvo {

namespace {

enum Column { kNameColumn = 0, kSizeColumn = 1, kDirColumn = 2, kColumnCount = 3 };

// Dialog units of the 8-point dialog font to pixels (base units 6 x 13).
QRect Du(int x, int y, int width, int height) {
    auto horizontal = [](int du) { return du * 6 / 4; };
    auto vertical = [](int du) { return du * 13 / 8; };
    return QRect(horizontal(x), vertical(y), horizontal(width), vertical(height));
}

template <typename Widget>
Widget* Place(Widget* widget, const char* id, const QRect& rect) {
    if (id)
        widget->setObjectName(id);
    widget->setGeometry(rect);
    return widget;
}

std::string LocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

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
    explicit DialogPreview(ImagePreviewArea* area) : m_Area(area) {}

    void ShowBitmap(const DecodedBitmap& bitmap) override { Show(ToQImage(bitmap)); }
    void RemoveBitmap() override { Show(QImage()); }
    void ShowConvertedImage(const DecodedBitmap& picture) override { Show(ToQImage(picture)); }
    void ClearConvertedImage() override { Show(QImage()); }

  private:
    void Show(QImage picture) {
        ImagePreviewArea* area = m_Area;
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

    ImagePreviewArea* m_Area;
};

}  // namespace

CSelImgFiles::CSelImgFiles(QWidget* parent) : QDialog(parent) {
    setObjectName("146");
    setWindowTitle("Select Image Files");
    setFixedSize(Du(0, 0, 546, 282).size());
    // The layout is measured in units of an 8-point dialog font (11 pixels).
    QFont dialogFont = font();
    dialogFont.setPixelSize(11);
    setFont(dialogFont);

    Place(new QLabel("Source Wave Files:", this), nullptr, Du(7, 14, 80, 8));
    Place(new QLabel("Address", this), nullptr, Du(101, 1, 33, 8));
    Place(new QLabel("0x", this), nullptr, Du(91, 12, 9, 8));
    m_AddressEdit = Place(new QLineEdit(this), "1026", Du(101, 10, 33, 12));
    connect(m_AddressEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
        // The address edit takes upper-case letters, as typed hexadecimal reads best.
        const int cursor = m_AddressEdit->cursorPosition();
        m_AddressEdit->setText(text.toUpper());
        m_AddressEdit->setCursorPosition(cursor);
    });

    auto* addFiles = Place(new QPushButton("AddFiles", this), "1024", Du(146, 10, 40, 12));
    auto* deleteButton = Place(new QPushButton("Delete", this), "1017", Du(198, 10, 40, 12));
    auto* moveUp = Place(new QPushButton("MoveUp", this), "1021", Du(250, 10, 40, 12));
    auto* moveDown = Place(new QPushButton("MoveDown", this), "1022", Du(302, 10, 40, 12));
    m_OkButton = Place(new QPushButton("OK", this), "1", Du(354, 10, 40, 12));
    m_OkButton->setDefault(true);
    m_CancelButton = Place(new QPushButton("Cancel", this), "2", Du(406, 10, 40, 12));
    m_CancelButton->setAutoDefault(false);

    m_ImageList = Place(new QTreeWidget(this), "1036", Du(7, 26, 439, 221));
    m_Progress = Place(new QProgressBar(this), "1037", Du(7, 253, 439, 7));

    m_TempFileCleanCheck =
        Place(new QCheckBox("Temp file clean", this), "1039", Du(7, 267, 70, 10));
    Place(new QLabel("Display speed:", this), nullptr, Du(76, 269, 54, 8));
    m_DisplaySpeedEdit = Place(new QLineEdit(this), "1028", Du(130, 267, 51, 12));
    m_DisplaySpeedEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9]*"), m_DisplaySpeedEdit));
    Place(new QLabel("Output file name:", this), nullptr, Du(196, 269, 62, 8));
    m_OutputFileNameEdit = Place(new QLineEdit(this), "1035", Du(260, 267, 125, 12));

    auto* flashGroup = Place(new QGroupBox("Flash Select", this), nullptr, Du(452, 26, 54, 40));
    m_SerialRadio = Place(new QRadioButton("Serial", flashGroup), "1053", Du(6, 11, 44, 10));
    m_NandRadio = Place(new QRadioButton("NAND", flashGroup), "1038", Du(6, 25, 44, 10));
    auto* portGroup = Place(new QGroupBox("Port Select", this), nullptr, Du(452, 72, 54, 40));
    m_UsbRadio = Place(new QRadioButton("USB", portGroup), "1056", Du(6, 11, 44, 10));
    m_UartRadio = Place(new QRadioButton("UART", portGroup), "1055", Du(6, 25, 44, 10));
    m_Preview = Place(new ImagePreviewArea(this), "1043", Du(452, 118, 87, 157));

    connect(addFiles, &QPushButton::clicked, this, &CSelImgFiles::OnAddFiles);
    connect(deleteButton, &QPushButton::clicked, this, &CSelImgFiles::OnDelete);
    connect(moveUp, &QPushButton::clicked, this, &CSelImgFiles::OnMoveUp);
    connect(moveDown, &QPushButton::clicked, this, &CSelImgFiles::OnMoveDown);
    connect(m_OkButton, &QPushButton::clicked, this, &CSelImgFiles::OnOK);
    connect(m_CancelButton, &QPushButton::clicked, this, &CSelImgFiles::reject);
    connect(m_SerialRadio, &QRadioButton::clicked, this, &CSelImgFiles::OnSerial);
    connect(m_NandRadio, &QRadioButton::clicked, this, &CSelImgFiles::OnNand);
    connect(m_UsbRadio, &QRadioButton::clicked, this, &CSelImgFiles::OnUsb);
    connect(m_UartRadio, &QRadioButton::clicked, this, &CSelImgFiles::OnUart);

    m_LockedDuringRun = {m_ImageList,
                         addFiles,
                         deleteButton,
                         moveUp,
                         moveDown,
                         m_AddressEdit,
                         m_DisplaySpeedEdit,
                         m_OutputFileNameEdit,
                         m_TempFileCleanCheck,
                         flashGroup,
                         portGroup};
    OnInitDialog();
}

CSelImgFiles::~CSelImgFiles() {
    // The run only posts to the dialog, so it can be waited for here; posts
    // that arrive after this are dropped with the dialog.
    if (m_RunThread.joinable()) {
        m_StopRequested = true;
        m_RunThread.join();
    }
}

void CSelImgFiles::OnInitDialog() {
    m_ImageList->setRootIsDecorated(false);
    m_ImageList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_ImageList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_ImageList->setAllColumnsShowFocus(true);
    m_ImageList->setColumnCount(kColumnCount);
    m_ImageList->setHeaderLabels({"Name", "Size", "Dir"});
    m_ImageList->headerItem()->setTextAlignment(kSizeColumn, Qt::AlignRight | Qt::AlignVCenter);
    m_ImageList->header()->setSectionsMovable(true);
    m_ImageList->header()->setStretchLastSection(false);
    m_ImageList->setColumnWidth(kNameColumn, 150);
    m_ImageList->setColumnWidth(kSizeColumn, 70);
    m_ImageList->setColumnWidth(kDirColumn, 350);

    m_Progress->setRange(0, 100);
    m_Progress->setValue(0);
    m_Progress->setTextVisible(false);

    m_SerialRadio->setChecked(true);
    m_UsbRadio->setChecked(true);
    UpdateData(false);
}

void CSelImgFiles::UpdateData(bool saveAndValidate) {
    if (saveAndValidate) {
        m_Address = m_AddressEdit->text();
        m_DisplaySpeed = m_DisplaySpeedEdit->text();
        m_OutputFileName = m_OutputFileNameEdit->text();
        m_TempFileClean = m_TempFileCleanCheck->isChecked() ? 1 : 0;
    } else {
        m_AddressEdit->setText(m_Address);
        m_DisplaySpeedEdit->setText(m_DisplaySpeed);
        m_OutputFileNameEdit->setText(m_OutputFileName);
        m_TempFileCleanCheck->setChecked(m_TempFileClean != 0);
    }
}

QStringList CSelImgFiles::ChooseFiles() {
    return QFileDialog::getOpenFileNames(this, "Select Image Files", QString(),
                                         "Image(*.bmp);;All File(*.*)");
}

void CSelImgFiles::ShowMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, this);
    box.exec();
}

void CSelImgFiles::OnAddFiles() {
    UpdateData(true);
    const QStringList paths = ChooseFiles();
    if (paths.isEmpty())
        return;
    AddFiles(paths);
    UpdateData(false);
}

void CSelImgFiles::AddFiles(const QStringList& paths) {
    QStringList unreadable;
    for (const QString& path : paths) {
        // Only a regular file is taken: a named pipe would block the open.
        const std::string local = LocalPath(path);
        auto file = OpenForReading(local);
        auto size = file ? FileSizeOf(file->get(), local) : Expected<std::uint64_t>(file.error());
        if (!size) {
            unreadable << QFile::decodeName(QByteArray::fromStdString(size.error().message));
            continue;
        }
        auto* row = new QTreeWidgetItem(m_ImageList);
        row->setText(kNameColumn, QString::fromStdString(GetFileNameOf(local, true)));
        row->setText(kSizeColumn, QString::number(*size));
        row->setText(kDirColumn, path);
        row->setTextAlignment(kSizeColumn, Qt::AlignRight | Qt::AlignVCenter);
        row->setToolTip(kDirColumn, path);
    }
    if (!unreadable.isEmpty())
        ShowMessage("These files cannot be read and were not added:\n" + unreadable.join("\n"));
}

void CSelImgFiles::OnDelete() {
    std::vector<int> rows;
    for (QTreeWidgetItem* item : m_ImageList->selectedItems())
        rows.push_back(m_ImageList->indexOfTopLevelItem(item));
    std::sort(rows.rbegin(), rows.rend());
    for (int row : rows)
        delete m_ImageList->takeTopLevelItem(row);
}

void CSelImgFiles::SwapRows(int first, int second) {
    QTreeWidgetItem* a = m_ImageList->topLevelItem(first);
    QTreeWidgetItem* b = m_ImageList->topLevelItem(second);
    for (int column = 0; column < kColumnCount; ++column) {
        const QString text = a->text(column);
        a->setText(column, b->text(column));
        b->setText(column, text);
        const QString tip = a->toolTip(column);
        a->setToolTip(column, b->toolTip(column));
        b->setToolTip(column, tip);
    }
}

void CSelImgFiles::MarkRow(int row, bool selected) {
    QTreeWidgetItem* item = m_ImageList->topLevelItem(row);
    item->setSelected(selected);
    if (selected)
        m_ImageList->selectionModel()->setCurrentIndex(m_ImageList->indexFromItem(item),
                                                       QItemSelectionModel::NoUpdate);
}

void CSelImgFiles::OnMoveUp() {
    std::vector<int> rows;
    for (QTreeWidgetItem* item : m_ImageList->selectedItems())
        rows.push_back(m_ImageList->indexOfTopLevelItem(item));
    std::sort(rows.begin(), rows.end());
    for (int row : rows) {
        if (row == 0)
            break;  // the top row and the selected rows after it stay
        SwapRows(row - 1, row);
        MarkRow(row, false);
        MarkRow(row - 1, true);
    }
    m_ImageList->setFocus();
}

void CSelImgFiles::OnMoveDown() {
    std::vector<int> rows;
    for (QTreeWidgetItem* item : m_ImageList->selectedItems())
        rows.push_back(m_ImageList->indexOfTopLevelItem(item));
    std::sort(rows.rbegin(), rows.rend());
    for (int row : rows) {
        if (row + 1 >= m_ImageList->topLevelItemCount())
            break;  // the bottom row and the selected rows before it stay
        SwapRows(row, row + 1);
        MarkRow(row, false);
        MarkRow(row + 1, true);
    }
    m_ImageList->setFocus();
}

void CSelImgFiles::OnSerial() {
    m_SerialRadio->setChecked(true);
    m_NandRadio->setChecked(false);
}

void CSelImgFiles::OnNand() {
    m_NandRadio->setChecked(true);
    m_SerialRadio->setChecked(false);
}

void CSelImgFiles::OnUsb() {
    m_UsbRadio->setChecked(true);
    m_UartRadio->setChecked(false);
}

void CSelImgFiles::OnUart() {
    m_UartRadio->setChecked(true);
    m_UsbRadio->setChecked(false);
}

void CSelImgFiles::SetControlsLocked(bool locked) {
    for (QWidget* widget : m_LockedDuringRun)
        widget->setEnabled(!locked);
}

void CSelImgFiles::OnOK() {
    if (IsRunning())
        return;
    UpdateData(true);
    ImageConvertSettings settings;
    for (int row = 0; row < m_ImageList->topLevelItemCount(); ++row)
        settings.bitmapPaths.push_back(LocalPath(m_ImageList->topLevelItem(row)->text(kDirColumn)));
    settings.addressText = m_Address.toStdString();
    settings.displaySpeedText = m_DisplaySpeed.toStdString();
    settings.tempFileClean = m_TempFileClean != 0;
    settings.outputFileName = LocalPath(m_OutputFileName);
    settings.nand = m_NandRadio->isChecked();
    settings.uart = m_UartRadio->isChecked();

    m_OkButton->setEnabled(false);
    SetControlsLocked(true);
    m_StopRequested = false;
    m_RunThread = std::thread([this, settings = std::move(settings)] {
        DialogPreview preview(m_Preview);
        QProgressBar* progress = m_Progress;
        ImageConvertHooks hooks;
        hooks.preview = &preview;
        hooks.stopRequested = &m_StopRequested;
        hooks.setProgress = [progress](int position) {
            QMetaObject::invokeMethod(
                progress, [progress, position] { progress->setValue(position); },
                Qt::QueuedConnection);
        };
        // A note of the run goes below the finish message.
        std::string notes;
        hooks.warn = [&notes](const std::string& text) { notes += "\n\n" + text; };
        Expected<std::string> result = ImageConvertThread(settings, DecodeBitmapFile, hooks);
        if (result)
            result = *result + notes;
        QMetaObject::invokeMethod(
            this, [this, result] { OnRunEnded(result); }, Qt::QueuedConnection);
    });
}

void CSelImgFiles::OnRunEnded(const Expected<std::string>& result) {
    if (m_RunThread.joinable())
        m_RunThread.join();
    SetControlsLocked(false);
    m_OkButton->setEnabled(true);
    const bool complete = result.has_value();
    const QString message =
        QString::fromStdString(complete ? result.value() : result.error().message);
    if (m_CloseWhenRunEnds) {
        m_CloseWhenRunEnds = false;
        emit RunEnded(complete, message);
        QDialog::reject();
        return;
    }
    if (complete)
        m_Progress->setValue(100);
    ShowMessage(message);
    emit RunEnded(complete, message);
}

void CSelImgFiles::reject() {
    if (IsRunning()) {
        m_StopRequested = true;
        m_CloseWhenRunEnds = true;
        return;
    }
    QDialog::reject();
}

}  // namespace tarvo
