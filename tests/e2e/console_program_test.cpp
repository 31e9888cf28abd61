// The tarvo program's command line, run on the offscreen platform.
#include <gtest/gtest.h>

#include <QImage>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "console/artwork.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"
#include "tools/image/sel_img_files.h"
#include "tools/voice/sel_wav_files.h"
#include "tools/voice/voice_run_settings.h"

namespace tarvo {
namespace {

// Starts the tarvo program as a child process and judges it by its exit code, its stderr and the
// picture that --screenshot writes. One table of cases covers command lines that end at once; the
// other opens each tool's window. Expected sizes and colours come partly from the console's own
// drawing code and dialogs, used inside the test process, so both sides must see the same fonts
// and artwork.
struct ProgramCase {
    std::vector<std::string> args;
    int exitCode;
    const char* errorPart;
};

// GoogleTest finds this by the argument's namespace and prints the arguments with a failure;
// without it the case would appear as raw bytes.
void PrintTo(const ProgramCase& c, std::ostream* out) {
    for (const std::string& arg : c.args)
        *out << arg << " ";
}

class ProgramTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramTest, CommandLine) {
    auto result = testing::RunProgram("tarvo", GetParam().args, {{"QT_QPA_PLATFORM", "offscreen"}});
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.err;
    EXPECT_NE(result.err.find(GetParam().errorPart), std::string::npos) << result.err;
}

// Refused arguments give 2, but an unwritable screenshot path gives 1, since that command line is
// valid and only the work fails. The cases have no name generator, so they are named by index and
// reordering them renames the tests.
INSTANTIATE_TEST_SUITE_P(
    Tarvo, ProgramTest,
    ::testing::Values(ProgramCase{{"--help"}, 0, ""}, ProgramCase{{"--bogus"}, 2, "bogus"},
                      ProgramCase{{"--tool", "paint"}, 2, "unknown tool 'paint'"},
                      ProgramCase{{"--fake-usb", "maybe"}, 2, "present or absent"},
                      ProgramCase{{"--screenshot", "/nonexistent/dir/x.png"}, 1, "cannot write"}));

TEST(TarvoProgram, ScreenshotShowsTheAttachedState) {
    testing::ScratchFolder folder;
    const std::string file = folder / "window.png";
    // --fake-usb settles the device state, so the picture does not depend on what is plugged in.
    auto result = testing::RunProgram("tarvo", {"--fake-usb", "present", "--screenshot", file},
                                      {{"QT_QPA_PLATFORM", "offscreen"}});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    QImage picture(QString::fromStdString(file));
    EXPECT_EQ(picture.size(), QSize(500, 353));
    // The banner's top left pixel is ours.
    EXPECT_EQ(picture.pixelColor(0, 0), DrawBanner().pixelColor(0, 0));
}

struct ToolCase {
    const char* tool;
    // A function, so that the dialog is made while the test runs and not when the cases are
    // listed: a QWidget needs a QApplication first.
    std::function<QSize()> size;  // none: laid out by its contents
};

void PrintTo(const ToolCase& c, std::ostream* out) {
    *out << c.tool;
}

class ToolScreenshot : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolScreenshot, OpensTheToolsWindow) {
    testing::ScratchFolder folder;
    const std::string file = folder / "tool.png";
    auto result = testing::RunProgram("tarvo", {"--tool", GetParam().tool, "--screenshot", file},
                                      {{"QT_QPA_PLATFORM", "offscreen"}});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    QImage picture(QString::fromStdString(file));
    // QImage gives a null picture for a file it cannot load. For headergen, which has no expected
    // size, this is the check on the picture.
    ASSERT_FALSE(picture.isNull());
    // An empty std::function, made from nullptr, tests false.
    if (GetParam().size) {
        EXPECT_EQ(picture.size(), GetParam().size());
    }
}

// The list tools' windows have a fixed size in dialog units of their font:
// the picture is the whole window, as large as the same dialog made here.
INSTANTIATE_TEST_SUITE_P(Tools, ToolScreenshot,
                         ::testing::Values(ToolCase{"voice",
                                                    [] {
                                                        // The dialog is never shown here; its size is read
                                                        // straight after construction, so the constructor
                                                        // must already have set it.
                                                        VoiceRunSettings settings;
                                                        return CSelWavFiles(settings).size();
                                                    }},
                                           ToolCase{"headergen", nullptr},
                                           ToolCase{"image", [] { return CSelImgFiles().size(); }}),
                         [](const auto& info) { return std::string(info.param.tool); });

}  // namespace
}  // namespace tarvo
