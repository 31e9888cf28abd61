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

CSelWavFiles::CSelWavFiles(VoiceRunSettings& settings, QWidget* parent)
    : FileListDialog(WaveListFrame(), parent),
      m_Settings(settings),
      m_OutputFileName(QString::fromLatin1(kDefaultVoiceOutputName)) {
    m_Progress = Place(new CGradientProgressCtrl(this), "1014", 7, 251, 439, 13);
    m_TempFileCleanCheck =
        Place(new QCheckBox(QStringLiteral("Temp file clean"), this), "1039", 7, 272, 63, 10);
    Place(new QLabel(QStringLiteral("Output file name:"), this), nullptr, 80, 273, 57, 8);
    m_OutputFileNameEdit = Place(new QLineEdit(this), "1035", 138, 271, 125, 12);
    m_SaveFreqNBitCheck = Place(new QCheckBox(QStringLiteral("Freq, N bit Comp save"), this),
                                "1040", 273, 272, 87, 10);
    m_NBitChangeButton =
        Place(new QPushButton(QStringLiteral("N bit Comp change"), this), "1052", 372, 270, 74, 14);
    m_NBitChangeButton->setAutoDefault(false);

    connect(m_OkButton, &QPushButton::clicked, this, &CSelWavFiles::OnOK);
    connect(m_NBitChangeButton, &QPushButton::clicked, this, &CSelWavFiles::OnNBitCompChange);
    connect(m_SaveFreqNBitCheck, &QCheckBox::clicked, this, &CSelWavFiles::OnFreqNBitSave);
    connect(List(), &QTreeWidget::itemDoubleClicked, this, &CSelWavFiles::OnDblclkList);

    OnInitDialog();
}

void CSelWavFiles::OnInitDialog() {
    // The list of the last started run; bits start at 4 again, rates and sizes
    // are read from the files again. A file that cannot be read ends the
    // restoring.
    const std::vector<std::string> restored = m_Settings.WavePaths;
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
    m_Settings.NandFlash = false;
    m_Settings.UartPort = false;
}

void CSelWavFiles::UpdateData(bool saveAndValidate) {
    FileListDialog::UpdateData(saveAndValidate);
    if (saveAndValidate) {
        m_OutputFileName = m_OutputFileNameEdit->text();
        m_TempFileClean = m_TempFileCleanCheck->isChecked();
        m_SaveFreqNBit = m_SaveFreqNBitCheck->isChecked();
    } else {
        m_OutputFileNameEdit->setText(m_OutputFileName);
        m_TempFileCleanCheck->setChecked(m_TempFileClean);
        m_SaveFreqNBitCheck->setChecked(m_SaveFreqNBit);
    }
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
    AppendRow({DisplayPath(wave.info.m_strName), QString::number(wave.info.m_nFreq),
               QString::number(wave.info.m_nBits), QString::number(wave.size), path});
    return true;
}

void CSelWavFiles::ToggleNBit(QTreeWidgetItem* row) {
    SetCell(
        row, kNBitColumn,
        row->text(kNBitColumn) == QLatin1String("4") ? QStringLiteral("3") : QStringLiteral("4"));
}

void CSelWavFiles::OnNBitCompChange() {
    UpdateData(true);
    for (int row : SelectedRows())
        ToggleNBit(List()->topLevelItem(row));
}

void CSelWavFiles::OnDblclkList(QTreeWidgetItem* row, int column) {
    if (m_SaveFreqNBit && row != nullptr && column == kNBitColumn)
        ToggleNBit(row);
}

void CSelWavFiles::OnFreqNBitSave() {
    UpdateData(true);
    m_NBitChangeButton->setEnabled(m_SaveFreqNBit);
}

void CSelWavFiles::OnFlashChosen(bool nand) {
    m_Settings.NandFlash = nand;
}

void CSelWavFiles::OnPortChosen(bool uart) {
    m_Settings.UartPort = uart;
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

    m_Settings.WavePaths.clear();
    m_Settings.FreqTexts.clear();
    m_Settings.NBitTexts.clear();
    for (int row = 0; row < RowCount(); ++row) {
        m_Settings.WavePaths.push_back(LocalPath(Cell(row, kDirColumn)));
        m_Settings.FreqTexts.push_back(Cell(row, kFreqColumn).toStdString());
        m_Settings.NBitTexts.push_back(Cell(row, kNBitColumn).toStdString());
    }
    m_Settings.TempFileClean = m_TempFileClean;
    m_Settings.OutputFileName = LocalPath(m_OutputFileName);
    m_Settings.SaveFreqNBit = m_SaveFreqNBit;

    m_Progress->SetPos(0);
    StartRun([this, &settings = m_Settings, address = *startAddress](std::stop_token stop) {
        DialogNotifier notifier(this);
        const auto result = GenerateVoiceData(settings, address, notifier, stop);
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
            ForgetCloseRequest();
            PlainBox(this,
                     QString::fromStdString(VoiceRunFinishText(value, m_Settings.OutputFileName)));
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
