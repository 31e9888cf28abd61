#include "tools/voice/sel_wav_files.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <algorithm>

#include "guisupport/dialog_units.h"
#include "guisupport/message_box.h"
#include "tools/voice/voice_data_run.h"
#include "tools/voice/voice_run_settings.h"
#include "tools/voice/wave_reader.h"
#include "widgets/gradient_progress_ctrl.h"

namespace tarvo {

namespace {

struct ColumnFormat {
    const char* heading;
    Qt::Alignment alignment;
    int width;  // pixels
};

constexpr ColumnFormat kColumns[CSelWavFiles::kColumnCount] = {
    {"Name", Qt::AlignLeft, 200}, {"Freq", Qt::AlignRight, 50}, {"N bit Comp", Qt::AlignRight, 70},
    {"Size", Qt::AlignRight, 70}, {"Dir", Qt::AlignLeft, 300},
};

template <typename Widget>
Widget* Place(Widget* widget, const char* id, int x, int y, int width, int height) {
    if (id)
        widget->setObjectName(id);
    const PixelRect r = DialogUnitsToPixels(x, y, width, height);
    widget->setGeometry(r.x, r.y, r.width, r.height);
    return widget;
}

std::string LocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString DisplayPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// Hands the run's notifications to the dialog's thread. Only posts, never
// waits for the dialog, so the dialog can always wait for the run.
class DialogNotifier final : public VoiceRunObserver {
  public:
    explicit DialogNotifier(CSelWavFiles* dialog) : m_Dialog(dialog) {}

    void OnVoiceRunOkButton(bool enabled) override { Post(2, enabled ? 1 : 0); }
    void OnVoiceRunProgress(int percent) override { Post(1, percent); }
    void OnVoiceRunFinished(int fileCount) override { Post(0, fileCount); }

  private:
    void Post(int code, int value) {
        CSelWavFiles* dialog = m_Dialog;
        QMetaObject::invokeMethod(
            dialog, [dialog, code, value] { dialog->OnRunNotify(code, value); },
            Qt::QueuedConnection);
    }

    CSelWavFiles* m_Dialog;
};

}  // namespace

CSelWavFiles::CSelWavFiles(QWidget* parent) : QDialog(parent) {
    setObjectName("132");
    setWindowTitle("VOXA Data Generation");
    const PixelRect frame = DialogUnitsToPixels(0, 0, 514, 288);
    setFixedSize(frame.width, frame.height);
    // The layout is measured in units of an 8-point dialog font (11 pixels).
    QFont dialogFont = font();
    dialogFont.setPixelSize(11);
    setFont(dialogFont);

    Place(new QLabel("Source Wave Files:", this), nullptr, 7, 10, 62, 8);
    Place(new QLabel("Address", this), nullptr, 101, 0, 27, 8);
    Place(new QLabel("0x", this), nullptr, 91, 10, 9, 8)->setAlignment(Qt::AlignRight);
    m_AddressEdit = Place(new QLineEdit(this), "1026", 101, 8, 33, 12);
    connect(m_AddressEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
        // The address edit takes upper-case letters, as typed hexadecimal reads best.
        const int cursor = m_AddressEdit->cursorPosition();
        m_AddressEdit->setText(text.toUpper());
        m_AddressEdit->setCursorPosition(cursor);
    });

    auto* addFiles = Place(new QPushButton("AddFiles", this), "1024", 146, 7, 40, 12);
    auto* deleteButton = Place(new QPushButton("Delete", this), "1017", 198, 7, 40, 12);
    auto* moveUp = Place(new QPushButton("MoveUp", this), "1021", 250, 7, 40, 12);
    auto* moveDown = Place(new QPushButton("MoveDown", this), "1022", 302, 7, 40, 12);
    m_OkButton = Place(new QPushButton("OK", this), "1", 354, 7, 40, 12);
    m_OkButton->setDefault(true);
    auto* cancel = Place(new QPushButton("Cancel", this), "2", 406, 7, 40, 12);
    cancel->setAutoDefault(false);

    m_WaveList = Place(new QTreeWidget(this), "1020", 7, 26, 439, 221);

    // The group boxes only frame the radios; the dialog sets the radios'
    // checks itself, so they are not grouped automatically.
    Place(new QGroupBox("Flash Select", this), nullptr, 452, 26, 54, 40);
    m_SerialRadio = Place(new QRadioButton("Serial", this), "1053", 460, 39, 33, 10);
    m_NandRadio = Place(new QRadioButton("NAND", this), "1038", 460, 52, 35, 10);
    Place(new QGroupBox("Port Select", this), nullptr, 452, 82, 54, 40);
    m_UsbRadio = Place(new QRadioButton("USB", this), "1056", 460, 95, 29, 10);
    m_UartRadio = Place(new QRadioButton("UART", this), "1055", 460, 108, 34, 10);
    for (QRadioButton* radio : {m_SerialRadio, m_NandRadio, m_UsbRadio, m_UartRadio}) {
        radio->setAutoExclusive(false);
        radio->raise();
    }

