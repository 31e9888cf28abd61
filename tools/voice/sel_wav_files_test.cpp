/*
 * Drives the voice data dialog through its controls and checks what the list, the message boxes,
 * the settings record and the scratch folder hold afterwards. One fixture owns the record, the
 * folder and a scripted file chooser, and opens the dialog at its first use, so a test can fill
 * the record beforehand and reopen the dialog by resetting it. The waves it writes carry a data
 * chunk id that steers the fake codec, which lets a test make a run fail or last long enough to
 * act on. A run works on its own thread, so tests wait for its end with a time limit before they
 * look at results.
 */
#include "tools/voice/sel_wav_files.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>

#include "guisupport/message_box.h"
#include "guisupport/testing/dialog_testing.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/wave_builder.h"
#include "tools/voice/testing/fake_codec_library.h"
#include "tools/voice/voice_run_settings.h"
#include "widgets/gradient_progress_ctrl.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::FindControl;
using testing::ListEditCase;
using testing::MakeWaveBytes;
using testing::ScratchFolder;
using testing::ScriptedFileChooser;
using testing::WaitUntil;
using testing::WaveSpec;
using testing::WriteBytes;

// Shared state of the tests. Everything the dialog refers to is a member here and outlives it, and
// both Dialog and the helpers built on it create the dialog on demand.
class SelWavFiles : public ::testing::Test {
  protected:
    SelWavFiles() {
        // Set before a dialog can exist, so a dialog opened by any test runs the fake codec.
        settings.CodecLibrary = testing::FakeCodecLibrary();
        ::setenv("FAKE_VOXA_LOG", (folder / "codec.log").c_str(), 1);
    }
    ~SelWavFiles() override {
        // The dialog goes first: a run still in progress then ends while the log variable is set
        // and the record and the folder still exist.
        dialog.reset();
        ::unsetenv("FAKE_VOXA_LOG");
    }

    // The dialog, opened at the first use on the tool's settings record.
    CSelWavFiles& Dialog() {
        // Opening reads the record, so a test that wants other starting values must write settings
        // before its first call of Dialog, Control, List, Button or Column. After dialog.reset()
        // the next call opens a fresh dialog on the same record.
        if (!dialog) {
            dialog = std::make_unique<CSelWavFiles>(settings);
            dialog->SetFileChooser(chooser.Chooser());
        }
        return *dialog;
    }
    // Finds a control by its id, which is the widget's object name, and opens the dialog if none
    // is open.
    template <typename T>
    T* Control(const char* id) {
        return FindControl<T>(Dialog(), id);
    }
    QTreeWidget* List() { return Control<QTreeWidget>("1020"); }
    QPushButton* Button(const char* id) { return Control<QPushButton>(id); }
    // The row must exist: topLevelItem gives null past the end, and the text call would go through
    // that pointer.
    QString Cell(int row, int column) { return List()->topLevelItem(row)->text(column); }
    QStringList Column(int column) {
        QStringList texts;
        for (int row = 0; row < List()->topLevelItemCount(); ++row)
            texts << Cell(row, column);
        return texts;
    }
    void Select(const std::vector<int>& rows) { testing::SelectListRows(*List(), rows); }
    // Writes a wave into the scratch folder; the fake codec encodes it to
    // encodedBytes bytes.
    QString Wave(const std::string& name, WaveSpec spec = {}) {
        WriteBytes(folder / name, MakeWaveBytes(spec));
        return QString::fromStdString(folder / name);
    }
    // The usual mono wave with a chosen rate. The fake codec reads dataId at offset 36: "FAIL"
    // makes it refuse the file, "SLOW" makes it take 200 ms, and the default "data" is encoded at
    // once.
    QString Wave(const std::string& name, std::uint32_t rate, const char* dataId = "data") {
        return Wave(name, WaveSpec{rate, 1, 400, 0, dataId});
    }
    // The texts of the message boxes recorded so far, in the order they were shown.
    QStringList BoxTexts() const {
        QStringList texts;
        for (const MessageBoxRecord& record : boxes.records())
            texts << record.text;
        return texts;
    }
    // Presses OK and waits (bounded) for the run's end.
    bool RunToEnd() {
        // The spy is connected before the click, because a run that ends inside the click would
        // otherwise go unseen. The count covers that case; wait only notices signals that arrive
        // after it starts, and gives up after 10 seconds.
        QSignalSpy ended(&Dialog(), &CSelWavFiles::RunEnded);
        Button("1")->click();
        return ended.count() > 0 || ended.wait(10000);
    }

