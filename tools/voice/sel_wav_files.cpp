/*
 * Builds the voice dialog, fills its list from wave files and generates the voice data on a worker
 * thread. OnOK writes the list and the options into the shared settings object, which the run
 * reads and which also restores the list when the dialog is next built. During the run
 * DialogNotifier posts numbered notifications that OnRunNotify handles on the dialog's thread. A
 * completed run announces itself there and accepts the dialog; OnRunEnded follows for success and
 * failure alike and does the closing or the error report.
 */
#include "tools/voice/sel_wav_files.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "guisupport/message_box.h"
#include "tools/voice/voice_data_run.h"
#include "tools/voice/voice_run_settings.h"
#include "tools/voice/wave_reader.h"
#include "widgets/gradient_progress_ctrl.h"

namespace tarvo {

namespace {

// Rows are filled by position in AddWaveFile and read back by column constant elsewhere, so the
// order of the columns must agree with those constants.
FileListDialog::Frame WaveListFrame() {
    FileListDialog::Frame frame{"132", "VOXA Data Generation", 514, 288, "1020", {}, {}};
    frame.columns = {{"Name", Qt::AlignLeft, 200},
                     {"Freq", Qt::AlignRight, 50},
                     {"N bit Comp", Qt::AlignRight, 70},
                     {"Size", Qt::AlignRight, 70},
                     {"Dir", Qt::AlignLeft, 300}};
    // Names are case-sensitive here, so the wave filter names both cases; "*" is
    // every file ("*.*" would take only names with a dot).
    frame.files = {QStringLiteral("Select Wave Files"),
                   {QStringLiteral("Wav(*.wav *.WAV)"), QStringLiteral("All File(*)")},
                   QStringLiteral("vxa"),
                   true};
    return frame;
}

std::string LocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The reverse of LocalPath, for paths that come from the settings or the wave reader.
QString DisplayPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// Hands the run's notifications to the dialog's thread. Only posts, never
// waits for the dialog, so the dialog can always wait for the run.
class DialogNotifier final : public VoiceRunObserver {
  public:
    explicit DialogNotifier(CSelWavFiles* dialog) : dialog_(dialog) {}

    // The codes 2, 1 and 0 used in these overrides are the cases of CSelWavFiles::OnRunNotify, so
    // the two places must change together.
    void OnVoiceRunOkButton(bool enabled) override { Post(2, enabled ? 1 : 0); }
    void OnVoiceRunProgress(int percent) override { Post(1, percent); }
    void OnVoiceRunFinished(int fileCount) override { Post(0, fileCount); }

  private:
    void Post(int code, int value) {
        // Copied so that the queued lambda doesn't refer to the notifier, which lives on the
        // worker's stack and may be gone when the call is delivered.
        CSelWavFiles* dialog = dialog_;
        QMetaObject::invokeMethod(
            dialog, [dialog, code, value] { dialog->OnRunNotify(code, value); },
            Qt::QueuedConnection);
    }

    CSelWavFiles* dialog_;
};

}  // namespace

// The settings are held by reference, so they must outlive the dialog and any run it starts.
CSelWavFiles::CSelWavFiles(VoiceRunSettings& settings, QWidget* parent)
    : FileListDialog(WaveListFrame(), parent),
      settings_(settings),
      m_OutputFileName(QString::fromLatin1(kDefaultVoiceOutputName)) {
    m_Progress = Place(new CGradientProgressCtrl(this), "1014", 7, 251, 439, 13);
    tempFileCleanCheck_ =
        Place(new QCheckBox(QStringLiteral("Temp file clean"), this), "1039", 7, 272, 63, 10);
    Place(new QLabel(QStringLiteral("Output file name:"), this), nullptr, 80, 273, 57, 8);
    outputFileNameEdit_ = Place(new QLineEdit(this), "1035", 138, 271, 125, 12);
    saveFreqNBitCheck_ = Place(new QCheckBox(QStringLiteral("Freq, N bit Comp save"), this), "1040",
                               273, 272, 87, 10);
    nBitChangeButton_ =
        Place(new QPushButton(QStringLiteral("N bit Comp change"), this), "1052", 372, 270, 74, 14);
    // Keeps the button from becoming the dialog's default when it has the focus, so Enter doesn't
    // change the bits.
    nBitChangeButton_->setAutoDefault(false);

    connect(m_OkButton, &QPushButton::clicked, this, &CSelWavFiles::OnOK);
    connect(nBitChangeButton_, &QPushButton::clicked, this, &CSelWavFiles::OnNBitCompChange);
    // The clicked signal answers to the user only; setChecked in UpdateData doesn't raise it and
    // so can't call back into the data exchange.
    connect(saveFreqNBitCheck_, &QCheckBox::clicked, this, &CSelWavFiles::OnFreqNBitSave);
    connect(List(), &QTreeWidget::itemDoubleClicked, this, &CSelWavFiles::OnDblclkList);

    OnInitDialog();
}

void CSelWavFiles::OnInitDialog() {
    // The list of the last started run; bits start at 4 again, rates and sizes
    // are read from the files again. A file that cannot be read ends the
    // restoring.
    const std::vector<std::string> restored = settings_.WavePaths;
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
    // Filling the check box from code raises no click, so the button's starting state has to be
    // set here.
    nBitChangeButton_->setEnabled(false);
    UpdateData(false);
    // The radios and the settings are set together to make them agree. Serial flash and USB are
    // chosen at every opening, whatever the settings held before.
    m_SerialRadio->setChecked(true);
    m_UsbRadio->setChecked(true);
    m_NandRadio->setChecked(false);
    m_UartRadio->setChecked(false);
    settings_.NandFlash = false;
    settings_.UartPort = false;
}

// With true the widgets are read into the members, with false the members are shown. The name in
// m_OutputFileName reaches the settings only in OnOK.
void CSelWavFiles::UpdateData(bool saveAndValidate) {
    FileListDialog::UpdateData(saveAndValidate);
    if (saveAndValidate) {
        m_OutputFileName = outputFileNameEdit_->text();
        m_TempFileClean = tempFileCleanCheck_->isChecked();
        saveFreqNBit_ = saveFreqNBitCheck_->isChecked();
    } else {
        outputFileNameEdit_->setText(m_OutputFileName);
        tempFileCleanCheck_->setChecked(m_TempFileClean);
        saveFreqNBitCheck_->setChecked(saveFreqNBit_);
    }
}

void CSelWavFiles::AddFiles(const QStringList& paths) {
    for (const QString& path : paths) {
        if (!AddWaveFile(path))
            return;  // rows added before stay
    }
}

// Returns false only when the file can't be read, which makes the callers stop. A stereo file is
// reported and skipped but returns true, so the files after it are still tried.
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
    // The last column keeps the full path, which OnOK later turns into the run's input; the name
    // column is for display.
    AppendRow({DisplayPath(wave.info.m_strName), QString::number(wave.info.m_nFreq),
               QString::number(wave.info.m_nBits), QString::number(wave.size), path});
    return true;
}

