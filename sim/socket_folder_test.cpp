/*
 * Checks on real folders that the default socket's folder is created private, and that an existing
 * one which is not private is turned down without being changed. Each test works below its own
 * scratch folder and compares complete error messages, so a change of wording in the checks shows
 * up here too.
 */
#include "sim/socket_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/support/scratch_folder.h"

namespace tarvo::sim {
namespace {

// Uses lstat, so a symbolic link would show its own mode and not its target's. The mask 07777
// drops the file type and keeps the permission and special bits.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(SocketFolder, IsMadePrivateWhateverTheUmask) {
    testing::ScratchFolder folder;
    const std::string made = folder / "kavrin-usb-1";
    // A umask that would leave the owner without write and search permission.
    mode_t previous = ::umask(0277);
    // mkdir asks for 0700, and the umask 0277 leaves 0500 of it; the function's own fchmod has to
    // bring back 0700. The result is checked only after the old umask is back, because a failed
    // ASSERT leaves the test at once.
    Status prepared = PrepareUsbSocketFolder(made);
    ::umask(previous);
    ASSERT_TRUE(prepared) << prepared.error().message;
    EXPECT_EQ(ModeOf(made), 0700u);
    // Again, now that it is there.
    EXPECT_TRUE(PrepareUsbSocketFolder(made));
}

struct FolderCase {
    const char* name;
    // Puts the unsuitable folder in place; scratch is there for cases that need a second path
    // beside it.
    std::function<void(const std::string& folder, const std::string& scratch)> make;
    std::string reason;  // what the refusal says after "<folder> "
    bool needsRoot = false;
};

TEST(SocketFolder, OneThatOthersCouldReachIsRefusedAndLeftAsItIs) {
    const FolderCase cases[] = {
        {"open to others",
         [](const std::string& folder, const std::string&) { ::mkdir(folder.c_str(), 0755); },
         "is open to other users (mode 0755); it must be 0700"},
        {"group bits",
         [](const std::string& folder, const std::string&) {
             ::mkdir(folder.c_str(), 0700);
             ::chmod(folder.c_str(), 0710);
         },
         "is open to other users (mode 0710); it must be 0700"},
        {"symbolic link",
         [](const std::string& folder, const std::string& scratch) {
             ::mkdir((scratch + "/elsewhere").c_str(), 0700);
             // The target is itself a 0700 folder of ours, so the link is the only ground for
             // refusal.
             EXPECT_EQ(::symlink((scratch + "/elsewhere").c_str(), folder.c_str()), 0);
         },
         "is a symbolic link, not a private folder"},
        {"another user's",
         [](const std::string& folder, const std::string&) {
             ::mkdir(folder.c_str(), 0700);
             EXPECT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
         },
         "belongs to user nobody (uid 65534), not to you", true},
    };
    for (const FolderCase& c : cases) {
        if (c.needsRoot && ::geteuid() != 0)
            continue;  // only root can give a folder away
        SCOPED_TRACE(c.name);
        testing::ScratchFolder scratch;
        const std::string folder = scratch / "kavrin-usb-1";
        c.make(folder, scratch.path());
        // The state before the call, read without following links, so that for the link case the
        // link itself is compared afterwards.
        struct stat before {};
        ASSERT_EQ(::lstat(folder.c_str(), &before), 0);
        Status prepared = PrepareUsbSocketFolder(folder);
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error().message, "the folder " + folder + " " + c.reason);
        struct stat after {};
        ASSERT_EQ(::lstat(folder.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
    }
}

// mkdir reports EEXIST for a plain file just as for a folder, so the refusal has to come from the
// check that follows it.
TEST(SocketFolder, APlainFileInItsPlaceIsRefused) {
    testing::ScratchFolder scratch;
    const std::string folder = scratch / "kavrin-usb-1";
    testing::WriteBytes(folder, {1});
    Status prepared = PrepareUsbSocketFolder(folder);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message, folder + " is a regular file, not a private folder");
}

}  // namespace
}  // namespace tarvo::sim
