/*
 * Runs the recorder against scratch folders and compares the returned names, the file contents and
 * flash.log. The cases cover numbering after existing files, images arriving interleaved, images
 * dropped or empty, and a path that cannot be a folder.
 */
#include "sim/flash_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/support/scratch_folder.h"

namespace tarvo::sim {
namespace {

using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;

TEST(FlashRecorder, NumbersAfterWhatIsThereAndNeverOverwrites) {
    ScratchFolder folder;
    const std::string flash = folder / "flash";
    std::filesystem::create_directory(flash);
    // The highest number in the folder, so the next image is 008; the gap from 001 to 006 is not
    // filled.
    WriteBytes(flash + "/007-usb.img", {7});
    // Does not begin with a number, so its 009 must not push the count to 010.
    WriteBytes(flash + "/notes-009.img", {9});  // not one of ours

    auto recorder = FlashRecorder::Open(flash);
    ASSERT_TRUE(recorder) << recorder.error().message;
    auto first = recorder->Record("serial", std::vector<std::uint8_t>{1, 2}, {}, "verdict=ok");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "008-serial.img");
    // Takes a log line but no number: the image after it is 009.
    ASSERT_TRUE(recorder->Note("usb", "verdict=refused: x"));
    auto second = recorder->Record("usb", std::vector<std::uint8_t>{3},
                                   std::vector<std::uint8_t>{4}, "verdict=ok");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, "009-usb.img");

    EXPECT_EQ(ReadBytes(flash + "/007-usb.img"), std::vector<std::uint8_t>{7});
    // Header byte 3 and payload byte 4 end up back to back in one file.
    EXPECT_EQ(ReadBytes(flash + "/009-usb.img"), (std::vector<std::uint8_t>{3, 4}));
    std::ifstream log(flash + "/flash.log");
    std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all,
              "008-serial.img link=serial verdict=ok\n- link=usb verdict=refused: x\n"
              "009-usb.img link=usb verdict=ok\n");
}

TEST(FlashRecorder, StreamedImagesAreNumberedAsTheyFinishAndAbandonedOnesLeaveNothing) {
    ScratchFolder folder;
    const std::string flash = folder / "flash";
    auto recorder = FlashRecorder::Open(flash);
    ASSERT_TRUE(recorder) << recorder.error().message;

    // Two images are open at once and fed in turn; each has its own temporary file, so the bytes
    // must not mix.
    FlashImage usb = recorder->Begin("usb");
    usb.Append(std::vector<std::uint8_t>{1, 2});
    FlashImage serial = recorder->Begin("serial");
    serial.Append(std::vector<std::uint8_t>{9});
    usb.Append(std::vector<std::uint8_t>{3});
    EXPECT_EQ(usb.size(), 3u);
    {
        // Goes out of scope without Finish, so its destructor removes the file and no number is
        // used.
        FlashImage abandoned = recorder->Begin("usb");
        abandoned.Append(std::vector<std::uint8_t>(5000, 7));
    }
    // The serial image began second but finishes first, so it gets 001.
    auto first = recorder->Finish(serial, "serial", "verdict=ok");
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, "001-serial.img");
    auto second = recorder->Finish(usb, "usb", "verdict=interrupted: x");
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*second, "002-usb.img");
    EXPECT_FALSE(usb.active());
    // Nothing arrived: an empty image is still recorded with its line.
    FlashImage nothing;
    auto third = recorder->Finish(nothing, "serial", "verdict=interrupted: y");
    ASSERT_TRUE(third) << third.error().message;

    EXPECT_EQ(ReadBytes(flash + "/001-serial.img"), std::vector<std::uint8_t>{9});
    EXPECT_EQ(ReadBytes(flash + "/002-usb.img"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(ReadBytes(flash + "/003-serial.img").empty());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(flash))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // The complete listing, so a leftover ".incoming-" file would fail the test.
    EXPECT_EQ(names, (std::vector<std::string>{"001-serial.img", "002-usb.img", "003-serial.img",
                                               "flash.log"}));
}

TEST(FlashRecorder, UnusableFolderIsAClearError) {
    ScratchFolder folder;
    WriteBytes(folder / "file", {1});
    // The path is a regular file, so Open can neither create nor list a folder there.
    auto recorder = FlashRecorder::Open(folder / "file");
    ASSERT_FALSE(recorder);
    EXPECT_NE(recorder.error().message.find(folder / "file"), std::string::npos);
}

}  // namespace
}  // namespace tarvo::sim
