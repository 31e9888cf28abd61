/*
 * Drives the real dialog through its widgets, found by control id, and checks both the screen
 * state and the files that a run leaves behind. The fixture replaces the file chooser with a
 * scripted one and records message boxes, so no test waits for a user. Runs really happen on the
 * worker thread; the tests start a signal spy, press OK ("1") and let the spy's event loop deliver
 * the queued results. Cancel ("2") serves to stop a run.
 */
#include "tools/image/sel_img_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>

#include "guisupport/message_box.h"
#include "guisupport/testing/dialog_testing.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/scratch_folder.h"
#include "tools/image/image_preview_area.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::FindControl;
using testing::ListEditCase;
using testing::ScratchFolder;
using testing::ScriptedFileChooser;
using testing::TestPicture;
using testing::WriteBmp;

// Holds one fresh dialog per test, together with the folder, box recorder and chooser it works
// with.
class SelImgFiles : public ::testing::Test {
  protected:
    SelImgFiles() { dialog.SetFileChooser(chooser.Chooser()); }

    template <typename T>
    T* Control(const char* id) {
        return FindControl<T>(dialog, id);
    }
    QTreeWidget* List() { return Control<QTreeWidget>("1036"); }
    void Click(const char* id) { Control<QPushButton>(id)->click(); }
    // Writes a one-row bitmap of a single colour and returns its full path, ready for AddFiles.
    // The pixel vector must have exactly width entries to fit the picture's size.
    QString Bmp(const std::string& name, int width = 2) {
        WriteBmp(folder / name, TestPicture{width, 1, std::vector<std::uint32_t>(width, 0xF80000)});
        return QString::fromStdString(folder / name);
    }
    QStringList Names() {
        QStringList names;
        for (int row = 0; row < List()->topLevelItemCount(); ++row)
            names << List()->topLevelItem(row)->text(0);
        return names;
    }
    // Returns the texts of all boxes recorded so far, oldest first. The list grows over a test, so
    // a second run's message is at index 1.
    QStringList BoxTexts() const {
        QStringList texts;
        for (const MessageBoxRecord& record : boxes.records())
            texts << record.text;
        return texts;
    }
    // Starts a run with OK and waits (bounded) for its end.
    bool RunToEnd() {
        // The spy counts only signals that arrive while it exists, so it is set up before the
        // click. The wait also runs the event loop, without which the queued end of the run would
        // never be delivered. The result is false when 20 seconds pass without the signal.
        QSignalSpy ended(&dialog, &CSelImgFiles::RunEnded);
        Click("1");
        return ended.wait(20000);
    }

    ScratchFolder folder;
    MessageBoxRecorder boxes;
    ScriptedFileChooser chooser;
    // Declared last so that the dialog is destroyed first, while the chooser it was given and the
    // folder still exist. The box recorder is likewise in place before the dialog is built.
    CSelImgFiles dialog;
};

TEST_F(SelImgFiles, OpensWithTheDefaults) {
    EXPECT_EQ(dialog.windowTitle(), "Select Image Files");
    EXPECT_EQ(List()->topLevelItemCount(), 0);
    EXPECT_EQ(List()->headerItem()->text(0), "Name");
    EXPECT_EQ(List()->headerItem()->text(1), "Size");
    EXPECT_EQ(List()->headerItem()->text(2), "Dir");
    EXPECT_EQ(List()->columnWidth(2), 350);
    EXPECT_EQ(Control<QLineEdit>("1026")->text(), "0");
    EXPECT_EQ(Control<QLineEdit>("1028")->text(), "100");
    EXPECT_EQ(Control<QLineEdit>("1035")->text(), "Image.hdr");
    EXPECT_TRUE(Control<QCheckBox>("1039")->isChecked());
    // The radios form two pairs, 1053 with 1038 and 1056 with 1055, and exactly one of each pair
    // starts checked.
    EXPECT_TRUE(Control<QRadioButton>("1053")->isChecked());
    EXPECT_FALSE(Control<QRadioButton>("1038")->isChecked());
    EXPECT_TRUE(Control<QRadioButton>("1056")->isChecked());
    EXPECT_FALSE(Control<QRadioButton>("1055")->isChecked());
    EXPECT_EQ(Control<QProgressBar>("1037")->value(), 0);
    EXPECT_TRUE(Control<QPushButton>("1")->isEnabled());
}

