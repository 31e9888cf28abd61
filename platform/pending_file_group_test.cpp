/*
 * Runs the group against real files in a scratch folder, checking file contents and the number of
 * directory entries, so that a leftover temporary file shows up as an extra entry. The cases cover
 * a commit that keeps one of two files, a group destroyed without a commit, a temporary file
 * removed early and a target that cannot be created.
 */
#include "platform/pending_file_group.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/file_io.h"
#include "platform/pending_outputs.h"
#include "tests/support/scratch_folder.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;
using Bytes = std::vector<std::uint8_t>;

std::size_t EntriesIn(const ScratchFolder& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()));
}

// A failed ASSERT returns from this helper alone, so the calling test still goes on to its own
// checks.
void Put(const PendingFileGroup& group, std::size_t k, const Bytes& bytes) {
    auto fd = group.OpenForWriting(k);
    ASSERT_TRUE(fd) << fd.error().message;
    ASSERT_TRUE(WriteFully(fd->get(), bytes, group.Target(k)));
}

TEST(PendingFileGroup, CommitPutsTheKeptFilesInPlaceAndRemovesTheOthers) {
    ScratchFolder folder;
    WriteBytes(folder / "data", {'o', 'l', 'd'});
    PendingFileGroup group;
    auto data = group.Add(folder / "data");
    auto temp = group.Add(folder / "temp");
    ASSERT_TRUE(data && temp);
    EXPECT_TRUE(IsPendingOutput(group.TempPath(*data)));
    Put(group, *data, {1, 2});
    Put(group, *temp, {3});
    EXPECT_EQ(ReadBytes(folder / "data"), (Bytes{'o', 'l', 'd'}));  // nothing in place yet
    ASSERT_TRUE(group.Sync(*data));

    const std::size_t keep[] = {*data};
    ASSERT_TRUE(group.Commit(keep));
    EXPECT_EQ(ReadBytes(folder / "data"), (Bytes{1, 2}));
    EXPECT_FALSE(fs::exists(folder / "temp"));
    // The one entry is data: neither the replaced file nor a temporary file is left beside it.
    EXPECT_EQ(EntriesIn(folder), 1u);
    EXPECT_FALSE(IsPendingOutput(group.TempPath(*data)));
}

TEST(PendingFileGroup, AGroupNotCommittedLeavesNothingAndOlderFilesAsTheyWere) {
    ScratchFolder folder;
    WriteBytes(folder / "out", {'o', 'l', 'd'});
    {
        // The inner scope makes the group's destructor run before the checks that follow it.
        PendingFileGroup group;
        auto out = group.Add(folder / "out");
        ASSERT_TRUE(out);
        Put(group, *out, {9, 9, 9, 9});
    }
    EXPECT_EQ(ReadBytes(folder / "out"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(EntriesIn(folder), 1u);
}

TEST(PendingFileGroup, ATemporaryFileRemovedByOthersIsNeverMadeAgain) {
    ScratchFolder folder;
    PendingFileGroup group;
    auto out = group.Add(folder / "out");
    ASSERT_TRUE(out);
    // As an interrupt's clean-up removes it.
    RemovePendingOutput(group.TempPath(*out));
    auto fd = group.OpenForWriting(*out);
    ASSERT_FALSE(fd);
    EXPECT_NE(fd.error().message.find(folder / "out"), std::string::npos) << fd.error().message;
    EXPECT_EQ(EntriesIn(folder), 0u);
}

TEST(PendingFileGroup, ATargetThatCannotBeCreatedIsAnOutputError) {
    ScratchFolder folder;
    // A plain file stands where the target's parent folder would have to be, so no temporary file
    // can be made there.
    WriteBytes(folder / "file", {});
    PendingFileGroup group;
    auto out = group.Add(folder / "file/out");
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().outputFailed);
    EXPECT_NE(out.error().message.find(folder / "file/out"), std::string::npos);
}

}  // namespace
}  // namespace tarvo