// Any text other than "4" becomes "4", so the cell can hold only "3" or "4" after a toggle.
void CSelWavFiles::ToggleNBit(QTreeWidgetItem* row) {
    SetCell(
        row, kNBitColumn,
        row->text(kNBitColumn) == QLatin1String("4") ? QStringLiteral("3") : QStringLiteral("4"));
}

void CSelWavFiles::OnNBitCompChange() {
    UpdateData(true);
    // Only cell texts change, so the row numbers stay valid throughout the loop.
    for (int row : SelectedRows())
        ToggleNBit(List()->topLevelItem(row));
}

void CSelWavFiles::OnDblclkList(QTreeWidgetItem* row, int column) {
    // A double click counts only in the bits column and only while "Freq, N bit Comp save" is
    // ticked, the same condition that enables the change button.
    if (saveFreqNBit_ && row != nullptr && column == kNBitColumn)
        ToggleNBit(row);
}

void CSelWavFiles::OnFreqNBitSave() {
    UpdateData(true);
    nBitChangeButton_->setEnabled(saveFreqNBit_);
}

// The flash and port choices go straight into the settings at the click, which is why OnOK doesn't
// copy them.
void CSelWavFiles::OnFlashChosen(bool nand) {
    settings_.NandFlash = nand;
}

void CSelWavFiles::OnPortChosen(bool uart) {
    settings_.UartPort = uart;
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

    // The three lists are parallel: entry i of each belongs to row i. They are cleared together
    // first, since they may still hold the rows of an earlier run.
    settings_.WavePaths.clear();
    settings_.FreqTexts.clear();
    settings_.NBitTexts.clear();
    for (int row = 0; row < RowCount(); ++row) {
        settings_.WavePaths.push_back(LocalPath(Cell(row, kDirColumn)));
        settings_.FreqTexts.push_back(Cell(row, kFreqColumn).toStdString());
        settings_.NBitTexts.push_back(Cell(row, kNBitColumn).toStdString());
    }
    settings_.TempFileClean = m_TempFileClean;
    settings_.OutputFileName = LocalPath(m_OutputFileName);
    settings_.SaveFreqNBit = saveFreqNBit_;

    m_Progress->SetPos(0);
    // The address is copied into the worker, but the settings are passed by reference, so the run
    // works on the same object the dialog holds.
    StartRun([this, &settings = settings_, address = *startAddress](std::stop_token stop) {
        DialogNotifier notifier(this);
        const auto result = GenerateVoiceData(settings, address, notifier, stop);
        const bool complete = result.has_value();
        const QString message =
            complete ? QString() : QString::fromStdString(result.error().message);
        // Queued behind the notifications that the run posted from this thread.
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
            ForgetCloseRequest();
            // Here value is the number of files in the finished run. The name comes from the
            // settings, so the text shows what the run was given even if the edit field has
            // changed since.
            PlainBox(this,
                     QString::fromStdString(VoiceRunFinishText(value, settings_.OutputFileName)));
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
    const bool closing = FinishRun();
    // A run stopped because the dialog is closing has nothing left to say.
    if (!complete && !closing)
        PlainBox(this, message);
    emit RunEnded(complete, message);
    if (closing)
        CloseDialog();
}

}  // namespace tarvo