TEST_F(SelImgFiles, AddFilesAppendsNameSizeAndPathAndSkipsUnreadableFiles) {
    const QString logo = Bmp("logo.bmp");
    const QString logo2 = Bmp("Logo2.Bmp", 3);
    const QString missing = QString::fromStdString(folder / "missing.bmp");
    // A named pipe would block the open for ever; it is refused at once.
    const QString pipe = QString::fromStdString(folder / "pipe.bmp");
    ASSERT_EQ(::mkfifo((folder / "pipe.bmp").c_str(), 0600), 0);
    // The two bad paths stand before the last good one, which shows that a refused file doesn't
    // end the loop. The first path is repeated to show that duplicates are kept.
    chooser.answer = {logo, logo2, missing, pipe, logo};
    Click("1024");
    ASSERT_EQ(chooser.requests.size(), 1u);
    EXPECT_EQ(chooser.requests[0].title, "Select Image Files");
    EXPECT_EQ(chooser.requests[0].nameFilters, (QStringList{"Image(*.bmp *.BMP)", "All File(*)"}));
    EXPECT_TRUE(chooser.requests[0].multiple);
    // Only the extension is put in upper case: "Logo2.Bmp" is listed as "Logo2.BMP", while the Dir
    // column keeps the path as it was given.
    ASSERT_EQ(Names(), (QStringList{"logo.BMP", "Logo2.BMP", "logo.BMP"}));
    EXPECT_EQ(List()->topLevelItem(0)->text(1), QString::number(fs::file_size(logo.toStdString())));
    EXPECT_EQ(List()->topLevelItem(1)->text(1),
              QString::number(fs::file_size(logo2.toStdString())));
    EXPECT_EQ(List()->topLevelItem(1)->text(2), logo2);
    // Both refused files must share a single box.
    ASSERT_EQ(BoxTexts().size(), 1);
    EXPECT_TRUE(BoxTexts()[0].contains(missing));
    EXPECT_TRUE(BoxTexts()[0].contains(pipe + ": not a regular file"))
        << BoxTexts()[0].toStdString();
}

// Joins the dialog fixture with the list-editing cases from the shared dialog test support, so
// this dialog is held to the same behaviour as the others that use them.
class ListEdits : public SelImgFiles, public ::testing::WithParamInterface<ListEditCase> {};

