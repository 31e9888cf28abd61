/*
 * Drives the dialog as a user would, by clicking its controls and reading back what they show, and
 * follows some conversions through to the files on disk. Controls are found by object name, since
 * the dialog keeps its pointers private. A ScriptedFileChooser stands in for the file dialog and
 * records what it was asked. Text is checked in two places: ReportText has the raw line ends,
 * while the report edit shows "\n". The file has its own main because widgets need a QApplication.
 */
#include "tools/headergen/header_gen_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <filesystem>

#include "formats/download_header.h"
#include "guisupport/testing/dialog_testing.h"
#include "tests/support/scratch_folder.h"
#include "tools/headergen/hex_test_records.h"

namespace {

using tarvo::CHeaderGenDlg;
using tarvo::testing::HexFileOf;
using tarvo::testing::PatternBytes;
using tarvo::testing::ScratchFolder;
using tarvo::testing::ScriptedFileChooser;
using tarvo::testing::WriteBytes;

// Finds a control by object name and type. A missing one adds a failure naming the id, but null is
// still returned, so a caller that dereferences it crashes right after the message.
template <typename T>
T* Control(CHeaderGenDlg& dlg, const char* id) {
    T* control = dlg.findChild<T*>(QString::fromLatin1(id));
    if (control == nullptr)
        ADD_FAILURE() << "no control " << id;
    return control;
}

QRadioButton* Radio(CHeaderGenDlg& dlg, const char* id) {
    return Control<QRadioButton>(dlg, id);
}

// In the order of the dialog's radios: -C, -I, -N, -S, -M.
const char* const kOptionIds[5] = {"1031", "1032", "1033", "1034", "1036"};

// The option radios that are checked, as their ids.
std::string CheckedOptions(CHeaderGenDlg& dlg) {
    // Joins the ids without a separator, so comparing with a single id also proves that no other
    // option is checked; two checked radios would give "10311033".
    std::string checked;
    for (const char* id : kOptionIds) {
        if (Radio(dlg, id)->isChecked())
            checked += id;
    }
    return checked;
}

// Returns the last line with its line end. The search starts at size - 2 to step over the final
// "\n": in "a\r\nb\r\n" it starts at 4, finds the "\n" at 2 and returns "b\r\n". With one line
// there is no earlier "\n" and the whole report comes back. The constructor's opening line means
// the report is not empty.
std::string LastReportLine(const CHeaderGenDlg& dlg) {
    const std::string report = dlg.ReportText().toStdString();
    const std::size_t start = report.rfind('\n', report.size() - 2);
    return report.substr(start == std::string::npos ? 0 : start + 1);
}

// Pins the opening state, which the constructor sets up without going through OnOption, so it
// could drift from the -C row unnoticed.
TEST(CHeaderGenDlg, OpensWithConvertWithOffsetSerialAndUsb) {
    CHeaderGenDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), "Header Generation");
    EXPECT_EQ(CheckedOptions(dlg), "1031");
    EXPECT_TRUE(Radio(dlg, "1053")->isChecked());
    EXPECT_FALSE(Radio(dlg, "1038")->isChecked());
    EXPECT_FALSE(Radio(dlg, "1053")->isEnabled());
    EXPECT_FALSE(Radio(dlg, "1038")->isEnabled());
    EXPECT_TRUE(Radio(dlg, "1056")->isChecked());
    EXPECT_FALSE(Radio(dlg, "1055")->isChecked());
    EXPECT_EQ(Control<QLineEdit>(dlg, "1035")->text(), "0x1000");
    EXPECT_TRUE(Control<QLineEdit>(dlg, "1035")->isEnabled());
    EXPECT_EQ(Control<QGroupBox>(dlg, "1061")->title(), "Step 3. Offset");
    EXPECT_EQ(Control<QLabel>(dlg, "1029")->text(), "");
    EXPECT_EQ(dlg.ReportText(), " >> IHX 2 BIN Conversion\t[Enable] With Offset 0x1000\r\n");
    EXPECT_EQ(Control<QPlainTextEdit>(dlg, "1026")->toPlainText(),
              " >> IHX 2 BIN Conversion\t[Enable] With Offset 0x1000\n");
}

// What one click on an option radio must leave behind; reportLine is the raw line, with "\r\n".
struct OptionCase {
    const char* id;
    bool flashEnabled;
    const char* address;
    const char* reportLine;
    const char* caption;
    bool addressEnabled;
};

// GoogleTest finds this overload by argument lookup and prints the id in failures in place of the
// struct's bytes.
void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.id;
}

