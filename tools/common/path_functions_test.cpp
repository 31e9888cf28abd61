#include "tools/common/path_functions.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

struct PathCase {
    std::string path;
    std::string name;        // GetFileNameOf(path, false)
    std::string upperName;   // GetFileNameOf(path, true)
    std::string title;       // GetFileTitleOf(path, false)
    std::string upperTitle;  // GetFileTitleOf(path, true)
    std::string encoded;     // ChangeFileExtension(path, "enc")
};

const std::string kCjk = "\xe8\xaf\xad\xe9\x9f\xb3";  // two CJK characters in UTF-8

class PathFunctions : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathFunctions, SplitAndRebuild) {
    const PathCase& c = GetParam();
    EXPECT_EQ(GetFileNameOf(c.path, false), c.name);
    EXPECT_EQ(GetFileNameOf(c.path, true), c.upperName);
    EXPECT_EQ(GetFileTitleOf(c.path, false), c.title);
    EXPECT_EQ(GetFileTitleOf(c.path, true), c.upperTitle);
    EXPECT_EQ(ChangeFileExtension(c.path, "enc"), c.encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathFunctions,
    ::testing::Values(
        PathCase{"/v/voice1.wav", "voice1.wav", "voice1.WAV", "voice1", "VOICE1", "/v/voice1.enc"},
        PathCase{"hello.Wav", "hello.Wav", "hello.WAV", "hello", "HELLO", "hello.enc"},
        // Only the last dot of the last component starts the extension.
        PathCase{"/a.b/my voice.x.wav", "my voice.x.wav", "my voice.x.WAV", "my voice.x",
                 "MY VOICE.X", "/a.b/my voice.x.enc"},
        PathCase{"/a.b/noext", "noext", "noext", "noext", "NOEXT", "/a.b/noext.enc"},
        // Names beyond ASCII keep their bytes; only ASCII letters change case.
        PathCase{"/v/" + kCjk + "a.wav", kCjk + "a.wav", kCjk + "a.WAV", kCjk + "a", kCjk + "A",
                 "/v/" + kCjk + "a.enc"},
        PathCase{"", "", "", "", "", ".enc"}, PathCase{"/v/", "", "", "", "", "/v/.enc"},
        PathCase{"/v/.wav", "", "", "", "", "/v/.enc"}));

TEST(PathFunctions, ChangeFileExtensionSuppliesTheDotOnce) {
    EXPECT_EQ(ChangeFileExtension("/d/VOXA_DATA.HDR", "h"), "/d/VOXA_DATA.h");
    EXPECT_EQ(ChangeFileExtension("/d/VOXA_DATA.HDR", ".h"), "/d/VOXA_DATA.h");
    EXPECT_EQ(FolderOf("/d/e/f.wav"), "/d/e/");
    EXPECT_EQ(FolderOf("f.wav"), "");
}

}  // namespace
}  // namespace tarvo