    ScratchFolder folder;
    MessageBoxRecorder boxes;
    ScriptedFileChooser chooser;
    VoiceRunSettings settings;  // the tool's record for the program's run
    // Declared last, so it is destroyed before the members it uses even without the reset in the
    // destructor.
    std::unique_ptr<CSelWavFiles> dialog;
};

TEST_F(SelWavFiles, OpensWithTheInitialControlValues) {
    // Both flags start as true so that the false values expected below can only come from the
    // opening, which puts the record back to the radios' first choice.
    settings.NandFlash = true;
    settings.UartPort = true;
    EXPECT_EQ(Dialog().windowTitle(), "VOXA Data Generation");
    EXPECT_EQ(List()->topLevelItemCount(), 0);
    const QStringList headings{"Name", "Freq", "N bit Comp", "Size", "Dir"};
    const int widths[] = {200, 50, 70, 70, 300};
    for (int column = 0; column < CSelWavFiles::kColumnCount; ++column) {
        EXPECT_EQ(List()->headerItem()->text(column), headings[column]);
        EXPECT_EQ(List()->columnWidth(column), widths[column]);
    }
    EXPECT_EQ(Control<QLineEdit>("1026")->text(), "0");
    EXPECT_EQ(Control<QLineEdit>("1035")->text(), "VOXA_DATA.HDR");
    EXPECT_TRUE(Control<QCheckBox>("1039")->isChecked());
    EXPECT_FALSE(Control<QCheckBox>("1040")->isChecked());
    // The button that changes the bits follows check box 1040, which starts unchecked.
    EXPECT_FALSE(Button("1052")->isEnabled());
    EXPECT_TRUE(Control<QRadioButton>("1053")->isChecked());
    EXPECT_FALSE(Control<QRadioButton>("1038")->isChecked());
    EXPECT_TRUE(Control<QRadioButton>("1056")->isChecked());
    EXPECT_FALSE(Control<QRadioButton>("1055")->isChecked());
    EXPECT_FALSE(settings.NandFlash);
    EXPECT_FALSE(settings.UartPort);
    auto* progress = Control<CGradientProgressCtrl>("1014");
    EXPECT_EQ(progress->GetPos(), 0);
    EXPECT_EQ(progress->GetStartColor(), ColorFromColorRef(0x808000));
    EXPECT_EQ(progress->GetEndColor(), ColorFromColorRef(0x800000));
    EXPECT_EQ(progress->GetTextColor(), ColorFromColorRef(0x008000));
    EXPECT_TRUE(progress->IsPercentShown());
}

