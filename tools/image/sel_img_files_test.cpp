#include "tools/image/sel_img_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>

#include "tests/support/bmp_writer.h"
#include "tests/support/scratch_folder.h"
#include "tools/image/image_preview_area.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using testing::TestPicture;
using testing::WriteBmp;

QApplication& App() {
    static int argc = 1;
    static char name[] = "image_dialog_test";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

// Records the messages instead of showing boxes, and answers the file dialog.
class TestDialog : public CSelImgFiles {
  public:
    QStringList chosen;
    QStringList messages;

  protected:
    QStringList ChooseFiles() override { return chosen; }
    void ShowMessage(const QString& text) override { messages << text; }
};

class SelImgFiles : public ::testing::Test {
  protected:
    template <typename T>
    T* Control(const char* id) {
        T* control = dialog.findChild<T*>(id);
        EXPECT_NE(control, nullptr) << id;
        return control;
    }
    QTreeWidget* List() { return Control<QTreeWidget>("1036"); }
    void Click(const char* id) { Control<QPushButton>(id)->click(); }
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
    std::vector<int> SelectedRows() {
        std::vector<int> rows;
        for (int row = 0; row < List()->topLevelItemCount(); ++row) {
            if (List()->topLevelItem(row)->isSelected())
                rows.push_back(row);
        }
        return rows;
    }
    // Starts a run with OK and waits (bounded) for its end.
    bool RunToEnd() {
        QSignalSpy ended(&dialog, &CSelImgFiles::RunEnded);
        Click("1");
        return ended.wait(20000);
    }

    QApplication& app = App();  // before any widget
    ScratchFolder folder;
    TestDialog dialog;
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
    dialog.chosen = {logo, logo2, missing, pipe, logo};
    Click("1024");
    ASSERT_EQ(Names(), (QStringList{"logo.BMP", "Logo2.BMP", "logo.BMP"}));
    EXPECT_EQ(List()->topLevelItem(0)->text(1), QString::number(fs::file_size(logo.toStdString())));
    EXPECT_EQ(List()->topLevelItem(1)->text(1),
              QString::number(fs::file_size(logo2.toStdString())));
    EXPECT_EQ(List()->topLevelItem(1)->text(2), logo2);
    ASSERT_EQ(dialog.messages.size(), 1);
    EXPECT_TRUE(dialog.messages[0].contains(missing));
    EXPECT_TRUE(dialog.messages[0].contains(pipe + ": not a regular file"))
        << dialog.messages[0].toStdString();
}

struct MoveCase {
    const char* name;
    const char* button;
    std::vector<int> selected;
    QStringList order;
    std::vector<int> selectedAfter;
};

class ListMoves : public SelImgFiles, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(ListMoves, MoveRowsAsTheyShould) {
    const MoveCase& c = GetParam();
    QStringList paths;
    for (const char* name : {"r0.bmp", "r1.bmp", "r2.bmp", "r3.bmp", "r4.bmp"})
        paths << Bmp(name);
    dialog.AddFiles(paths);
    for (int row : c.selected)
        List()->topLevelItem(row)->setSelected(true);
    Click(c.button);
    QStringList order;
    for (const QString& name : Names())
        order << name.left(2);
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(SelectedRows(), c.selectedAfter);
    // The path moves with its row.
    for (int row = 0; row < List()->topLevelItemCount(); ++row)
        EXPECT_TRUE(List()->topLevelItem(row)->text(2).endsWith(order[row] + ".bmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListMoves,
    ::testing::Values(
        MoveCase{"UpAtTheTopStays", "1021", {0, 1}, {"r0", "r1", "r2", "r3", "r4"}, {0, 1}},
        MoveCase{"UpMovesABlock", "1021", {1, 2}, {"r1", "r2", "r0", "r3", "r4"}, {0, 1}},
        // The top row stops the move for every selected row after it.
        MoveCase{"UpStopsAtTheTopRow", "1021", {0, 2}, {"r0", "r1", "r2", "r3", "r4"}, {0, 2}},
        MoveCase{"DownAtTheBottomStays", "1022", {4}, {"r0", "r1", "r2", "r3", "r4"}, {4}},
        MoveCase{"DownMovesOne", "1022", {2}, {"r0", "r1", "r3", "r2", "r4"}, {3}},
        MoveCase{"DownMovesSeveral", "1022", {0, 2}, {"r1", "r0", "r3", "r2", "r4"}, {1, 3}},
        MoveCase{"DeleteRemovesTheSelectedRows", "1017", {1, 3}, {"r0", "r2", "r4"}, {}},
        MoveCase{"DeleteWithoutSelection", "1017", {}, {"r0", "r1", "r2", "r3", "r4"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelImgFiles, RadiosUncheckTheirPartner) {
    auto* serial = Control<QRadioButton>("1053");
    auto* nand = Control<QRadioButton>("1038");
    auto* usb = Control<QRadioButton>("1056");
    auto* uart = Control<QRadioButton>("1055");
    nand->click();
    EXPECT_TRUE(nand->isChecked());
    EXPECT_FALSE(serial->isChecked());
    EXPECT_TRUE(usb->isChecked());
    serial->click();
    EXPECT_FALSE(nand->isChecked());
    uart->click();
    EXPECT_FALSE(usb->isChecked());
    EXPECT_TRUE(serial->isChecked());
    usb->click();
    EXPECT_FALSE(uart->isChecked());
}

TEST_F(SelImgFiles, OkRunsTheConversionWithTheListLocked) {
    dialog.AddFiles({Bmp("a.bmp"), Bmp("b.bmp", 3)});
    const QString output = QString::fromStdString(folder / "Image.hdr");
    Control<QLineEdit>("1035")->setText(output);
    Control<QLineEdit>("1026")->setText("1000");
    Control<QLineEdit>("1028")->setText("0");
    Control<QRadioButton>("1055")->click();  // UART

    QSignalSpy ended(&dialog, &CSelImgFiles::RunEnded);
    Click("1");
    EXPECT_FALSE(Control<QPushButton>("1")->isEnabled());
    EXPECT_FALSE(List()->isEnabled());
    EXPECT_FALSE(Control<QPushButton>("1024")->isEnabled());
    EXPECT_FALSE(Control<QRadioButton>("1053")->isEnabled());
    EXPECT_TRUE(Control<QPushButton>("2")->isEnabled());
    ASSERT_TRUE(ended.wait(20000));

    EXPECT_TRUE(Control<QPushButton>("1")->isEnabled());
    EXPECT_TRUE(List()->isEnabled());
    EXPECT_EQ(Control<QProgressBar>("1037")->value(), 100);
    EXPECT_EQ(dialog.messages,
              QStringList{"Finish up converting!!\n\n2 file(s) has been converted to \"" + output +
                          "\""});
    EXPECT_EQ(fs::file_size(folder / "Image.hdr"), 2048u);
    EXPECT_TRUE(fs::exists(folder / "Image.h"));
    EXPECT_FALSE(fs::exists(folder / "a.bin"));
    EXPECT_TRUE(Control<ImagePreviewArea>("1043")->picture().isNull());
}

TEST_F(SelImgFiles, RunFailuresEndWithTheirMessage) {
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(dialog.messages, QStringList{"No Image Files"});
    EXPECT_TRUE(fs::is_empty(folder.path()));

    dialog.AddFiles({Bmp("a.bmp")});
    Control<QLineEdit>("1035")->setText(QString::fromStdString(folder / "Image.hdr"));
    Control<QLineEdit>("1026")->setText("XYZ");
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(dialog.messages.size(), 2);
    EXPECT_TRUE(dialog.messages[1].startsWith("Address \"XYZ\""))
        << dialog.messages[1].toStdString();
    EXPECT_TRUE(Control<QPushButton>("1")->isEnabled());
    EXPECT_FALSE(fs::exists(folder / "Image.hdr"));
}

TEST_F(SelImgFiles, PreviewShowsTheDecodedConvertedImageForTheDisplayTime) {
    WriteBmp(folder / "red.bmp", TestPicture{3, 2, std::vector<std::uint32_t>(6, 0xFF0000)});
    dialog.AddFiles({QString::fromStdString(folder / "red.bmp")});
    Control<QLineEdit>("1035")->setText(QString::fromStdString(folder / "Image.hdr"));
    Control<QLineEdit>("1028")->setText("60000");
    QSignalSpy ended(&dialog, &CSelImgFiles::RunEnded);
    Click("1");
    // The bitmap shows pure red; the converted image shows red as RGB565 keeps it.
    auto* preview = Control<ImagePreviewArea>("1043");
    QImage shown;
    for (int waited = 0; waited < 20000 && shown.isNull(); waited += 10) {
        QTest::qWait(10);
        if (!preview->picture().isNull() && preview->picture().pixel(0, 0) == qRgb(0xF8, 0, 0))
            shown = preview->picture();
    }
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.size(), QSize(3, 2));
    Click("2");  // stop the long display
    ASSERT_TRUE(ended.wait(20000));
    EXPECT_TRUE(preview->picture().isNull());
}

TEST_F(SelImgFiles, CancelDuringARunStopsItAndThenCloses) {
    dialog.AddFiles({Bmp("a.bmp"), Bmp("b.bmp")});
    Control<QLineEdit>("1035")->setText(QString::fromStdString(folder / "Image.hdr"));
    Control<QLineEdit>("1028")->setText("60000");
    dialog.show();
    QSignalSpy ended(&dialog, &CSelImgFiles::RunEnded);
    Click("1");
    Click("2");
    EXPECT_TRUE(dialog.isVisible());  // it waits for the run
    ASSERT_TRUE(ended.wait(20000));
    EXPECT_FALSE(ended.takeFirst().at(0).toBool());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(dialog.messages.isEmpty());
    EXPECT_FALSE(fs::exists(folder / "Image.hdr"));
}

}  // namespace
}  // namespace tarvo
