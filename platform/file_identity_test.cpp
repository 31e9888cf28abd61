#include "platform/file_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/open_file_path.h"
#include "platform/unique_fd.h"
#include "tests/support/scratch_folder.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;

// Paths are relative to the scratch folder, which the test makes the current
// folder so that "./a" and "a" can be compared as a user types them.
class FileIdentityTest : public ::testing::Test {
  protected:
    FileIdentityTest() : previous_(fs::current_path()) {
        fs::current_path(scratch.path());
        WriteBytes("a", {1});
        WriteBytes("b", {2});
        fs::create_directory("dir");
        fs::create_hard_link("a", "dir/hard");
        fs::create_symlink("../a", "dir/soft");
        fs::create_symlink("new", "dangling");
        fs::create_symlink("dir", "dirlink");
    }
    ~FileIdentityTest() override { fs::current_path(previous_); }

    ScratchFolder scratch;

  private:
    fs::path previous_;
};

TEST_F(FileIdentityTest, TellsOneFileByWhatItIsNotByItsName) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"a", "a", true},
        {"a", "./a", true},
        {"a", "dir/../a", true},
        {"a", "dir/hard", true},  // a hard link
        {"a", "dir/soft", true},  // a symbolic link
        {"dir/hard", "dirlink/soft", true},
        {"a", "b", false},
        {"new", "./new", true},  // neither exists yet: same folder, same name
        {"dir/new", "dirlink/new", true},
        {"dangling", "new", true},  // writing through the link makes "new"
        {"new", "dir/new", false},
        {"new", "a", false},
        {"missing/x", "missing/x", false},  // cannot be told: never the same
        {"a/x", "a/x", false},              // a file is no folder
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSameFile(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST_F(FileIdentityTest, OutputsMustStandApartFromInputsAndEachOther) {
    struct Case {
        std::vector<std::string> inputs;
        std::vector<std::string> outputs;
        const char* message;  // empty: accepted
    };
    const Case cases[] = {
        {{"a"}, {"new"}, ""},
        {{"a", "a"}, {"new", "b"}, ""},  // an input may be read twice
        {{"a", "b"}, {"x", "./b"}, "the output ./b is the input b: choose another output name"},
        {{"a"}, {"dir/hard"}, "the output dir/hard is the input a: choose another output name"},
        {{"dir/soft"}, {"a"}, "the output a is the input dir/soft: choose another output name"},
        {{"a"},
         {"o", "b", "./o"},
         "the outputs o and ./o are one file: choose another output name"},
    };
    for (const Case& c : cases) {
        Status st = CheckOutputsStandApart(c.inputs, c.outputs);
        if (*c.message == '\0') {
            EXPECT_TRUE(st) << st.error().message;
        } else {
            ASSERT_FALSE(st) << c.message;
            EXPECT_EQ(st.error().message, c.message);
        }
    }
}

TEST_F(FileIdentityTest, APathOfAnOpenFileNeverMakesANewFile) {
    UniqueFd fd(::open("pending", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd.valid());
    const std::string path = PathOfOpenFile(fd.get(), "pending");
    ASSERT_NE(path, "pending");  // the test machine has /proc

    // Written by name as a library would write it: the bytes reach the file.
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("xyz", file);
    std::fclose(file);
    EXPECT_EQ(ReadBytes("pending"), (std::vector<std::uint8_t>{'x', 'y', 'z'}));

    // Once the name is gone, opening the path again reaches the removed file
    // and no new file appears under the old name.
    ASSERT_EQ(::unlink("pending"), 0);
    file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("late", file);
    std::fclose(file);
    EXPECT_FALSE(fs::exists("pending"));

    EXPECT_EQ(PathOfOpenFile(-1, "fallback"), "fallback");
}

}  // namespace
}  // namespace tarvo