class OptionRadios : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionRadios, SetChecksFlashAddressReportAndCaption) {
    const OptionCase& c = GetParam();
    CHeaderGenDlg dlg;
    // Start from another option with an edited address, so every effect shows.
    Radio(dlg, c.id == std::string("1034") ? "1033" : "1034")->click();
    // The typed value must vanish on the next click. For -M this also shows that the reported
    // offset comes from the row's 0x1000, not from 0x2A00.
    Control<QLineEdit>(dlg, "1035")->setText("0x2A00");
    Radio(dlg, c.id)->click();

    EXPECT_EQ(CheckedOptions(dlg), c.id);
    EXPECT_EQ(Radio(dlg, "1053")->isEnabled(), c.flashEnabled);
    EXPECT_EQ(Radio(dlg, "1038")->isEnabled(), c.flashEnabled);
    EXPECT_EQ(Control<QLineEdit>(dlg, "1035")->text(), c.address);
    EXPECT_EQ(Control<QLineEdit>(dlg, "1035")->isEnabled(), c.addressEnabled);
    EXPECT_EQ(Control<QGroupBox>(dlg, "1061")->title(), c.caption);
    EXPECT_EQ(LastReportLine(dlg), c.reportLine);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionRadios,
    ::testing::Values(OptionCase{"1031", false, "0x1000",
                                 " >> IHX 2 BIN Conversion\t[Enable] With Offset 0x1000\r\n",
                                 "Step 3. Offset", true},
                      OptionCase{"1032", false, "0x0",
                                 " >> IHX 2 BIN Conversion\t[Enable] Without Offset\r\n",
                                 "Step 3. Download Address", false},
                      OptionCase{"1033", false, "0x0", " >> IHX 2 BIN Conversion\t[Disable]\r\n",
                                 "Step 3. Download Address", true},
                      OptionCase{"1034", true, "0x0", " >> IHX 2 BIN Conversion\t[Disable]\r\n",
                                 "Step 3. Download Address", true},
                      OptionCase{"1036", false, "0x1000",
                                 " >> IHX 2 BIN Conversion\t[Disable] With Offset 0x1000\r\n",
                                 "Step 3. Offset", true}));

TEST(CHeaderGenDlg, FlashChoiceMadeUnderSStaysWhenAnotherOptionIsChosen) {
    CHeaderGenDlg dlg;
    // -S has to come first: click() does nothing on a disabled radio, and the flash radios start
    // disabled.
    Radio(dlg, "1034")->click();
    Radio(dlg, "1038")->click();
    EXPECT_TRUE(Radio(dlg, "1038")->isChecked());
    EXPECT_FALSE(Radio(dlg, "1053")->isChecked());
    // Leaving -S locks the flash radios but must not reset them to Serial.
    Radio(dlg, "1031")->click();
    EXPECT_TRUE(Radio(dlg, "1038")->isChecked());
    EXPECT_FALSE(Radio(dlg, "1038")->isEnabled());

    Radio(dlg, "1055")->click();
    EXPECT_TRUE(Radio(dlg, "1055")->isChecked());
    EXPECT_FALSE(Radio(dlg, "1056")->isChecked());
    Radio(dlg, "1056")->click();
    EXPECT_TRUE(Radio(dlg, "1056")->isChecked());
    EXPECT_FALSE(Radio(dlg, "1055")->isChecked());
}