    m_Progress = Place(new CGradientProgressCtrl(this), "1014", 7, 251, 439, 13);
    m_TempFileCleanCheck = Place(new QCheckBox("Temp file clean", this), "1039", 7, 272, 63, 10);
    Place(new QLabel("Output file name:", this), nullptr, 80, 273, 57, 8);
    m_OutputFileNameEdit = Place(new QLineEdit(this), "1035", 138, 271, 125, 12);
    m_SaveFreqNBitCheck =
        Place(new QCheckBox("Freq, N bit Comp save", this), "1040", 273, 272, 87, 10);
    m_NBitChangeButton =
        Place(new QPushButton("N bit Comp change", this), "1052", 372, 270, 74, 14);
    m_NBitChangeButton->setAutoDefault(false);

    connect(addFiles, &QPushButton::clicked, this, &CSelWavFiles::OnAddFiles);
    connect(deleteButton, &QPushButton::clicked, this, &CSelWavFiles::OnDelete);
    connect(moveUp, &QPushButton::clicked, this, &CSelWavFiles::OnMoveUp);
    connect(moveDown, &QPushButton::clicked, this, &CSelWavFiles::OnMoveDown);
    connect(m_OkButton, &QPushButton::clicked, this, &CSelWavFiles::OnOK);
    connect(cancel, &QPushButton::clicked, this, &CSelWavFiles::reject);
    connect(m_NBitChangeButton, &QPushButton::clicked, this, &CSelWavFiles::OnNBitCompChange);
    connect(m_SaveFreqNBitCheck, &QCheckBox::clicked, this, &CSelWavFiles::OnFreqNBitSave);
    connect(m_SerialRadio, &QRadioButton::clicked, this, &CSelWavFiles::OnSerial);
    connect(m_NandRadio, &QRadioButton::clicked, this, &CSelWavFiles::OnNand);
    connect(m_UsbRadio, &QRadioButton::clicked, this, &CSelWavFiles::OnUsb);
    connect(m_UartRadio, &QRadioButton::clicked, this, &CSelWavFiles::OnUart);
    connect(m_WaveList, &QTreeWidget::itemDoubleClicked, this, &CSelWavFiles::OnDblclkList);

    m_OutputFileName = kDefaultVoiceOutputName;
    OnInitDialog();
}

CSelWavFiles::~CSelWavFiles() {
    // The run only posts to the dialog, so it can be waited for here; it stops
    // after the file it is encoding. Posts that arrive after this are dropped
    // with the dialog.
    if (m_RunThread.joinable()) {
        m_RunThread.request_stop();
        m_RunThread.join();
    }
}

void CSelWavFiles::OnInitDialog() {
    m_WaveList->setRootIsDecorated(false);
    m_WaveList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_WaveList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_WaveList->setAllColumnsShowFocus(true);
    m_WaveList->setColumnCount(kColumnCount);
    m_WaveList->header()->setSectionsMovable(true);
    m_WaveList->header()->setStretchLastSection(false);
    QStringList headings;
    for (const ColumnFormat& column : kColumns)
        headings << column.heading;
    m_WaveList->setHeaderLabels(headings);
    for (int column = 0; column < kColumnCount; ++column) {
        m_WaveList->headerItem()->setTextAlignment(column,
                                                   kColumns[column].alignment | Qt::AlignVCenter);
        m_WaveList->setColumnWidth(column, kColumns[column].width);
    }

    // The list of the last started run; bits start at 4 again, rates and sizes
    // are read from the files again. A file that cannot be read ends the
    // restoring.
    const std::vector<std::string> restored = g_VoiceRunSettings.WavePaths;
    for (const std::string& path : restored) {
        if (!AddWaveFile(DisplayPath(path)))
            break;
    }

    m_Progress->SetRange(0, 100);
    m_Progress->SetPos(0);
    m_Progress->SetStartColor(ColorFromColorRef(0x808000));
    m_Progress->SetEndColor(ColorFromColorRef(0x800000));
    m_Progress->ShowPercent(true);
    m_Progress->SetTextColor(ColorFromColorRef(0x008000));
    m_NBitChangeButton->setEnabled(false);
    UpdateData(false);
    m_SerialRadio->setChecked(true);
    m_UsbRadio->setChecked(true);
    m_NandRadio->setChecked(false);
    m_UartRadio->setChecked(false);
    g_VoiceRunSettings.NandFlash = false;
    g_VoiceRunSettings.UartPort = false;
}

