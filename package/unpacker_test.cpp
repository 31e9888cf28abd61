/*
 * Runs the unpacker on real files in a scratch folder and checks both the images and what is left
 * behind. The round trip gets its packages from the packer; the other tests lay theirs out with
 * RawPackage, which checks nothing and so can produce malformed ones. TestKey supplies a known
 * key, so expected bytes can be worked out by hand. Tests that create the update's temporary
 * folder under the scratch folder point TMP there first and restore it before their assertions.
 */
#include "package/unpacker.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

#include "package/model_key_store.h"
#include "package/package_format.h"
#include "package/packer.h"
#include "tests/support/model_key_fixture.h"
#include "tests/support/scratch_folder.h"

namespace tarvo {
namespace {

using testing::PatternBytes;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;

// Key byte i is 'A' + i for i from 0 to 14, and byte 15 is zero. Tests rely on this to predict
// unpacked bytes.
Key TestKey() {
    Key key;
    std::memcpy(key.data(), "ABCDEFGHIJKLMNO", 16);  // 15 characters and the NUL
    return key;
}

// A package laid out by hand: the given names and sizes, then raw data bytes.
std::vector<std::uint8_t> RawPackage(const std::array<std::string, 3>& names,
                                     const std::array<std::uint32_t, 3>& sizes,
                                     const std::vector<std::uint8_t>& data) {
    // Starting from zeros pads short names; a 28-character name fills its field and has no
    // terminator.
    std::vector<std::uint8_t> bytes(96, 0);
    // Names go in unchecked, unlike in EncodePackageTable, and the sizes need not agree with the
    // data that follows. The bad-package cases depend on both.
    for (int i = 0; i < 3; ++i) {
        std::memcpy(bytes.data() + 32 * i, names[i].data(),
                    std::min<std::size_t>(names[i].size(), 28));
        // The size sits at bytes 28 to 31 of its entry, lowest byte first, as DecodePackageTable
        // reads it.
        for (int b = 0; b < 4; ++b)
            bytes[32 * i + 28 + b] = static_cast<std::uint8_t>(sizes[i] >> (8 * b));
    }
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// GoogleTest constructs a new fixture object for each test, so folder_ is not shared between
// tests.
class UnpackerTest : public ::testing::Test {
  protected:
    ScratchFolder folder_;
};

TEST_F(UnpackerTest, PackThenUnpackRoundTripsForEveryModel) {
    auto table = LoadModelKeyFile(testing::ShippedModelKeyFile());
    ASSERT_TRUE(table) << table.error().message;
    // The second image makes both copy loops run several times with different block sizes: the
    // packer takes three blocks of 1 MiB and then 17 bytes, the unpacker 24 blocks of 128 KiB and
    // then 17 bytes. The key phase must agree across both divisions for the bytes to match.
    const std::vector<std::uint8_t> images[3] = {
        PatternBytes(1024 + 4608, 1), PatternBytes(3 * 1024 * 1024 + 17, 2), PatternBytes(1, 3)};
    std::array<PackInput, 3> inputs;
    for (int i = 0; i < 3; ++i) {
        inputs[i] = {kPackageImageNames[i], folder_ / ("in" + std::to_string(i))};
        WriteBytes(inputs[i].path, images[i]);
    }
    for (int model = 0; model < kModelCount; ++model) {
        Key modelKey, answer;
        ASSERT_TRUE(ModelKeysOf(table->table, model, modelKey, answer));
        // Each round packs to the same path, so from the second model on the package replaces the
        // previous one.
        std::string package = folder_ / "qmzt.dll";
        ASSERT_TRUE(PackPackage(package, modelKey, inputs));
        // Entry 0's data starts right after the 96-byte table, so package byte 97 holds image byte
        // 1 XORed with key byte 1.
        EXPECT_NE(ReadBytes(package)[96 + 1], images[0][1]);  // the data is scrambled

        auto out = MakeTempFolder();
        ASSERT_TRUE(out) << out.error().message;
        auto unpacked = UnpackPackage(package, modelKey, *out);
        ASSERT_TRUE(unpacked) << unpacked.error().message;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ReadBytes(*out + "/" + kPackageImageNames[i]), images[i]) << model << i;
        RemoveUnpackedFiles(*unpacked, *out);
        EXPECT_FALSE(std::filesystem::exists(*out));
    }
}

TEST_F(UnpackerTest, NinetySixBytesOfZeroSizesGiveThreeEmptyFiles) {
    WriteBytes(folder_ / "p", RawPackage({"a", "b", "c"}, {0, 0, 0}, {}));
    // Each entry's data ends at offset 96, exactly the package size, so validation passes. The
    // copy loop has nothing to do, but the files are still created.
    ASSERT_TRUE(UnpackPackage(folder_ / "p", TestKey(), folder_.path()));
    for (const char* name : {"a", "b", "c"})
        EXPECT_TRUE(ReadBytes(folder_ / name).empty());
}

TEST_F(UnpackerTest, KeyPhaseFollowsTheByteAndRestartsForEachEntry) {
    // Entry 0: 100 bytes; entry 1: 5 bytes; entry 2: 0 bytes. All data bytes
    // are zero, so each unpacked byte is the key byte it was XORed with.
    WriteBytes(folder_ / "p",
               RawPackage({"a", "b", "c"}, {100, 5, 0}, std::vector<std::uint8_t>(105, 0)));
    ASSERT_TRUE(UnpackPackage(folder_ / "p", TestKey(), folder_.path()));
    const Key key = TestKey();
    auto a = ReadBytes(folder_ / "a");
    ASSERT_EQ(a.size(), 100u);  // exactly the entry's size
    // Byte 16 wraps round to key byte 0, and 99 = 6 * 16 + 3 takes key byte 3.
    EXPECT_EQ(a[16], key[0]);
    EXPECT_EQ(a[99], key[3]);
    EXPECT_EQ(a[15], 0);  // the key's terminating NUL leaves every sixteenth byte as stored
    auto b = ReadBytes(folder_ / "b");
    ASSERT_EQ(b.size(), 5u);
    // Entry 1 starts 100 bytes into the data. A key running on from entry 0 would give key[4]
    // here, as 100 mod 16 is 4; key[0] shows that it restarted.
    EXPECT_EQ(b[0], key[0]);
}

TEST_F(UnpackerTest, SixteenthBytesComeOutUnchangedWithTheShippedKeys) {
    auto table = LoadModelKeyFile(testing::ShippedModelKeyFile());
    ASSERT_TRUE(table);
    Key modelKey, answer;
    ModelKeysOf(table->table, 10, modelKey, answer);
    auto data = PatternBytes(64);
    // The pattern goes in as it is, without scrambling, so unpacking XORs it with the key once.
    WriteBytes(folder_ / "p", RawPackage({"a", "b", "c"}, {64, 0, 0}, data));
    ASSERT_TRUE(UnpackPackage(folder_ / "p", modelKey, folder_.path()));
    auto a = ReadBytes(folder_ / "a");
    // Positions 15, 31, 47 and 63 all take key byte 15, so equal bytes mean that this key byte is
    // zero.
    for (std::size_t j = 15; j < 64; j += 16)
        EXPECT_EQ(a[j], data[j]) << j;
}

struct BadPackage {
    std::string description;
    std::vector<std::uint8_t> bytes;
    // A part of the error message that must appear, which ties the failure to the intended check
    // and not just to some error.
    std::string expected;
};

class BadPackageTest : public UnpackerTest, public ::testing::WithParamInterface<BadPackage> {};

TEST_P(BadPackageTest, FailsClearlyAndWritesNothing) {
    const BadPackage& c = GetParam();
    WriteBytes(folder_ / "p", c.bytes);
    // The output goes to a folder of its own, apart from the package, so that it can be checked
    // for being empty.
    std::filesystem::create_directory(folder_ / "out");
    auto st = UnpackPackage(folder_ / "p", TestKey(), folder_ / "out");
    ASSERT_FALSE(st) << c.description;
    EXPECT_NE(st.error().message.find(c.expected), std::string::npos) << st.error().message;
    EXPECT_TRUE(std::filesystem::is_empty(folder_ / "out")) << c.description;
    // The two entries are the package "p" and the folder "out"; a temporary file left beside them
    // would make a third.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()), {}), 2);
}

// The sizes sit close to the limits. A table of 95 bytes is one short. Sizes 4, 4 and 5 need 96 +
// 13 = 109 bytes where the file has 108. The huge size ends at 96 + 4294967295, which would wrap
// to 95 in 32 bits and pass as fitting, so this case needs the 64-bit sum in ValidatePackageTable.
// The name cases have zero sizes, which leaves the name as the only reason to fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadPackageTest,
    ::testing::Values(
        BadPackage{"empty file", {}, "shorter than its 96-byte table"},
        BadPackage{"table cut short", std::vector<std::uint8_t>(95, 0),
                   "shorter than its 96-byte table"},
        BadPackage{"last entry past the end",
                   RawPackage({"a", "b", "c"}, {4, 4, 5}, std::vector<std::uint8_t>(12)),
                   "entry 2 (c)"},
        BadPackage{"huge size",
                   RawPackage({"a", "b", "c"}, {0xFFFFFFFF, 0, 0}, std::vector<std::uint8_t>(64)),
                   "entry 0 (a)"},
        BadPackage{"parent-folder name", RawPackage({"a", "..\\evil", "c"}, {0, 0, 0}, {}),
                   "entry 1"},
        BadPackage{"slash in name", RawPackage({"../evil", "b", "c"}, {0, 0, 0}, {}), "entry 0"},
        BadPackage{"empty name", RawPackage({"a", "b", ""}, {0, 0, 0}, {}), "entry 2"},
        BadPackage{"drive name", RawPackage({"c:x", "b", "c"}, {0, 0, 0}, {}), "entry 0"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(UnpackerTest, MissingPackageNamesTheFile) {
    // No package was written to this path, so the unpack stops at opening it, before it reaches
    // the output folder.
    auto st = UnpackPackage(folder_ / "qmzt.dll", TestKey(), folder_.path());
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find("qmzt.dll"), std::string::npos);
}

TEST_F(UnpackerTest, UnwritableOutputFolderFailsAndNamesTheFile) {
    WriteBytes(folder_ / "p", RawPackage({"a", "b", "c"}, {0, 0, 0}, {}));
    WriteBytes(folder_ / "notafolder", {1});  // even root cannot create files inside a file
    auto st = UnpackPackage(folder_ / "p", TestKey(), folder_ / "notafolder");
    ASSERT_FALSE(st);
    // The package itself is valid, so the failure comes from creating the first output, and the
    // message must name that path.
    EXPECT_NE(st.error().message.find("notafolder/a"), std::string::npos);
}

TEST_F(UnpackerTest, MissingOutputFolderFailsAndNamesTheFile) {
    WriteBytes(folder_ / "p", RawPackage({"a", "b", "c"}, {0, 0, 0}, {}));
    // The unpacker does not create its output folder; the caller must have made it.
    auto st = UnpackPackage(folder_ / "p", TestKey(), folder_ / "missing");
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find("missing/a"), std::string::npos);
}

// A link or a second name of another file where an image goes is replaced,
// never written through: the file it leads to keeps its bytes.
TEST_F(UnpackerTest, ReplacesWhatIsThereWithoutWritingIntoIt) {
    WriteBytes(folder_ / "p", RawPackage({"a", "b", "c"}, {1, 1, 0}, {0x55, 0x66}));
    std::filesystem::create_directory(folder_ / "out");
    WriteBytes(folder_ / "victim", {1, 2, 3});
    WriteBytes(folder_ / "other", {4, 5, 6});
    // The first image meets a symbolic link and the second a hard link. Opening either name for
    // writing in place would change victim or other.
    std::filesystem::create_symlink(folder_ / "victim", folder_ / "out/a");
    std::filesystem::create_hard_link(folder_ / "other", folder_ / "out/b");
    ASSERT_TRUE(UnpackPackage(folder_ / "p", TestKey(), folder_ / "out"));
    EXPECT_EQ(ReadBytes(folder_ / "victim"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(ReadBytes(folder_ / "other"), (std::vector<std::uint8_t>{4, 5, 6}));
    EXPECT_FALSE(std::filesystem::is_symlink(folder_ / "out/a"));
    // The data bytes are scrambled with key byte 0, 'A' (0x41): 0x55 becomes 0x14 and 0x66 becomes
    // 0x27.
    EXPECT_EQ(ReadBytes(folder_ / "out/a"), (std::vector<std::uint8_t>{0x55 ^ 'A'}));
    EXPECT_EQ(ReadBytes(folder_ / "out/b"), (std::vector<std::uint8_t>{0x66 ^ 'A'}));
}

// An image that cannot be put in place (a folder has its name) fails the
// unpack after the others were written: the folder is left as it was, the
// file the first image would have replaced included.
TEST_F(UnpackerTest, ALaterImageThatCannotBePutInPlaceLeavesTheFolderAsItWas) {
    WriteBytes(folder_ / "p", RawPackage({"a", "b", "c"}, {2, 2, 2}, {1, 2, 3, 4, 5, 6}));
    // The folder out/b blocks the second image, while out/a is an ordinary file that the first
    // image would replace.
    std::filesystem::create_directories(folder_ / "out/b");
    WriteBytes(folder_ / "out/a", {9, 9, 9});
    auto st = UnpackPackage(folder_ / "p", TestKey(), folder_ / "out");
    ASSERT_FALSE(st);
    // The mark tells a failure to write the output from a fault in the package.
    EXPECT_TRUE(st.error().outputFailed);
    EXPECT_NE(st.error().message.find("out/b"), std::string::npos) << st.error().message;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "out"))
        left.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before the comparison. The
    // exact list also shows that neither "c" nor a temporary file stayed behind.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ReadBytes(folder_ / "out/a"), (std::vector<std::uint8_t>{9, 9, 9}));
}

// Into the update's own temporary folder: the images are there, and the
// clean-up takes them with the folder.
TEST_F(UnpackerTest, TheUpdatesFolderGoesWithItsImages) {
    const char* savedTmp = std::getenv("TMP");
    // The value is copied because the pointer from getenv may no longer be valid after setenv
    // changes the variable.
    std::optional<std::string> saved =
        savedTmp ? std::optional<std::string>(savedTmp) : std::nullopt;
    ::setenv("TMP", folder_.path().c_str(), 1);
    auto temp = MakeTempFolder();
    // TMP is restored before the first assertion: a failed ASSERT returns from the test at once
    // and would leave the changed value to later tests.
    if (saved)
        ::setenv("TMP", saved->c_str(), 1);
    else
        ::unsetenv("TMP");
    ASSERT_TRUE(temp);
    WriteBytes(folder_ / "p", RawPackage({"a", "b", "c"}, {1, 1, 1}, {1, 2, 3}));
    auto unpacked = UnpackPackage(folder_ / "p", TestKey(), *temp);
    ASSERT_TRUE(unpacked) << unpacked.error().message;
    // The paths come back in table order, built from the folder, a slash and the stored name.
    EXPECT_EQ(*unpacked, (std::vector<std::string>{*temp + "/a", *temp + "/b", *temp + "/c"}));
    RemoveUnpackedFiles(*unpacked, *temp);
    EXPECT_FALSE(std::filesystem::exists(*temp));
}

TEST_F(UnpackerTest, OverlongOutputPathFails) {
    WriteBytes(folder_ / "p", RawPackage({"a", "b", std::string(28, 'c')}, {0, 0, 0}, {}));
    std::string deep = folder_.path();
    // Each step adds 11 characters, so a shorter starting path ends between 240 and 250. "/a" and
    // "/b" then still fit in 255 characters, while the slash and 28-character name bring the third
    // path to at least 269.
    while (deep.size() < 240)
        deep += "/dddddddddd";
    // The folder really exists, so the length check is what fails and not a missing folder.
    std::filesystem::create_directories(deep);
    auto st = UnpackPackage(folder_ / "p", TestKey(), deep);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find("255 characters"), std::string::npos);
}

TEST_F(UnpackerTest, EveryRunGetsItsOwnPrivateTempFolder) {
    const char* savedTmp = std::getenv("TMP");
    std::optional<std::string> saved =
        savedTmp ? std::optional<std::string>(savedTmp) : std::nullopt;
    ::setenv("TMP", folder_.path().c_str(), 1);
    auto first = MakeTempFolder();
    auto firstPath = *first;
    WriteBytes(folder_ / "p", RawPackage({"a", "b", "c"}, {0, 0, 0}, {}));
    auto unpacked = UnpackPackage(folder_ / "p", TestKey(), firstPath);
    ASSERT_TRUE(unpacked);
    // The first folder is gone before the second is made, yet the second must still get a
    // different name.
    RemoveUnpackedFiles(*unpacked, firstPath);
    auto second = MakeTempFolder();
    if (saved)
        ::setenv("TMP", saved->c_str(), 1);
    else
        ::unsetenv("TMP");
    ASSERT_TRUE(first && second);
    EXPECT_NE(firstPath, *second);
    EXPECT_FALSE(std::filesystem::exists(firstPath));
    // rfind with position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(std::filesystem::path(*second).filename().string().rfind("tmp", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(second->c_str(), &st), 0);
    // The mask drops the file-type bits and keeps the permissions: full access for the owner and
    // none for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // With an empty file list the folder itself must still be removed.
    RemoveUnpackedFiles({}, *second);
    EXPECT_FALSE(std::filesystem::exists(*second));
}

}  // namespace
}  // namespace tarvo