TEST_P(ListEdits, MoveOrDeleteWholeRows) {
    QStringList paths;
    // Five distinct names make every row recognisable after a move or a deletion.
    for (const char* name : {"r0.bmp", "r1.bmp", "r2.bmp", "r3.bmp", "r4.bmp"})
        paths << Bmp(name);
    dialog.AddFiles(paths);
    testing::ExpectListEdit(dialog, *List(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Shared, ListEdits, ::testing::ValuesIn(testing::ListEditCases()),
                         testing::ListEditCaseName);

TEST_F(SelImgFiles, RadiosUncheckTheirPartner) {
    testing::ExpectRadioPairs(dialog);
}

TEST_F(SelImgFiles, OkRunsTheConversionWithTheListLocked) {
    dialog.AddFiles({Bmp("a.bmp"), Bmp("b.bmp", 3)});
    const QString output = QString::fromStdString(folder / "Image.hdr");
    Control<QLineEdit>("1035")->setText(output);
    Control<QLineEdit>("1026")->setText("1000");
    // A display speed of 0 keeps the pictures from holding up the run.
    Control<QLineEdit>("1028")->setText("0");
    Control<QRadioButton>("1055")->click();  // UART

    QSignalSpy ended(&dialog, &CSelImgFiles::RunEnded);
    Click("1");
    // The end of the run is a queued call, and nothing here runs the event loop before the wait
    // below. The controls are therefore still locked at these checks, however fast the worker is.
    EXPECT_FALSE(Control<QPushButton>("1")->isEnabled());
    EXPECT_FALSE(List()->isEnabled());
    EXPECT_FALSE(Control<QPushButton>("1024")->isEnabled());
    EXPECT_FALSE(Control<QRadioButton>("1053")->isEnabled());
    EXPECT_TRUE(Control<QPushButton>("2")->isEnabled());
    ASSERT_TRUE(ended.wait(20000));

    EXPECT_TRUE(Control<QPushButton>("1")->isEnabled());
    EXPECT_TRUE(List()->isEnabled());
    EXPECT_EQ(Control<QProgressBar>("1037")->value(), 100);
    // Comparing the whole list proves that the run showed this one box and no other.
    EXPECT_EQ(BoxTexts(),
              QStringList{"Finish up converting!!\n\n2 file(s) has been converted to \"" + output +
                          "\""});
    EXPECT_EQ(fs::file_size(folder / "Image.hdr"), 2048u);
    EXPECT_TRUE(fs::exists(folder / "Image.h"));
    // The "Temp file clean" box still has its default tick, so no intermediate file may be left.
    EXPECT_FALSE(fs::exists(folder / "a.bin"));
    // The worker posts the clearing of the preview ahead of the run's end, so the area is already
    // empty here.
    EXPECT_TRUE(Control<ImagePreviewArea>("1043")->picture().isNull());
}

TEST_F(SelImgFiles, RunFailuresEndWithTheirMessage) {
    // The list is empty and the run itself reports it; the dialog doesn't refuse the click.
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(BoxTexts(), QStringList{"No Image Files"});
    EXPECT_TRUE(fs::is_empty(folder.path()));

    dialog.AddFiles({Bmp("a.bmp")});
    Control<QLineEdit>("1035")->setText(QString::fromStdString(folder / "Image.hdr"));
    // The address is passed on as text, so the bad value is found by the run and comes back as an
    // ordinary failure. That this second run starts at all shows that the first failure unlocked
    // the dialog.
    Control<QLineEdit>("1026")->setText("XYZ");
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(BoxTexts().size(), 2);
    EXPECT_TRUE(BoxTexts()[1].startsWith("Address \"XYZ\"")) << BoxTexts()[1].toStdString();
    EXPECT_TRUE(Control<QPushButton>("1")->isEnabled());
    EXPECT_FALSE(fs::exists(folder / "Image.hdr"));
}

TEST_F(SelImgFiles, PreviewShowsTheDecodedConvertedImageForTheDisplayTime) {
    WriteBmp(folder / "red.bmp", TestPicture{3, 2, std::vector<std::uint32_t>(6, 0xFF0000)});
    dialog.AddFiles({QString::fromStdString(folder / "red.bmp")});
    Control<QLineEdit>("1035")->setText(QString::fromStdString(folder / "Image.hdr"));
    // Long enough that the picture stays up until the test stops the run.
    Control<QLineEdit>("1028")->setText("60000");
    QSignalSpy ended(&dialog, &CSelImgFiles::RunEnded);
    Click("1");
    // The bitmap shows pure red; the converted image shows red as RGB565 keeps it.
    auto* preview = Control<ImagePreviewArea>("1043");
    QImage shown;
    // Polls every 10 ms for up to about 20 seconds, with qWait delivering the posted pictures.
    // Looking for 0xF8 tells the two stages apart: five bits of red keep 0xFF as 31, and 31
    // shifted back by three is 0xF8, while the source bitmap still shows 0xFF.
    for (int waited = 0; waited < 20000 && shown.isNull(); waited += 10) {
        QTest::qWait(10);
        if (!preview->picture().isNull() && preview->picture().pixel(0, 0) == qRgb(0xF8, 0, 0))
            shown = preview->picture();
    }
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.size(), QSize(3, 2));
    Click("2");  // stop the long display
    ASSERT_TRUE(ended.wait(20000));
    // A stopped run must clear the preview too.
    EXPECT_TRUE(preview->picture().isNull());
}

TEST_F(SelImgFiles, CancelDuringARunStopsItAndThenCloses) {
    dialog.AddFiles({Bmp("a.bmp"), Bmp("b.bmp")});
    Control<QLineEdit>("1035")->setText(QString::fromStdString(folder / "Image.hdr"));
    Control<QLineEdit>("1028")->setText("60000");
    // The dialog has to be shown first, or the visibility checks below would mean nothing.
    dialog.show();
    QSignalSpy ended(&dialog, &CSelImgFiles::RunEnded);
    Click("1");
    Click("2");
    EXPECT_TRUE(dialog.isVisible());  // it waits for the run
    ASSERT_TRUE(ended.wait(20000));
    // The signal's first argument says whether the run completed, and a stopped run did not.
    EXPECT_FALSE(ended.takeFirst().at(0).toBool());
    // RunEnded is emitted before CloseDialog, but both happen in the same queued call, so the wait
    // returns only after the dialog has closed.
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Being stopped by a close is not reported to the user.
    EXPECT_TRUE(BoxTexts().isEmpty());
    EXPECT_FALSE(fs::exists(folder / "Image.hdr"));
}

}  // namespace
}  // namespace tarvo