void CSelWavFiles::UpdateData(bool saveAndValidate) {
    if (saveAndValidate) {
        m_Address = m_AddressEdit->text();
        m_OutputFileName = m_OutputFileNameEdit->text();
        m_TempFileClean = m_TempFileCleanCheck->isChecked();
        m_SaveFreqNBit = m_SaveFreqNBitCheck->isChecked();
    } else {
        m_AddressEdit->setText(m_Address);
        m_OutputFileNameEdit->setText(m_OutputFileName);
        m_TempFileCleanCheck->setChecked(m_TempFileClean);
        m_SaveFreqNBitCheck->setChecked(m_SaveFreqNBit);
    }
}

QStringList CSelWavFiles::ChooseFiles() {
    QFileDialog dialog(this, "Select Wave Files");
    dialog.setFileMode(QFileDialog::ExistingFiles);
    // Names are case-sensitive here, so the wave filter names both cases; "*"
    // is every file, as "*.*" is where it came from.
    dialog.setNameFilters({"Wav(*.wav *.WAV)", "All File(*)"});
    dialog.setDefaultSuffix("vxa");
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

void CSelWavFiles::OnAddFiles() {
    UpdateData(true);
    const QStringList paths = ChooseFiles();
    if (paths.isEmpty())
        return;
    AddFiles(paths);
    UpdateData(false);
}

void CSelWavFiles::AddFiles(const QStringList& paths) {
    for (const QString& path : paths) {
        if (!AddWaveFile(path))
            return;  // rows added before stay
    }
}

bool CSelWavFiles::AddWaveFile(const QString& path) {
    const WaveRow wave = ReadWaveRow(LocalPath(path));
    switch (wave.outcome) {
        case WaveRow::Outcome::kFileError:
            WarningBox(QString::fromStdString(wave.message));
            return false;
        case WaveRow::Outcome::kStereo:
            PlainBox(this, QString::fromStdString(wave.message));
            return true;
        case WaveRow::Outcome::kAdded:
            break;
    }
    auto* row = new QTreeWidgetItem(m_WaveList);
    SetCell(row, kNameColumn, DisplayPath(wave.info.m_strName));
    SetCell(row, kFreqColumn, QString::number(wave.info.m_nFreq));
    SetCell(row, kNBitColumn, QString::number(wave.info.m_nBits));
    SetCell(row, kSizeColumn, QString::number(wave.size));
    SetCell(row, kDirColumn, path);
    return true;
}

void CSelWavFiles::SetCell(QTreeWidgetItem* row, int column, const QString& text) {
    row->setText(column, text);
    row->setTextAlignment(column, kColumns[column].alignment | Qt::AlignVCenter);
    // A label cut off by its column shows whole as a tip.
    row->setToolTip(column, text);
}

std::vector<int> CSelWavFiles::SelectedRows() const {
    std::vector<int> rows;
    for (QTreeWidgetItem* item : m_WaveList->selectedItems())
        rows.push_back(m_WaveList->indexOfTopLevelItem(item));
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CSelWavFiles::OnDelete() {
    std::vector<int> rows = SelectedRows();
    std::reverse(rows.begin(), rows.end());
    for (int row : rows)
        delete m_WaveList->takeTopLevelItem(row);
}

void CSelWavFiles::SwapRows(int first, int second) {
    QTreeWidgetItem* a = m_WaveList->topLevelItem(first);
    QTreeWidgetItem* b = m_WaveList->topLevelItem(second);
    for (int column = 0; column < kColumnCount; ++column) {
        const QString text = a->text(column);
        SetCell(a, column, b->text(column));
        SetCell(b, column, text);
    }
}

void CSelWavFiles::MarkRow(int row, bool selected) {
    QTreeWidgetItem* item = m_WaveList->topLevelItem(row);
    item->setSelected(selected);
    if (selected)
        m_WaveList->selectionModel()->setCurrentIndex(m_WaveList->indexFromItem(item),
                                                      QItemSelectionModel::NoUpdate);
}

void CSelWavFiles::OnMoveUp() {
    for (int row : SelectedRows()) {
        if (row == 0)
            break;  // the top row and the selected rows after it stay
        SwapRows(row - 1, row);
        MarkRow(row, false);
        MarkRow(row - 1, true);
    }
    m_WaveList->setFocus();
}

void CSelWavFiles::OnMoveDown() {
    std::vector<int> rows = SelectedRows();
    std::reverse(rows.begin(), rows.end());
    for (int row : rows) {
        if (row + 1 >= m_WaveList->topLevelItemCount())
            break;  // the bottom row and the selected rows before it stay
        SwapRows(row, row + 1);
        MarkRow(row, false);
        MarkRow(row + 1, true);
    }
    m_WaveList->setFocus();
}

void CSelWavFiles::ToggleNBit(QTreeWidgetItem* row) {
    SetCell(row, kNBitColumn, row->text(kNBitColumn) == "4" ? "3" : "4");
}

void CSelWavFiles::OnNBitCompChange() {
    UpdateData(true);
    for (int row : SelectedRows())
        ToggleNBit(m_WaveList->topLevelItem(row));
}

void CSelWavFiles::OnDblclkList(QTreeWidgetItem* row, int column) {
    if (m_SaveFreqNBit && row != nullptr && column == kNBitColumn)
        ToggleNBit(row);
}

void CSelWavFiles::OnFreqNBitSave() {
    UpdateData(true);
    m_NBitChangeButton->setEnabled(m_SaveFreqNBit);
}

void CSelWavFiles::OnSerial() {
    m_SerialRadio->setChecked(true);
    m_NandRadio->setChecked(false);
    g_VoiceRunSettings.NandFlash = false;
}

void CSelWavFiles::OnNand() {
    m_NandRadio->setChecked(true);
    m_SerialRadio->setChecked(false);
    g_VoiceRunSettings.NandFlash = true;
}

void CSelWavFiles::OnUsb() {
    m_UsbRadio->setChecked(true);
    m_UartRadio->setChecked(false);
    g_VoiceRunSettings.UartPort = false;
}

void CSelWavFiles::OnUart() {
    m_UartRadio->setChecked(true);
    m_UsbRadio->setChecked(false);
    g_VoiceRunSettings.UartPort = true;
}

void CSelWavFiles::OnOK() {
    if (IsRunning())
        return;
    UpdateData(true);
    // A text without a hexadecimal number refuses the run before anything
    // changes, rather than sending the data to address 0.
    const auto startAddress = ParseStartAddress(m_Address.toStdString());
    if (!startAddress) {
        PlainBox(this, QString::fromStdString(startAddress.error().message));
        return;
    }

    VoiceRunSettings& settings = g_VoiceRunSettings;
    settings.WavePaths.clear();
    settings.FreqTexts.clear();
    settings.NBitTexts.clear();
    for (int index = 0; index < m_WaveList->topLevelItemCount(); ++index) {
        const QTreeWidgetItem* row = m_WaveList->topLevelItem(index);
        settings.WavePaths.push_back(LocalPath(row->text(kDirColumn)));
        settings.FreqTexts.push_back(row->text(kFreqColumn).toStdString());
        settings.NBitTexts.push_back(row->text(kNBitColumn).toStdString());
    }
    settings.TempFileClean = m_TempFileClean;
    settings.OutputFileName = LocalPath(m_OutputFileName);
    settings.SaveFreqNBit = m_SaveFreqNBit;

    m_Progress->SetPos(0);
    m_RunThread = std::jthread([this, address = *startAddress](std::stop_token stop) {
        DialogNotifier notifier(this);
        const auto result = GenerateVoiceData(g_VoiceRunSettings, address, notifier, stop);
        const bool complete = result.has_value();
        const QString message =
            complete ? QString() : QString::fromStdString(result.error().message);
        QMetaObject::invokeMethod(
            this, [this, complete, message] { OnRunEnded(complete, message); },
            Qt::QueuedConnection);
    });
}

void CSelWavFiles::OnRunNotify(int code, int value) {
    switch (code) {
        case 0: {
            // The dialog closes after the finish message, even when it was
            // asked to close while the run was completing.
            m_CloseWhenRunEnds = false;
            PlainBox(this, QString::fromStdString(
                               VoiceRunFinishText(value, g_VoiceRunSettings.OutputFileName)));
            UpdateData(true);
            accept();
            break;
        }
        case 1:
            m_Progress->SetPos(value);
            break;
        case 2:
            m_OkButton->setEnabled(value != 0);
            break;
        default:
            break;
    }
}

void CSelWavFiles::OnRunEnded(bool complete, const QString& message) {
    if (m_RunThread.joinable())
        m_RunThread.join();
    const bool closing = m_CloseWhenRunEnds;
    m_CloseWhenRunEnds = false;
    // A run stopped because the dialog is closing has nothing left to say.
    if (!complete && !closing)
        PlainBox(this, message);
    emit RunEnded(complete);
    if (closing)
        QDialog::reject();
}

void CSelWavFiles::reject() {
    if (IsRunning()) {
        m_RunThread.request_stop();
        m_CloseWhenRunEnds = true;
        return;
    }
    QDialog::reject();
}

}  // namespace tarvo