TEST_F(SelWavFiles, AddFilesListsMonoWavesAndRefusesStereoAndUnreadableFiles) {
    const QString mono = Wave("voice1.wav", 8000);
    const QString listed = Wave("Listed.Wav", WaveSpec{16000, 1, 10, 7});  // LIST before "fmt "
    // A channel count of 6 is listed like a mono file; the refusal concerns the wave with 2
    // channels.
    const QString six = Wave("six.wav", WaveSpec{11025, 6, 10});
    const QString stereo = Wave("stereo.wav", WaveSpec{8000, 2, 10});
    // An empty file can still be opened, so it gets a row, with rate -1 and size 0. Only the
    // missing file below counts as unreadable.
    WriteBytes(folder / "empty.wav", {});
    const QString empty = QString::fromStdString(folder / "empty.wav");
    const QString missing = QString::fromStdString(folder / "missing.wav");
    const QString after = Wave("after.wav", 8000);
    // The order matters: mono comes twice to show that duplicates are kept, stereo has files
    // behind it to show that the operation goes on, and after follows the missing file to show
    // that it is never reached.
    chooser.answer = {mono, listed, six, stereo, mono, empty, missing, after};
    Button("1024")->click();
    ASSERT_EQ(chooser.requests.size(), 1u);
    EXPECT_EQ(chooser.requests[0].title, "Select Wave Files");
    EXPECT_EQ(chooser.requests[0].nameFilters, (QStringList{"Wav(*.wav *.WAV)", "All File(*)"}));
    EXPECT_TRUE(chooser.requests[0].multiple);

    // The stereo file is refused and the next files are still added; the
    // unreadable file ends the operation.
    EXPECT_EQ(Column(0),
              (QStringList{"voice1.WAV", "Listed.WAV", "six.WAV", "voice1.WAV", "empty.WAV"}));
    EXPECT_EQ(Column(1), (QStringList{"8000", "16000", "11025", "8000", "-1"}));
    EXPECT_EQ(Column(2), (QStringList{"4", "4", "4", "4", "4"}));
    EXPECT_EQ(Column(3), (QStringList{QString::number(fs::file_size(mono.toStdString())),
                                      QString::number(fs::file_size(listed.toStdString())),
                                      QString::number(fs::file_size(six.toStdString())),
                                      QString::number(fs::file_size(mono.toStdString())), "0"}));
    // The Name column shows the extension as .WAV whatever its spelling, while this column keeps
    // the path exactly as chosen. Here "Listed.Wav" stays as it is.
    EXPECT_EQ(Column(4), (QStringList{mono, listed, six, mono, empty}));
    ASSERT_EQ(boxes.records().size(), 2u);
    EXPECT_EQ(boxes.records()[0].text,
              "stereo.wav : Stereo File is not supported.\nUse mono wave file.");
    EXPECT_EQ(boxes.records()[0].icon, MessageIcon::None);
    EXPECT_TRUE(boxes.records()[1].text.contains(missing)) << boxes.records()[1].text.toStdString();
    EXPECT_EQ(boxes.records()[1].icon, MessageIcon::Warning);
}

class ListEdits : public SelWavFiles, public ::testing::WithParamInterface<ListEditCase> {};