TEST(CHeaderGenDlg, ConvertWithoutAFileReportsItAndTheReportOnlyGrowsInView) {
    CHeaderGenDlg dlg;
    dlg.show();
    auto* report = Control<QPlainTextEdit>(dlg, "1026");
    // Low enough that the opening line and 30 more cannot fit, so the scroll bar gets a range to
    // check.
    report->setFixedHeight(80);
    QString before = dlg.ReportText();
    for (int i = 0; i < 30; ++i) {
        Control<QPushButton>(dlg, "1030")->click();
        ASSERT_TRUE(dlg.ReportText().startsWith(before));
        // Without a path the conversion adds this one line and nothing else, and the earlier text
        // stays in front of it.
        EXPECT_EQ(dlg.ReportText().mid(before.size()), " >> Cannot open file!\r\n");
        before = dlg.ReportText();
    }
    // Lets pending layout and resize events run before the scroll bar is read.
    QApplication::processEvents();
    QScrollBar* bar = report->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(CHeaderGenDlg, FileOpenThenConvertWritesTheImage) {
    ScratchFolder folder;
    // The bytes end at 0x17FF, and the converted binary is filled up to the next 1 KiB boundary,
    // 0x1800.
    const std::string hex = HexFileOf(PatternBytes(0x17FF), 0);  // a 0x1800-byte binary
    WriteBytes(folder / "fw.hex", {hex.begin(), hex.end()});
    const QString path = QString::fromStdString(folder / "fw.hex");

    CHeaderGenDlg dlg;
    ScriptedFileChooser chooser;  // cancels first
    dlg.SetFileChooser(chooser.Chooser());
    Control<QPushButton>(dlg, "1017")->click();
    EXPECT_EQ(Control<QLabel>(dlg, "1029")->text(), "");
    chooser.answer = {path};
    Control<QPushButton>(dlg, "1017")->click();
    // One existing file of any name.
    ASSERT_EQ(chooser.requests.size(), 2u);
    // Request 0 was the cancelled click, so request 1 is the one that was answered.
    EXPECT_FALSE(chooser.requests[1].multiple);
    EXPECT_EQ(chooser.requests[1].nameFilters, QStringList{"All File(*.*) (*)"});
    EXPECT_EQ(Control<QLabel>(dlg, "1029")->text(), path);
    EXPECT_EQ(LastReportLine(dlg), (path + " Selected ...\r\n").toStdString());

    Radio(dlg, "1055")->click();  // UART
    Control<QPushButton>(dlg, "1030")->click();
    EXPECT_EQ(LastReportLine(dlg), " >> All Process is Done !!!!\r\n");
    auto header = tarvo::ReadDownloadHeader(folder / "fw.hdr");
    ASSERT_TRUE(header) << header.error().message;
    // With the default offset 0x1000, 0x1800 - 0x1000 = 0x800 bytes remain. Over UART that makes 2
    // blocks of 1024.
    EXPECT_EQ(*header, (tarvo::DownloadHeader{'$', tarvo::kPortUart, tarvo::kFlashEFlash, 0x1000,
                                              0x800, 2}));
}

// The limit line ends in "\n" alone; the numbers behind it still show on a
// line of their own in the report edit.
TEST(CHeaderGenDlg, TheLengthLimitIsExplainedOnTheNextReportLine) {
    ScratchFolder folder;
    // The data ends exactly on a 1 KiB boundary, where the binary gets another whole 1 KiB:
    // 0x10000 + 0x400 = 0x10400, which is past the limit.
    const std::string hex = HexFileOf(PatternBytes(0x10000), 0);
    WriteBytes(folder / "full.hex", {hex.begin(), hex.end()});
    CHeaderGenDlg dlg;
    ScriptedFileChooser chooser;
    chooser.answer = {QString::fromStdString(folder / "full.hex")};
    dlg.SetFileChooser(chooser.Chooser());
    Radio(dlg, "1032")->click();  // -I
    Control<QPushButton>(dlg, "1017")->click();
    Control<QPushButton>(dlg, "1030")->click();
    const QString shown = Control<QPlainTextEdit>(dlg, "1026")->toPlainText();
    EXPECT_TRUE(
        shown.endsWith("\nMax_Address_Chips Error ..Exit.\n >> image end 0x10400 (address "
                       "0x0 + length 0x10400) is above the limit 0x10000; the HEX data "
                       "ends at 0x10000, on a 1 KiB boundary, so the binary gets a whole "
                       "1 KiB more (0x10400 bytes)\n"))
        << shown.toStdString();
    EXPECT_FALSE(std::filesystem::exists(folder / "full.hdr"));
}

TEST(CHeaderGenDlg, AnInputThatCannotBeOpenedIsReportedAndTheDialogStays) {
    ScratchFolder folder;
    CHeaderGenDlg dlg;
    ScriptedFileChooser chooser;
    chooser.answer = {QString::fromStdString(folder / "gone.bin")};
    dlg.SetFileChooser(chooser.Chooser());
    // -N opens the input directly, and a failure there comes back as a file error. The dialog
    // itself has to add that message and its detail to the report.
    Radio(dlg, "1033")->click();
    Control<QPushButton>(dlg, "1017")->click();
    Control<QPushButton>(dlg, "1030")->click();
    const std::string report = dlg.ReportText().toStdString();
    EXPECT_NE(report.find(" >> Target/Offset Address\t\t[0x0]\r\nError opening input file.\r\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find(folder / "gone.bin" + ": No such file"), std::string::npos) << report;

    // Shown first so that the hidden state below proves that End closed it; a dialog that was not
    // shown is invisible anyway.
    dlg.show();
    Control<QPushButton>(dlg, "1")->click();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

}  // namespace

int main(int argc, char** argv) {
    // Has to happen before QApplication is constructed, which is when Qt picks its platform
    // plugin. A value already set in the environment wins, so the tests can also run on a real
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
