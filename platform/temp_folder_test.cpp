/*
 * Checks the choice of base folder and the folders made in it by pointing TMP and TMPDIR at
 * scratch folders. The fixture saves both variables before each test and puts them back
 * afterwards, because the environment is shared by the whole process.
 */
#include "platform/temp_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>

#include "tests/support/scratch_folder.h"

namespace tarvo {
namespace {

class TempFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"TMP", "TMPDIR"}) {
            const char* v = std::getenv(name);
            // The value is copied, since a later setenv or unsetenv can invalidate the pointer
            // from getenv. nullopt records "unset", which TearDown must tell apart from an empty
            // value.
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    void TearDown() override {
        for (auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(TempFolderTest, BaseFolderFollowsTmpThenTmpdirThenSlashTmp) {
    testing::ScratchFolder a, b;
    ::setenv("TMP", a.path().c_str(), 1);
    ::setenv("TMPDIR", b.path().c_str(), 1);
    EXPECT_EQ(TempBaseFolder(), a.path());
    ::setenv("TMP", (a / "missing").c_str(), 1);  // not an existing folder: skipped
    EXPECT_EQ(TempBaseFolder(), b.path());
    ::unsetenv("TMP");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(TempBaseFolder(), "/tmp");
}

TEST_F(TempFolderTest, EachFolderIsNewPrivateAndPrefixed) {
    testing::ScratchFolder base;
    ::setenv("TMP", base.path().c_str(), 1);
    auto first = MakePrivateTempFolder("tmp");
    auto second = MakePrivateTempFolder("tmp");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    // With position 0, rfind can match only at the start, so this tests for a prefix.
    EXPECT_EQ(first->rfind(base.path() + "/tmp", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(first->c_str(), &st), 0);
    // The mask leaves out the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace tarvo
