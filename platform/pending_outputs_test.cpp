/*
 * Drives the pending-output functions against real files in a scratch folder. A pending output is
 * a file or folder recorded under its temporary path until it is committed or removed, and the
 * tests watch two things together: what is on disk and what IsPendingOutput answers. The cases go
 * from single files, through commits of several renames that must succeed or be undone as a whole,
 * to the writer object and the removal at exit. That last removal runs in a forked child, which
 * reports back through its exit status.
 */
#include "platform/pending_outputs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/file_io.h"
#include "tests/support/scratch_folder.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using testing::WriteBytes;

TEST(PendingOutputs, CreatesOnlyNewFilesAndNeverThroughALink) {
    ScratchFolder scratch;
    WriteBytes(scratch / "existing", {1, 2, 3});
    // The link dangles on purpose: a create that followed it would make "target", which the check
    // below would then find.
    fs::create_symlink(scratch / "target", scratch / "link");

    EXPECT_FALSE(CreatePendingFile(scratch / "existing"));
    // The old bytes show that the refused create did not truncate the file either.
    EXPECT_EQ(testing::ReadBytes(scratch / "existing"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_FALSE(CreatePendingFile(scratch / "link"));
    EXPECT_FALSE(fs::exists(scratch / "target"));

    auto fd = CreatePendingFile(scratch / "new");
    ASSERT_TRUE(fd);
    EXPECT_TRUE(IsPendingOutput(scratch / "new"));
    RemovePendingOutput(scratch / "new");
    EXPECT_FALSE(fs::exists(scratch / "new"));
    EXPECT_FALSE(IsPendingOutput(scratch / "new"));
}

TEST(PendingOutputs, CommitPutsEveryFileInPlaceOrNone) {
    ScratchFolder scratch;
    std::string a = scratch / "a.partXXXXXX", b = scratch / "b.partXXXXXX";
    ASSERT_TRUE(CreatePendingTempFile(a, scratch / "a"));
    ASSERT_TRUE(CreatePendingTempFile(b, scratch / "b"));
    // Built only after both files exist, because creating them replaces the XXXXXX in a and b with
    // the real names.
    std::vector<std::pair<std::string, std::string>> renames = {{a, scratch / "a"},
                                                                {b, scratch / "b"}};
    ASSERT_TRUE(CommitPendingFiles(renames));
    EXPECT_TRUE(fs::exists(scratch / "a"));
    EXPECT_TRUE(fs::exists(scratch / "b"));
    EXPECT_FALSE(IsPendingOutput(a));

    // The second rename fails (its target is a folder that is not empty): the
    // first output is taken back.
    std::string c = scratch / "c.partXXXXXX", d = scratch / "d.partXXXXXX";
    ASSERT_TRUE(CreatePendingTempFile(c, scratch / "c"));
    ASSERT_TRUE(CreatePendingTempFile(d, scratch / "d"));
    // A folder with something in it cannot be replaced by a rename, so c goes into place first and
    // d then fails.
    fs::create_directories(scratch / "d/inside");
    renames = {{c, scratch / "c"}, {d, scratch / "d"}};
    auto st = CommitPendingFiles(renames);
    ASSERT_FALSE(st);
    // The message has to name the target that failed, not just the system's reason.
    EXPECT_NE(st.error().message.find(scratch / "d"), std::string::npos);
    EXPECT_FALSE(fs::exists(scratch / "c"));
    // A failed commit leaves its files pending, so the test removes them itself.
    RemovePendingOutput(c);
    RemovePendingOutput(d);
}

// Files already at the targets are replaced on success and come back, with
// their bytes, when a later rename fails; the new files stay pending.
TEST(PendingOutputs, CommitReplacesOldFilesOrGivesThemBack) {
    ScratchFolder scratch;
    // Makes a pending file holding one byte and returns its real temporary name. It uses EXPECT
    // because the ASSERT macros return without a value, which a lambda returning a string does not
    // allow.
    auto pending = [&](const std::string& name, std::uint8_t byte) {
        std::string temp = scratch / (name + ".partXXXXXX");
        auto fd = CreatePendingTempFile(temp, scratch / name);
        EXPECT_TRUE(fd);
        EXPECT_EQ(::write(fd->get(), &byte, 1), 1);
        return temp;
    };
    // Old files hold 1 and 2, new ones 10, 20 and 30, so a single byte tells which file is at a
    // path.
    WriteBytes(scratch / "a", {1});
    WriteBytes(scratch / "b", {2});
    // Even an empty folder cannot be replaced by a file. It comes last in the list, so a and b
    // have already been swapped when the commit fails.
    fs::create_directory(scratch / "c");
    const std::string a = pending("a", 10), b = pending("b", 20), c = pending("c", 30);
    std::vector<std::pair<std::string, std::string>> renames = {
        {a, scratch / "a"}, {b, scratch / "b"}, {c, scratch / "c"}};
    auto st = CommitPendingFiles(renames);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find("Is a directory"), std::string::npos);
    EXPECT_EQ(testing::ReadBytes(scratch / "a"), std::vector<std::uint8_t>{1});
    EXPECT_EQ(testing::ReadBytes(scratch / "b"), std::vector<std::uint8_t>{2});
    EXPECT_EQ(testing::ReadBytes(a), std::vector<std::uint8_t>{10});
    EXPECT_TRUE(IsPendingOutput(a) && IsPendingOutput(b) && IsPendingOutput(c));

    // Without the folder, the same pending files are committed again, which works only if the
    // failed attempt left them whole.
    renames.pop_back();
    ASSERT_TRUE(CommitPendingFiles(renames));
    EXPECT_EQ(testing::ReadBytes(scratch / "a"), std::vector<std::uint8_t>{10});
    EXPECT_EQ(testing::ReadBytes(scratch / "b"), std::vector<std::uint8_t>{20});
    EXPECT_FALSE(fs::exists(a));  // the replaced file is gone
    EXPECT_FALSE(IsPendingOutput(a));
    RemovePendingOutput(c);
    // The full listing also catches leftovers under names the test does not know, such as an old
    // file set aside during the commit. The "c" in it is the folder.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(scratch.path()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(PendingOutputs, AtomicWriterLeavesNoTemporaryFileWhenDropped) {
    ScratchFolder scratch;
    // Kept outside the block, since the path is still needed after the writer is gone.
    std::string temp;
    {
        auto writer = AtomicFileWriter::Create(scratch / "out.bin");
        ASSERT_TRUE(writer);
        temp = writer->tempPath();
        ASSERT_TRUE(writer->Write(std::vector<std::uint8_t>{7}));
        EXPECT_TRUE(IsPendingOutput(temp));
    }
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_FALSE(fs::exists(scratch / "out.bin"));
    EXPECT_FALSE(IsPendingOutput(temp));
}

// What an interrupt does: every pending file and folder goes, finished
// outputs stay. Run in a child, since the registry stays locked afterwards.
TEST(PendingOutputs, CleanUpForExitRemovesEverythingPendingAndNothingElse) {
    ScratchFolder scratch;
    WriteBytes(scratch / "kept", {1});
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit, which runs no destructors, so neither the writers nor
    // the scratch folder are torn down there. Codes 2 and 3 tell a failed setup from a successful
    // run.
    if (child == 0) {
        auto folder = CreatePendingFolder(scratch / "tmpXXXXXX", "a folder");
        if (!folder)
            ::_exit(2);
        WriteBytes(*folder + "/edogvoice.hdr", {1, 2});
        auto file = CreatePendingFile(scratch / "half");
        auto writer = AtomicFileWriter::Create(scratch / "out");
        auto done = AtomicFileWriter::Create(scratch / "done");
        // "done" is committed before the clean-up and must survive it; "half", the folder and the
        // temporary file for "out" are still pending.
        if (!file || !writer || !done || !done->Commit())
            ::_exit(3);
        RemovePendingOutputsForExit();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code means something only when the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(scratch.path()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"done", "kept"}));
}

}  // namespace
}  // namespace tarvo
