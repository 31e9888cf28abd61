/*
 * Checks that reading is refused for anything but a regular file, using real pipes, sockets,
 * folders, links and devices. The same cases go through the open, the whole-file read and the
 * check by path, and all three must give the same text. A regular file and a missing path cover
 * the other side, and kinds that are hard to create are tested through their mode alone.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/file_io.h"
#include "tests/support/scratch_folder.h"

namespace tarvo {
namespace {

using testing::ScratchFolder;

// A Unix socket bound at path, kept while the object lives.
class BoundSocket {
  public:
    // A failure is not reported here but kept in bound_, which the test asserts before it uses the
    // path.
    explicit BoundSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // A path too long for sun_path was cut short by the copy above and would bind another
        // name, so its length is checked before bind.
        bound_ = fd_ >= 0 && path.size() < sizeof address.sun_path &&
                 ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // Closing the socket does not remove its file; that stays in the folder.
    ~BoundSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool bound() const { return bound_; }

  private:
    int fd_;
    bool bound_ = false;
};

// Everything but a regular file is refused at once, by the open and by the
// whole-file read, with the path and what it is; a named pipe without a
// writer would otherwise block the open for ever.
TEST(OpenForReading, RefusesWhatIsNotARegularFile) {
    ScratchFolder folder;
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    BoundSocket socket(folder / "sock");
    ASSERT_TRUE(socket.bound());
    std::filesystem::create_directory(folder / "dir");
    // The link is followed, so the message gives the link's own path but the kind of its target.
    std::filesystem::create_symlink(folder / "fifo", folder / "link-to-fifo");
    const struct {
        std::string path;
        const char* kind;
    } cases[] = {
        {folder / "fifo", "a named pipe"},   {folder / "link-to-fifo", "a named pipe"},
        {folder / "sock", "a socket"},       {folder / "dir", "a folder"},
        {"/dev/null", "a character device"}, {"/dev/zero", "a character device"},
    };
    for (const auto& c : cases) {
        // Ends at the bracket, leaving the advice that follows out of the comparison.
        const std::string expected =
            c.path + ": not a regular file (it is " + std::string(c.kind) + ")";
        auto fd = OpenForReading(c.path);
        ASSERT_FALSE(fd) << c.path;
        EXPECT_NE(fd.error().message.find(expected), std::string::npos) << fd.error().message;
        auto whole = ReadWholeFile(c.path);
        ASSERT_FALSE(whole) << c.path;
        EXPECT_NE(whole.error().message.find(expected), std::string::npos) << whole.error().message;
        // The other two may put words before this text; here it must come first.
        EXPECT_TRUE(RefuseNonRegularPath(c.path).error().message.starts_with(expected));
    }
}

TEST(OpenForReading, OpensARegularFileForBlockingReads) {
    ScratchFolder folder;
    testing::WriteBytes(folder / "f", {1, 2, 3});
    auto fd = OpenForReading(folder / "f");
    ASSERT_TRUE(fd) << fd.error().message;
    // The descriptor handed out must be in blocking mode, or later reads could fail with EAGAIN.
    EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(ReadWholeFile(fd->get(), folder / "f").value(), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(RefuseNonRegularPath(folder / "f"));
    // A path that names nothing is left to the open, which says so.
    EXPECT_TRUE(RefuseNonRegularPath(folder / "missing"));
    auto missing = OpenForReading(folder / "missing");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("No such file"), std::string::npos);
}

TEST(RequireRegularFile, NamesEveryKind) {
    // The mode is enough for these checks, so no block device has to exist.
    EXPECT_TRUE(RequireRegularFile(S_IFREG | 0644, "f"));
    // The one place where the whole message is compared, advice included.
    EXPECT_EQ(RequireRegularFile(S_IFBLK | 0660, "/dev/sda").error().message,
              "/dev/sda: not a regular file (it is a block device); give the path of a file");
    EXPECT_EQ(FileKindText(S_IFIFO), "a named pipe");
    EXPECT_EQ(FileKindText(S_IFSOCK), "a socket");
    EXPECT_EQ(FileKindText(S_IFDIR), "a folder");
    EXPECT_EQ(FileKindText(S_IFCHR), "a character device");
}

}  // namespace
}  // namespace tarvo
