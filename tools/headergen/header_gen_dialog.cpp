/*
 * Runs the header generation dialog: it builds the controls, keeps member variables in step with
 * them and hands the user's choices to ConvertFirmware. UpdateData links the two sides. A handler
 * that ends with UpdateData(false) first calls UpdateData(true), because the final call writes the
 * members over the controls and would otherwise undo a typed address. Option clicks share
 * OnOption, which is driven by kOptionRows. Report text collects in m_Report and reaches the
 * screen with the next UpdateData(false).
 */
#include "tools/headergen/header_gen_dialog.h"

#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include "tools/headergen/header_gen.h"

namespace tarvo {
namespace {

// What choosing each option does to the dialog, in the order of the radios.
struct OptionRow {
    // Object name of the radio, by which findChild can look it up.
    const char* id;
    const char* label;
    // Kept in option_ and turned into a HeaderGenOption by OptionFromText when the user converts.
    const char* option;
    // Enables or disables the Serial and NAND radios; which of the two is checked stays as it was.
    bool flashEnabled;
    // Replaces whatever the address edit holds, typed text included.
    const char* addressText;
    int offset;          // -1: the address text's value
    const char* report;  // formatted with the offset
    const char* caption;
    // When false the edit is locked, but its text still goes to the conversion: -I sends "0x0".
    bool addressEnabled;
};

const char* const kOffsetCaption = "Step 3. Offset";
const char* const kDownloadAddressCaption = "Step 3. Download Address";

// The row order is a contract: the same index selects the radio in optionRadios_, and OnOptionC to
// OnOptionM pass 0 to 4 as literals. Moving a row means changing those handlers too. Row 0 must
// also agree with the constructor's "0x1000", the caption set there and the default offset_ of
// 4096, since the dialog opens on it without calling OnOption.
const OptionRow kOptionRows[5] = {
    {"1031", "-C Convert to Binary data With Offset. [Code Area]", "-C", false, "0x1000", 4096,
     " >> IHX 2 BIN Conversion\t[Enable] With Offset 0x%X\r\n", kOffsetCaption, true},
    {"1032", "-I Convert to Binary data Without Offset.[Code Area]", "-I", false, "0x0", 0,
     " >> IHX 2 BIN Conversion\t[Enable] Without Offset\r\n", kDownloadAddressCaption, false},
    {"1033", "-N Don't Convert to Binary data.[Code Area]", "-N", false, "0x0", 0,
     " >> IHX 2 BIN Conversion\t[Disable]\r\n", kDownloadAddressCaption, true},
    {"1034", "-S Don't Convert to Binary data.[External Flash Area]", "-S", true, "0x0", 0,
     " >> IHX 2 BIN Conversion\t[Disable]\r\n", kDownloadAddressCaption, true},
    {"1036", "-M Don't Convert to Binary data With Offset.[Code Area]", "-M", false, "0x1000", -1,
     " >> IHX 2 BIN Conversion\t[Disable] With Offset 0x%X\r\n", kOffsetCaption, true},
};

// The parent owns the radio and also forms its exclusive group: Qt unchecks the other radios of
// the same parent when one is checked.
QRadioButton* MakeRadio(const char* id, const char* text, QWidget* parent) {
    auto* radio = new QRadioButton(QString::fromLatin1(text), parent);
    radio->setObjectName(QString::fromLatin1(id));
    return radio;
}

// Push buttons in a QDialog are auto-default unless told otherwise, so Enter in the address edit
// would press one of them. Turning that off leaves clicks as a deliberate act.
QPushButton* MakeButton(const char* id, const char* text, QWidget* parent) {
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::fromLatin1(id));
    button->setAutoDefault(false);
    return button;
}

// Decodes the conversion's byte strings, which carry file names in the local encoding. The length
// is passed along, so the text need not end at a zero byte.
QString FromLocal(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// One existing file of any name: the filter reads "All File(*.*)" and
// matches "*", since "*.*" would take only names with a dot here.
FileRequest InputFileRequest() {
    return FileRequest{QString(), {QStringLiteral("All File(*.*) (*)")}, QString(), false};
}

}  // namespace

CHeaderGenDlg::CHeaderGenDlg(QWidget* parent)
    : QDialog(parent),
      addressText_(QStringLiteral("0x1000")),
      step3Caption_(QString::fromLatin1(kOffsetCaption)) {
    setObjectName(QStringLiteral("145"));
    setWindowTitle(QStringLiteral("Header Generation"));
    // The opening report line is formatted here because no option has been clicked yet; offset_ is
    // 4096, which prints as 0x1000.
    m_Report = QString::asprintf(kOptionRows[0].report, offset_);
    // Must come before UpdateData and the radio calls below, which use the control pointers it
    // fills in.
    BuildControls();

    UpdateData(false);
    for (int i = 0; i < 5; ++i)
        optionRadios_[i]->setChecked(i == 0);
    m_SerialRadio->setChecked(true);
    m_NandRadio->setChecked(false);
    // The dialog opens on -C, whose row has flashEnabled false. Only -S unlocks these two radios.
    m_SerialRadio->setEnabled(false);
    m_NandRadio->setEnabled(false);
    m_UsbRadio->setChecked(true);
    m_UartRadio->setChecked(false);
}

// Creates the controls, lays them out and connects them. Object names are set on the controls that
// are looked up from outside. Reads step3Caption_ for the group title, so that member has to be
// set beforehand.
void CHeaderGenDlg::BuildControls() {
    auto* fileGroup = new QGroupBox(QStringLiteral("Step 1. File selection"), this);
    pathLabel_ = new QLabel(QStringLiteral(".."), fileGroup);
    pathLabel_->setObjectName(QStringLiteral("1029"));
    pathLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pathLabel_->setMinimumWidth(320);
    fileOpenButton_ = MakeButton("1017", "File Open", fileGroup);
    auto* fileLayout = new QHBoxLayout(fileGroup);
    fileLayout->addWidget(pathLabel_, 1);
    fileLayout->addWidget(fileOpenButton_);

    auto* optionGroup = new QGroupBox(QStringLiteral("Step 2. Option"), this);
    auto* optionLayout = new QVBoxLayout(optionGroup);
    for (int i = 0; i < 5; ++i) {
        optionRadios_[i] = MakeRadio(kOptionRows[i].id, kOptionRows[i].label, optionGroup);
        optionLayout->addWidget(optionRadios_[i]);
    }

    step3Group_ = new QGroupBox(step3Caption_, this);
    step3Group_->setObjectName(QStringLiteral("1061"));
    addressEdit_ = new QLineEdit(step3Group_);
    addressEdit_->setObjectName(QStringLiteral("1035"));
    (new QHBoxLayout(step3Group_))->addWidget(addressEdit_);

    auto* convertGroup = new QGroupBox(QStringLiteral("Step 4. Start convert"), this);
    convertButton_ = MakeButton("1030", "Convert", convertGroup);
    (new QHBoxLayout(convertGroup))->addWidget(convertButton_);

    // Flash and port radios sit in separate group boxes so that each pair is exclusive by itself;
    // under one parent, picking UART would uncheck the flash choice.
    auto* flashGroup = new QGroupBox(QStringLiteral("Flash Select"), this);
    m_SerialRadio = MakeRadio("1053", "Serial", flashGroup);
    m_NandRadio = MakeRadio("1038", "NAND", flashGroup);
    auto* flashLayout = new QVBoxLayout(flashGroup);
    flashLayout->addWidget(m_SerialRadio);
    flashLayout->addWidget(m_NandRadio);

    auto* portGroup = new QGroupBox(QStringLiteral("Port Select"), this);
    m_UsbRadio = MakeRadio("1056", "USB", portGroup);
    m_UartRadio = MakeRadio("1055", "UART", portGroup);
    auto* portLayout = new QVBoxLayout(portGroup);
    portLayout->addWidget(m_UsbRadio);
    portLayout->addWidget(m_UartRadio);

    endButton_ = MakeButton("1", "End", this);

    reportEdit_ = new QPlainTextEdit(this);
    reportEdit_->setObjectName(QStringLiteral("1026"));
    reportEdit_->setReadOnly(true);
    reportEdit_->setLineWrapMode(QPlainTextEdit::NoWrap);
    reportEdit_->setMinimumHeight(160);

    auto* side = new QVBoxLayout;
    side->addWidget(flashGroup);
    side->addWidget(portGroup);
    side->addStretch(1);
    side->addWidget(endButton_);

    auto* grid = new QGridLayout(this);
    grid->addWidget(fileGroup, 0, 0, 1, 2);
    grid->addWidget(optionGroup, 1, 0);
    // Spans rows 1 to 3, next to the option, address and convert groups.
    grid->addLayout(side, 1, 1, 3, 1);
    grid->addWidget(step3Group_, 2, 0);
    grid->addWidget(convertGroup, 3, 0);
    grid->addWidget(new QLabel(QStringLiteral("Report:"), this), 4, 0, 1, 2);
    grid->addWidget(reportEdit_, 5, 0, 1, 2);
    // The report row takes the extra height when the dialog grows.
    grid->setRowStretch(5, 1);

    // The connections use clicked, which setChecked does not emit, so the handlers can set radios
    // without calling each other.
    connect(optionRadios_[0], &QRadioButton::clicked, this, &CHeaderGenDlg::OnOptionC);
    connect(optionRadios_[1], &QRadioButton::clicked, this, &CHeaderGenDlg::OnOptionI);
    connect(optionRadios_[2], &QRadioButton::clicked, this, &CHeaderGenDlg::OnOptionN);
    connect(optionRadios_[3], &QRadioButton::clicked, this, &CHeaderGenDlg::OnOptionS);
    connect(optionRadios_[4], &QRadioButton::clicked, this, &CHeaderGenDlg::OnOptionM);
    connect(m_SerialRadio, &QRadioButton::clicked, this, &CHeaderGenDlg::OnSerial);
    connect(m_NandRadio, &QRadioButton::clicked, this, &CHeaderGenDlg::OnNand);
    connect(m_UsbRadio, &QRadioButton::clicked, this, &CHeaderGenDlg::OnUsb);
    connect(m_UartRadio, &QRadioButton::clicked, this, &CHeaderGenDlg::OnUart);
    connect(fileOpenButton_, &QPushButton::clicked, this, &CHeaderGenDlg::OnFileOpen);
    connect(convertButton_, &QPushButton::clicked, this, &CHeaderGenDlg::OnConvert);
    connect(endButton_, &QPushButton::clicked, this, &QDialog::accept);
}

void CHeaderGenDlg::UpdateData(bool saveAndValidate) {
    if (saveAndValidate) {
        // Reads the address only: it is the one bound value the user can type.
        addressText_ = addressEdit_->text();
        return;
    }
    pathLabel_->setText(filePath_);
    addressEdit_->setText(addressText_);
    step3Group_->setTitle(step3Caption_);
    QString shown = m_Report;
    // The edit returns its line ends as "\n", so the comparison below would never match text that
    // still had "\r\n". m_Report itself keeps the original ends.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Skipping equal text avoids rebuilding the whole document when the report has not changed.
    if (reportEdit_->toPlainText() != shown)
        reportEdit_->setPlainText(shown);
    // Keep the last line in view.
    reportEdit_->moveCursor(QTextCursor::End);
    reportEdit_->ensureCursorVisible();
    reportEdit_->verticalScrollBar()->setValue(reportEdit_->verticalScrollBar()->maximum());
}

// Changes the member only; the caller follows with UpdateData(false) to show it.
void CHeaderGenDlg::AppendReport(const QString& text) {
    m_Report += text;
}

void CHeaderGenDlg::OnOption(int index) {
    const OptionRow& row = kOptionRows[index];
    for (int i = 0; i < 5; ++i)
        optionRadios_[i]->setChecked(i == index);
    m_SerialRadio->setEnabled(row.flashEnabled);
    m_NandRadio->setEnabled(row.flashEnabled);
    // Must come before UpdateData(true), so that addressText_ takes the row's text. Otherwise the
    // UpdateData(false) at the end would bring back the previous address.
    addressEdit_->setText(QString::fromLatin1(row.addressText));
    UpdateData(true);
    option_ = QString::fromLatin1(row.option);
    if (row.offset >= 0) {
        offset_ = static_cast<unsigned>(row.offset);
    } else {
        // Taken by -M alone. The edit was just set to "0x1000", so this gives 4096 and the report
        // says 0x1000, whatever the user had typed before the click. Text that does not parse
        // would count as 0.
        const std::optional<std::uint32_t> value = ParseAddressText(addressText_.toStdString());
        offset_ = value.value_or(0);
    }
    // Rows whose text has no %X leave the extra argument unused, which printf formatting allows.
    AppendReport(QString::asprintf(row.report, offset_));
    step3Caption_ = QString::fromLatin1(row.caption);
    addressEdit_->setEnabled(row.addressEnabled);
    UpdateData(false);
}

void CHeaderGenDlg::OnOptionC() {
    OnOption(0);
}
void CHeaderGenDlg::OnOptionI() {
    OnOption(1);
}
void CHeaderGenDlg::OnOptionN() {
    OnOption(2);
}
void CHeaderGenDlg::OnOptionS() {
    OnOption(3);
}
void CHeaderGenDlg::OnOptionM() {
    OnOption(4);
}

// The four handlers below set both radios of their pair explicitly; the choice is kept in the
// radios alone and read back in OnConvert.
void CHeaderGenDlg::OnSerial() {
    m_SerialRadio->setChecked(true);
    m_NandRadio->setChecked(false);
}
void CHeaderGenDlg::OnNand() {
    m_NandRadio->setChecked(true);
    m_SerialRadio->setChecked(false);
}
void CHeaderGenDlg::OnUsb() {
    m_UsbRadio->setChecked(true);
    m_UartRadio->setChecked(false);
}
void CHeaderGenDlg::OnUart() {
    m_UartRadio->setChecked(true);
    m_UsbRadio->setChecked(false);
}

void CHeaderGenDlg::OnFileOpen() {
    UpdateData(true);
    // An empty chooser acts like a cancelled dialog: both give an empty list, and the earlier
    // filePath_ stays.
    const QStringList chosen = chooseFile_ ? chooseFile_(this, InputFileRequest()) : QStringList();
    const QString path = chosen.isEmpty() ? QString() : chosen.first();
    if (!path.isEmpty()) {
        filePath_ = path;
        AppendReport(path + QStringLiteral(" Selected ...\r\n"));
    }
    UpdateData(false);
}

void CHeaderGenDlg::OnConvert() {
    // Picks up an address typed since the last option click; the callback's UpdateData(false)
    // below then writes the same text back.
    UpdateData(true);
    HeaderGenRequest request;
    // Encodes the path as the file system expects it, the counterpart of FromLocal for the report.
    request.inputPath = QFile::encodeName(filePath_).toStdString();
    request.option =
        OptionFromText(option_.toStdString()).value_or(HeaderGenOption::kConvertWithOffset);
    request.addressText = addressText_.toStdString();
    // The flash choice is sent with any option, even while its radios are disabled.
    request.flash = m_NandRadio->isChecked() ? FlashChoice::kNand : FlashChoice::kSerial;
    request.port = m_UartRadio->isChecked() ? kPortUart : kPortUsb;

    // Each line is shown as soon as it arrives. A stopped conversion has already explained itself
    // through this callback, so only a file error needs its message added afterwards.
    const HeaderGenResult result = ConvertFirmware(request, [this](const std::string& line) {
        AppendReport(FromLocal(line));
        UpdateData(false);
    });
    if (result.outcome == HeaderGenOutcome::kFileError) {
        // The conversion stops here; the dialog stays open for another try.
        AppendReport(FromLocal(result.message) + QStringLiteral("\r\n"));
        if (!result.detail.empty())
            AppendReport(QStringLiteral(" >> ") + FromLocal(result.detail) +
                         QStringLiteral("\r\n"));
    }
    UpdateData(false);
}

}  // namespace tarvo