TEST_P(ListEdits, MoveOrDeleteWholeRows) {
    QStringList paths;
    // Row k is named after k and has the rate 8000 + k, so the rows differ in several columns and
    // a cell that stayed behind in a move can be told apart.
    for (int k = 0; k < 5; ++k)
        paths << Wave("r" + std::to_string(k) + ".wav", 8000 + k);
    Dialog().AddFiles(paths);
    testing::ExpectListEdit(Dialog(), *List(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Shared, ListEdits, ::testing::ValuesIn(testing::ListEditCases()),
                         testing::ListEditCaseName);

TEST_F(SelWavFiles, NBitCompChangeTogglesTheSelectedRowsOnlyWhileSaveIsChecked) {
    Dialog().AddFiles({Wave("a.wav", 8000), Wave("b.wav", 8000), Wave("c.wav", 8000)});
    auto* change = Button("1052");
    auto* save = Control<QCheckBox>("1040");
    // The rows start at 4 bits, and the button only becomes usable with this click.
    save->click();
    EXPECT_TRUE(change->isEnabled());
    Select({0, 2});
    change->click();
    EXPECT_EQ(Column(2), (QStringList{"3", "4", "3"}));
    // A mixed selection: row 0 is at 3 and row 1 at 4. Each row flips by itself, giving 4 and 3,
    // instead of both taking one common value; row 2 is not selected and stays at 3.
    Select({0, 1});
    change->click();
    EXPECT_EQ(Column(2), (QStringList{"4", "3", "3"}));
    save->click();
    EXPECT_FALSE(change->isEnabled());
}

// One double click on the second of two rows, or below them, and the bits that both rows must show
// afterwards.
struct DoubleClickCase {
    const char* name;
    bool saveChecked;
    int column;  // -1: below the rows
    QStringList bits;
};

// GoogleTest finds this by argument lookup and prints the case name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const DoubleClickCase& c, std::ostream* out) {
    *out << c.name;
}

class DoubleClicks : public SelWavFiles, public ::testing::WithParamInterface<DoubleClickCase> {};

TEST_P(DoubleClicks, ToggleOnlyTheNBitCellWhileSaveIsChecked) {
    const DoubleClickCase& c = GetParam();
    Dialog().AddFiles({Wave("a.wav", 8000), Wave("b.wav", 8000)});
    if (c.saveChecked)
        Control<QCheckBox>("1040")->click();
    Dialog().show();
    // The click positions below come from the row and header geometry, which is only settled once
    // the window is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Dialog()));
    QTreeWidgetItem* row = List()->topLevelItem(1);
    const QRect rect = List()->visualItemRect(row);
    // Starts as a point 40 pixels below the last row, for the case without a column; a real column
    // replaces it with a point 10 pixels inside that cell.
    QPoint at(10, rect.bottom() + 40);
    if (c.column >= 0)
        at = QPoint(List()->header()->sectionViewportPosition(c.column) + 10, rect.center().y());
    // A double click as a mouse makes it: press, release, double click, release.
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(List()->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(Column(2), c.bits);
}

// Only the first case hits the bits cell with saving checked, so only there does the second row go
// from 4 to 3. The others change one condition each and must leave both rows alone.
INSTANTIATE_TEST_SUITE_P(Cases, DoubleClicks,
                         ::testing::Values(DoubleClickCase{"NBitColumn", true, 2, {"4", "3"}},
                                           DoubleClickCase{"FreqColumn", true, 1, {"4", "4"}},
                                           DoubleClickCase{"EmptySpace", true, -1, {"4", "4"}},
                                           DoubleClickCase{"SaveUnchecked", false, 2, {"4", "4"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelWavFiles, RadiosUncheckTheirPartnerAndSetFlashAndPortAtOnce) {
    testing::ExpectRadioPairs(Dialog());
    // The record follows each click, not OK.
    struct Step {
        const char* click;
        bool nandFlash, uartPort;
    };
    // Each step changes one flag and expects the other to keep its value, so a click that
    // disturbed the other pair of radios would show: flash on, port on, flash off, port off.
    for (const Step& step : {Step{"1038", true, false}, Step{"1055", true, true},
                             Step{"1053", false, true}, Step{"1056", false, false}}) {
        Control<QRadioButton>(step.click)->click();
        EXPECT_EQ(settings.NandFlash, step.nandFlash) << step.click;
        EXPECT_EQ(settings.UartPort, step.uartPort) << step.click;
    }
}

TEST_F(SelWavFiles, ARunEndsWithItsMessageAndOkEnabledAndTheNextOpeningRebuildsTheList) {
    const QString w0 = Wave("w0.wav", 8000);
    const QString w1 = Wave("w1.wav", 16000);
    const QString w2 = Wave("w2.wav", 22050);
    Dialog().AddFiles({w0, w1, w2});
    Select({2});
    Button("1021")->click();  // w0, w2, w1
    // Saving must be checked before button 1052 is pressed, since the button is disabled until
    // then.
    Control<QCheckBox>("1040")->click();
    Select({0});
    Button("1052")->click();  // w0 gets 3 bits
    Control<QRadioButton>("1038")->click();
    Control<QLineEdit>("1026")->setText("10000");

    // Connected before the run, because a complete run closes the dialog by itself and the signal
    // would be gone by the time RunToEnd returns.
    QSignalSpy finished(&Dialog(), &QDialog::finished);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(BoxTexts(), QStringList{"Finish up converting!!\n\n 3 file(s) has been converted to "
                                      "\"VOXA_DATA.HDR\""});
    EXPECT_TRUE(Button("1")->isEnabled());
    EXPECT_EQ(Control<CGradientProgressCtrl>("1014")->GetPos(), 100);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toInt(), QDialog::Accepted);
    EXPECT_TRUE(fs::exists(folder / "VOXA_DATA.HDR"));
    EXPECT_TRUE(fs::exists(folder / "VOXA_DATA.h"));
    EXPECT_FALSE(fs::exists(folder / "w0.enc"));  // "Temp file clean" is checked

    // The record follows the list's order after the move, not the order in which the files were
    // added, and the three vectors match index by index: w0 is entry 0 with 8000 and 3 bits.
    EXPECT_EQ(settings.WavePaths,
              (std::vector<std::string>{w0.toStdString(), w2.toStdString(), w1.toStdString()}));
    EXPECT_EQ(settings.FreqTexts, (std::vector<std::string>{"8000", "22050", "16000"}));
    EXPECT_EQ(settings.NBitTexts, (std::vector<std::string>{"3", "4", "4"}));
    EXPECT_TRUE(settings.SaveFreqNBit);
    EXPECT_TRUE(settings.TempFileClean);
    EXPECT_EQ(settings.OutputFileName, "VOXA_DATA.HDR");

    // The next opening shows the same files in the same order, bits back at 4
    // and the flash choice back at Serial.
    dialog.reset();
    // This lookup opens the second dialog, which has nothing but the record to build its rows
    // from.
    EXPECT_EQ(Column(4), (QStringList{w0, w2, w1}));
    EXPECT_EQ(Column(1), (QStringList{"8000", "22050", "16000"}));
    // The record held "3" for w0 after OK, but the bits are not restored from it.
    EXPECT_EQ(Column(2), (QStringList{"4", "4", "4"}));
    EXPECT_FALSE(settings.NandFlash);
}

TEST_F(SelWavFiles, PathsLongerThan255CharactersStayWholeThroughMovesAndOk) {
    // The length is spread over two folders because file systems commonly limit a single name to
    // 255 bytes.
    const std::string deep = folder / (std::string(120, 'd') + "/" + std::string(120, 'e'));
    fs::create_directories(deep);
    // Wave expects a name relative to the scratch folder, so the folder's path and the separator
    // are cut off again. What remains is 120 + 1 + 120 + 9 = 250 characters.
    const std::string longName = deep.substr(folder.path().size() + 1) + "/long.wav";
    const QString longPath = Wave(longName, 8000);
    // The total depends on where the scratch folder lies, so the test checks that the path really
    // passes 255 before relying on it.
    ASSERT_GT(longPath.size(), 255);
    const QString shortPath = Wave("short.wav", 8000);
    Dialog().AddFiles({shortPath, longPath});
    Select({1});
    Button("1021")->click();
    EXPECT_EQ(Column(4), (QStringList{longPath, shortPath}));
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(settings.WavePaths,
              (std::vector<std::string>{longPath.toStdString(), shortPath.toStdString()}));
    EXPECT_TRUE(fs::exists(folder / "VOXA_DATA.HDR"));
}

TEST_F(SelWavFiles, RestoringStopsAtAFileThatCannotBeRead) {
    const QString a = Wave("a.wav", 8000);
    const QString b = Wave("b.wav", 8000);
    // The middle path is never written. Reading the column below opens the dialog, which lists a,
    // warns once about gone.wav and does not go on to b.
    settings.WavePaths = {a.toStdString(), folder / "gone.wav", b.toStdString()};
    EXPECT_EQ(Column(4), QStringList{a});
    ASSERT_EQ(boxes.records().size(), 1u);
    EXPECT_EQ(boxes.records()[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(Control<QPushButton>("1")->isEnabled());
}

// A reason for OK to refuse, with the beginning of the message it must show.
struct RefusalCase {
    const char* name;
    bool withFiles;
    const char* address;
    const char* messageStart;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class OkRefusals : public SelWavFiles, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(OkRefusals, ShowTheMessageAndLeaveOkEnabled) {
    const RefusalCase& c = GetParam();
    if (c.withFiles)
        Dialog().AddFiles({Wave("a.wav", 8000)});
    Control<QLineEdit>("1026")->setText(c.address);
    Button("1")->click();
    // The wait makes the test independent of whether the refusal comes within the click or later
    // from the worker; the box is awaited separately, as it may follow the end of the run.
    ASSERT_TRUE(WaitUntil([&] { return !Dialog().IsRunning(); }));
    ASSERT_TRUE(WaitUntil([&] { return !boxes.records().empty(); }));
    EXPECT_TRUE(BoxTexts()[0].startsWith(c.messageStart)) << BoxTexts()[0].toStdString();
    EXPECT_TRUE(Button("1")->isEnabled());
    EXPECT_FALSE(fs::exists(folder / "VOXA_DATA.HDR"));
}

// Each case has a single reason to fail: the empty list comes with a usable address, and the bad
// address comes with a readable file.
INSTANTIATE_TEST_SUITE_P(Cases, OkRefusals,
                         ::testing::Values(RefusalCase{"EmptyList", false, "0", "No Wav Files"},
                                           RefusalCase{"AddressWithoutHexDigits", true, "XYZ",
                                                       "the start address \"XYZ\""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelWavFiles, AnEncoderFailureShowsItsNumberAndReasonAndLeavesOkEnabled) {
    // The good file comes first, so the run has already encoded it when the codec refuses the
    // second one. That is what makes the check for good.enc below meaningful.
    Dialog().AddFiles({Wave("good.wav", 8000), Wave("bad.wav", 8000, "FAIL")});
    QSignalSpy finished(&Dialog(), &QDialog::finished);
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(boxes.records().size(), 1u);
    // The fake codec returns -1 for "FAIL", and that number appears in the text.
    EXPECT_TRUE(BoxTexts()[0].startsWith("Internal Error; -1")) << BoxTexts()[0].toStdString();
    // The codec's own report follows the number.
    EXPECT_TRUE(BoxTexts()[0].contains("fake codec refuses")) << BoxTexts()[0].toStdString();
    EXPECT_TRUE(Button("1")->isEnabled());
    EXPECT_EQ(finished.count(), 0);                 // the dialog stays open
    EXPECT_FALSE(fs::exists(folder / "good.enc"));  // it went with the failed run
    EXPECT_FALSE(fs::exists(folder / "VOXA_DATA.HDR"));
}

TEST_F(SelWavFiles, ClosingDuringARunStopsItAfterTheCurrentFile) {
    QStringList waves;
    // Five files at 200 ms each keep the run going for about a second, long enough to close the
    // dialog in the middle of it.
    for (int k = 0; k < 5; ++k)
        waves << Wave("slow" + std::to_string(k) + ".wav", 8000, "SLOW");
    Dialog().AddFiles(waves);
    QSignalSpy finished(&Dialog(), &QDialog::finished);
    Button("1")->click();
    // OK being disabled shows that the run has begun, so the close below falls within it.
    ASSERT_TRUE(WaitUntil([&] { return !Button("1")->isEnabled(); }));
    Button("2")->click();
    EXPECT_EQ(finished.count(), 0);  // not before the run has stopped
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(finished[0][0].toInt(), QDialog::Rejected);
    EXPECT_FALSE(Dialog().IsRunning());
    // A run stopped by closing ends silently, with neither a success nor an error box.
    EXPECT_TRUE(boxes.records().empty());
    EXPECT_FALSE(fs::exists(folder / "VOXA_DATA.HDR"));
    EXPECT_FALSE(fs::exists(folder / "slow4.enc"));
}

TEST_F(SelWavFiles, DestroyingTheDialogDuringARunWaitsForItsCurrentFile) {
    QStringList waves;
    for (int k = 0; k < 5; ++k)
        waves << Wave("slow" + std::to_string(k) + ".wav", 8000, "SLOW");
    Dialog().AddFiles(waves);
    Button("1")->click();
    ASSERT_TRUE(Dialog().IsRunning());
    // Blocks until the worker has finished its current file, so the log read below is no longer
    // being written.
    dialog.reset();
    // The run has ended with the dialog: the codec was not called for every
    // file, and no output appears.
    std::ifstream log(folder / "codec.log");
    int calls = 0;
    for (std::string line; std::getline(log, line);)
        ++calls;
    // The codec logs one line per call. Two leaves room for the run to have moved on to a second
    // file before it was stopped; going through all the waves would log at least five.
    EXPECT_LE(calls, 2);
    EXPECT_FALSE(fs::exists(folder / "slow4.enc"));
    EXPECT_FALSE(fs::exists(folder / "VOXA_DATA.HDR"));
}

}  // namespace
}  // namespace tarvo
