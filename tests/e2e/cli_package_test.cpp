// tarvo-cli inspect, pack and unpack as a user runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "formats/download_header.h"
#include "package/package_format.h"
#include "tests/support/model_key_fixture.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"

namespace tarvo {
namespace {

using testing::ReadBytes;
using testing::RunProgram;
using testing::ScratchFolder;
using testing::WriteBytes;

// Compares the whole of stdout. The numbers follow from the header: 4608 bytes make 72 packets of
// 64 bytes, and the address field 0x40 is shown as 0x8000, which is 0x40 times 0x200.
TEST(CliInspect, PrintsTheFiveHeaderLines) {
    ScratchFolder folder;
    DownloadHeader header =
        FillDownloadHeader(4608, kPortUsb, kFlashNand, 0x40, PacketPadding::kNoPadding);
    ASSERT_TRUE(WriteDownloadImage(folder / "img.hdr", header, std::vector<std::uint8_t>(4608)));
    auto result = RunProgram("tarvo-cli", {"inspect", folder / "img.hdr"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "-> port: USB\n-> flash memory: NAND\n-> start address: 0x00008000\n"
              "-> file size: 4608\n-> packet count: 72\n");
}

// Three ways not to be an image: "short" consists of the "$" mark but has just 14 bytes, "nomark"
// is longer without a "$", and "missing" is never written. Each must give exit 1, nothing on
// stdout and the path on stderr.
TEST(CliInspect, RefusesWhatIsNotAnImage) {
    ScratchFolder folder;
    WriteBytes(folder / "short", std::vector<std::uint8_t>(14, '$'));
    WriteBytes(folder / "nomark", std::vector<std::uint8_t>(1024, 'x'));
    for (const char* name : {"short", "nomark", "missing"}) {
        auto result = RunProgram("tarvo-cli", {"inspect", folder / name});
        EXPECT_EQ(result.exitCode, 1) << name;
        EXPECT_TRUE(result.out.empty()) << name;
        EXPECT_NE(result.err.find(folder / name), std::string::npos) << result.err;
    }
}

TEST(CliPackUnpack, RoundTripsWithTheShippedKeysAndRefusesAnotherModel) {
    ScratchFolder folder;
    // Different sizes and seeds, so that images unpacked in the wrong order or cut to a wrong
    // length cannot compare equal.
    const std::vector<std::uint8_t> images[3] = {testing::PatternBytes(2048, 1),
                                                 testing::PatternBytes(5000, 2),
                                                 testing::PatternBytes(1088, 3)};
    std::vector<std::string> args = {"pack", "--model", "3", "-o", folder / "qmzt.dll"};
    // The position of an argument decides the name its image gets when unpacked, so the loop keeps
    // the order in which kPackageImageNames is read below.
    for (int i = 0; i < 3; ++i) {
        WriteBytes(folder / ("in" + std::to_string(i)), images[i]);
        args.push_back(folder / ("in" + std::to_string(i)));
    }
    auto packed = RunProgram("tarvo-cli", args);
    ASSERT_EQ(packed.exitCode, 0) << packed.err;

    std::filesystem::create_directory(folder / "out");
    auto unpacked =
        RunProgram("tarvo-cli", {"unpack", "--model", "3", folder / "qmzt.dll", folder / "out"});
    // Fatal, because the loop below reads files that a failed run would not have left.
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ReadBytes(folder / "out" + "/" + kPackageImageNames[i]), images[i]);

    // Another model's key unpacks to noise: the images no longer start with "$".
    std::filesystem::create_directory(folder / "other");
    auto other =
        RunProgram("tarvo-cli", {"unpack", "--model", "4", folder / "qmzt.dll", folder / "other"});
    // A wrong model is not noticed by unpack: the run succeeds, and only the bytes it wrote tell
    // the difference.
    ASSERT_EQ(other.exitCode, 0);
    EXPECT_NE(ReadBytes(folder / "other/edogvoice.hdr"), images[0]);
}

// The package "p" is never written, so exit 1 alone would prove little. The message must name the
// key file and the variable that points to it, which shows that the keys were what stopped the
// run.
TEST(CliPackUnpack, ExplainsAMissingOrBrokenKeyFile) {
    ScratchFolder folder;
    WriteBytes(folder / "broken.conf", {'k', 'e', 'y', '\n'});
    for (const std::string& keys : {folder / "missing.conf", folder / "broken.conf"}) {
        auto result = RunProgram("tarvo-cli", {"unpack", folder / "p", folder.path()},
                                 {{"TARVO_KEYS", keys}});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(keys), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("TARVO_KEYS"), std::string::npos) << result.err;
    }
}

// 50 bytes are fewer than the 96 of the table, so the package ends before its table does.
TEST(CliPackUnpack, TruncatedPackageFailsWithTheReason) {
    ScratchFolder folder;
    WriteBytes(folder / "qmzt.dll", std::vector<std::uint8_t>(50));
    auto result = RunProgram("tarvo-cli", {"unpack", folder / "qmzt.dll", folder.path()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("96-byte table"), std::string::npos) << result.err;
}

// An image that cannot be written or put in place after another was: the
// unpack fails saying which and why, without blaming the package, and leaves
// the folder as it was (the older file of the first image's name included).
struct UnpackFailure {
    const char* name;
    // Puts a folder where the second image has to go.
    bool folderNamedLikeTheMap;
    // Limit in bytes on any file the unpack run writes; -1 sets none.
    long long fileSizeLimit;
    const char* error;
};

void PrintTo(const UnpackFailure& c, std::ostream* out) {
    *out << c.name;
}

class CliUnpackFailure : public ::testing::TestWithParam<UnpackFailure> {};

TEST_P(CliUnpackFailure, LeavesTheFolderAsItWas) {
    const UnpackFailure& c = GetParam();
    ScratchFolder folder;
    std::vector<std::string> args = {"pack", "-o", folder / "qmzt.dll"};
    // The second image, 1 048 576 bytes, is the one that breaks the limit of 65 536; the first,
    // 4096, fits. The failure therefore comes when the first image has already been dealt with,
    // which is the state that has to be undone.
    const std::size_t sizes[3] = {4096, 1 << 20, 1024};
    for (int i = 0; i < 3; ++i) {
        WriteBytes(folder / ("in" + std::to_string(i)), testing::PatternBytes(sizes[i], i));
        args.push_back(folder / ("in" + std::to_string(i)));
    }
    ASSERT_EQ(RunProgram("tarvo-cli", args).exitCode, 0);
    std::filesystem::create_directory(folder / "out");
    // An older file under the first image's name, with content that no pattern of 4096 bytes can
    // equal.
    WriteBytes(folder / "out/edogvoice.hdr", {1, 2, 3});
    // The entry inside keeps the folder from being empty, so neither a rename onto it nor a plain
    // removal can clear the way.
    if (c.folderNamedLikeTheMap)
        std::filesystem::create_directories(folder / "out/edogmap.hdr/kept");

    // The limit applies to the unpack run alone; pack has already written the larger package
    // without one.
    testing::RunLimits limits;
    limits.fileSizeLimit = c.fileSizeLimit;
    auto result =
        RunProgram("tarvo-cli", {"unpack", folder / "qmzt.dll", folder / "out"}, {}, limits);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("does not match"), std::string::npos) << result.err;
    // A leftover temporary file would show up as an extra name. The names are sorted because a
    // directory walk has no fixed order.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "out"))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    const std::vector<std::string> before =
        c.folderNamedLikeTheMap ? std::vector<std::string>{"edogmap.hdr", "edogvoice.hdr"}
                                : std::vector<std::string>{"edogvoice.hdr"};
    EXPECT_EQ(left, before);
    EXPECT_EQ(ReadBytes(folder / "out/edogvoice.hdr"), (std::vector<std::uint8_t>{1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(Cases, CliUnpackFailure,
                         ::testing::Values(UnpackFailure{"FolderNamedLikeTheMap", true, -1,
                                                         "edogmap.hdr: Is a directory"},
                                           UnpackFailure{"FileSizeLimitBelowTheMap", false,
                                                         64 * 1024, "edogmap.hdr: File too large"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliUsage, BadArgumentsExitWithTwo) {
    // Naming the type of the first element lets the braced list deduce its element type. The files
    // a, b and c of the pack case do not exist, yet the answer is 2 and not 1: the model number is
    // judged before any file is read.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{},
          {"inspect"},
          {"pack", "--model", "11", "-o", "x", "a", "b", "c"},
          {"no-such-command"}}) {
        EXPECT_EQ(RunProgram("tarvo-cli", args).exitCode, 2);
    }
    EXPECT_EQ(RunProgram("tarvo-cli", {"--help"}).exitCode, 0);
}

}  // namespace
}  // namespace tarvo
