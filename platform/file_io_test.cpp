/*
 * Checks the file operations against real files in a scratch folder. The atomic writer tests
 * follow one file from creation through writing to either a commit or a destructor without one,
 * then look at both the target's bytes and the number of entries in the folder. The rest check
 * refusals: a missing folder, a symbolic link as target, a file over the size limit and a folder
 * read as a file.
 */
#include "platform/file_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/scratch_folder.h"

namespace tarvo {
namespace {

using testing::ReadBytes;
using testing::ScratchFolder;

TEST(AtomicFileWriter, TargetAppearsOnlyOnCommit) {
    ScratchFolder folder;
    std::string target = folder / "out.bin";
    {
        auto writer = AtomicFileWriter::Create(target);
        ASSERT_TRUE(writer);
        std::vector<std::uint8_t> data{1, 2, 3};
        ASSERT_TRUE(writer->Write(data));
        EXPECT_FALSE(std::filesystem::exists(target));
        ASSERT_TRUE(writer->Commit());
    }
    EXPECT_EQ(ReadBytes(target), (std::vector<std::uint8_t>{1, 2, 3}));
    // One entry means that the temporary file was renamed, not copied and left beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(AtomicFileWriter, AbandonedWriteLeavesNothing) {
    ScratchFolder folder;
    testing::WriteBytes(folder / "keep.bin", {9});
    {
        auto writer = AtomicFileWriter::Create(folder / "keep.bin");
        ASSERT_TRUE(writer);
        std::vector<std::uint8_t> data{1, 2};
        ASSERT_TRUE(writer->Write(data));
    }  // no commit: an error stopped the writer
    // The old byte survives because the new ones went only to the temporary file.
    EXPECT_EQ(ReadBytes(folder / "keep.bin"), std::vector<std::uint8_t>{9});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(AtomicFileWriter, UnwritableFolderIsAClearError) {
    auto writer = AtomicFileWriter::Create("/nonexistent-folder/out.bin");
    ASSERT_FALSE(writer);
    EXPECT_NE(writer.error().message.find("/nonexistent-folder/out.bin"), std::string::npos);
}

TEST(CreateForWriting, RefusesToFollowASymbolicLink) {
    ScratchFolder folder;
    testing::WriteBytes(folder / "victim", {7});
    std::filesystem::create_symlink(folder / "victim", folder / "link");
    auto fd = CreateForWriting(folder / "link");
    EXPECT_FALSE(fd);
    // The target's content is checked too, since an open that followed the link would have
    // truncated it.
    EXPECT_EQ(ReadBytes(folder / "victim"), std::vector<std::uint8_t>{7});
}

TEST(ReadWholeFile, RefusesFilesAboveTheLimitAndFolders) {
    ScratchFolder folder;
    testing::WriteBytes(folder / "f", std::vector<std::uint8_t>(100));
    EXPECT_TRUE(ReadWholeFile(folder / "f", 100));
    // The limit is inclusive: 100 bytes pass at 100 and fail at 99.
    EXPECT_FALSE(ReadWholeFile(folder / "f", 99));
    EXPECT_FALSE(ReadWholeFile(folder.path()));
}

}  // namespace
}  // namespace tarvo
