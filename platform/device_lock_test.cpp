/*
 * Runs the device lock against real files, processes and folder modes. The fixture redirects
 * XDG_RUNTIME_DIR, from which TryLockDevice derives its folder, and puts the old value back
 * afterwards. Refusals come about in two ways: a second call in the same process, and a forked
 * LockHolder that reports through a pipe once its attempt is over. A released lock takes its file
 * with it, so a test must keep the attempt alive for as long as it inspects the file.
 */
#include "platform/device_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "tests/support/scratch_folder.h"

namespace tarvo {
namespace {

using testing::ScratchFolder;

// A file that cannot be opened reads as empty text, so comparing with a pid line fails rather than
// crashes.
std::string FileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every test keeps its locks in a runtime folder of its own.
class DeviceLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The value is copied into saved_ before setenv, which may invalidate the pointer getenv
        // returned.
        const char* value = std::getenv("XDG_RUNTIME_DIR");
        if (value)
            saved_ = value;
        ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    }
    void TearDown() override {
        if (saved_)
            ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

    std::string LockFolder() const { return runtime_ / ("tarvo-" + std::to_string(::geteuid())); }
    // Skips the realpath step of TryLockDevice, so it gives the right file only for an identity
    // that is already resolved or does not exist, as with the made-up device names here.
    std::string LockFile(const std::string& identity) const {
        return LockFolder() + "/" + DeviceLockFileName(identity);
    }

    ScratchFolder runtime_;
    // Empty when the variable was not set at all, which TearDown must restore by unsetting it, not
    // by setting an empty value.
    std::optional<std::string> saved_;
};

// A child process that takes the lock of a device, says so through a pipe
// and then waits to be killed.
class LockHolder {
  public:
    explicit LockHolder(const std::string& identity) {
        int ends[2];
        if (::pipe(ends) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ends[0]);
            // Taken after the fork, so the lock belongs to the child alone and ends with it.
            DeviceLockAttempt attempt = TryLockDevice(identity);
            const char state = attempt.state == DeviceLockState::kTaken ? 'T' : 'F';
            (void)!::write(ends[1], &state, 1);
            // The child must never return from here: it would go on to run the test body a second
            // time, and leaving would drop the lock.
            for (;;)
                ::pause();
        }
        ::close(ends[1]);
        // Blocks until the child has made its attempt. The parent's write end is closed by now, so
        // a child that dies early, or a failed fork, gives end of file and '?' instead of a hang.
        if (::read(ends[0], &state_, 1) != 1)
            state_ = '?';
        ::close(ends[0]);
    }
    ~LockHolder() { Kill(); }

    bool took() const { return state_ == 'T'; }
    pid_t pid() const { return pid_; }
    // Ends the child without a chance to clean up, and reaps it.
    void Kill() {
        // Without a child pid_ is -1, and kill(-1, SIGKILL) would hit every process this user may
        // signal.
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // The destructor calls Kill again; once reaped, the pid may belong to some other process.
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    char state_ = '?';
};

TEST_F(DeviceLockTest, ASecondLockInTheSameProcessIsRefusedWithItsPid) {
    DeviceLockAttempt first = TryLockDevice("/dev/ttyTEST0");
    ASSERT_EQ(first.state, DeviceLockState::kTaken) << first.message;
    EXPECT_TRUE(first.lock.held());
    EXPECT_EQ(FileText(LockFile("/dev/ttyTEST0")), std::to_string(::getpid()) + "\n");

    // flock belongs to the open file description, and each attempt opens the file anew, so the
    // lock conflicts even within one process.
    DeviceLockAttempt second = TryLockDevice("/dev/ttyTEST0");
    EXPECT_EQ(second.state, DeviceLockState::kBusy);
    EXPECT_FALSE(second.lock.held());
    EXPECT_EQ(second.ownerPid, ::getpid());
    EXPECT_EQ(second.message,
              "device is busy: another update is running (pid " + std::to_string(::getpid()) + ")");

    // Another device is not busy.
    EXPECT_EQ(TryLockDevice("/dev/ttyTEST1").state, DeviceLockState::kTaken);
}

TEST_F(DeviceLockTest, TheLockGoesWithItsObjectAndLeavesNoFile) {
    {
        DeviceLockAttempt held = TryLockDevice("/run/device.sock");
        ASSERT_EQ(held.state, DeviceLockState::kTaken) << held.message;
        EXPECT_TRUE(std::filesystem::exists(LockFile("/run/device.sock")));
        DeviceLock moved = std::move(held.lock);  // the lock travels with a move
        // Busy shows that the move did not let the lock go; moved still holds it until the block
        // ends.
        EXPECT_EQ(TryLockDevice("/run/device.sock").state, DeviceLockState::kBusy);
    }
    EXPECT_FALSE(std::filesystem::exists(LockFile("/run/device.sock")));
    DeviceLockAttempt again = TryLockDevice("/run/device.sock");
    EXPECT_EQ(again.state, DeviceLockState::kTaken) << again.message;
    again.lock.Release();
    EXPECT_FALSE(again.lock.held());
    EXPECT_EQ(TryLockDevice("/run/device.sock").state, DeviceLockState::kTaken);
}

TEST_F(DeviceLockTest, AnotherProcessIsNamedAndItsLockIsTakenOverWhenItIsKilled) {
    LockHolder holder("/dev/ttyTEST2");
    ASSERT_TRUE(holder.took());
    DeviceLockAttempt refused = TryLockDevice("/dev/ttyTEST2");
    EXPECT_EQ(refused.state, DeviceLockState::kBusy);
    // The child reports 'T' only after TryLockDevice has written its pid, so the pid is already
    // there to read.
    EXPECT_EQ(refused.ownerPid, holder.pid());
    EXPECT_NE(refused.message.find("(pid " + std::to_string(holder.pid()) + ")"), std::string::npos)
        << refused.message;

    // Copied first because Kill sets the holder's pid to -1.
    const pid_t dead = holder.pid();
    holder.Kill();  // SIGKILL: the file stays behind with the dead process's pid
    ASSERT_EQ(FileText(LockFile("/dev/ttyTEST2")), std::to_string(dead) + "\n");
    // The kernel dropped the lock with the process, so the leftover file can be locked as it is.
    // WritePid truncates it first; otherwise a shorter pid would leave digits of the old one
    // behind.
    DeviceLockAttempt taken = TryLockDevice("/dev/ttyTEST2");
    EXPECT_EQ(taken.state, DeviceLockState::kTaken) << taken.message;
    EXPECT_EQ(FileText(LockFile("/dev/ttyTEST2")), std::to_string(::getpid()) + "\n");
}

TEST_F(DeviceLockTest, TwoNamesOfOneDeviceShareOneLock) {
    const std::string device = runtime_ / "device";
    // The file has to exist: realpath fails on a missing path, and each spelling would then get a
    // lock file of its own.
    testing::WriteBytes(device, {});
    std::filesystem::create_symlink(device, runtime_ / "alias");
    DeviceLockAttempt first = TryLockDevice(device);
    ASSERT_EQ(first.state, DeviceLockState::kTaken) << first.message;
    EXPECT_EQ(TryLockDevice(runtime_ / "alias").state, DeviceLockState::kBusy);
    EXPECT_EQ(TryLockDevice(runtime_.path() + "/./device").state, DeviceLockState::kBusy);
}

TEST(DeviceLockFileName, DistinctIdentitiesGetDistinctSafeNames) {
    struct Case {
        std::string identity;
        std::string name;
    };
    // "/" takes "_", so a real "_" has to become %5F, and "%" itself becomes %25 to keep escapes
    // unambiguous. Bytes above ASCII are escaped one by one, so one three-byte character gives
    // three escapes. The suffix keeps ".." from naming the parent folder.
    const Case cases[] = {
        {"/dev/ttyUSB0", "_dev_ttyUSB0.lock"},
        {"/run/user/1000/kavrin-usb-1000.sock", "_run_user_1000_kavrin-usb-1000.sock.lock"},
        {"/tmp/a_b", "_tmp_a%5Fb.lock"},  // not the name of /tmp/a/b
        {"/tmp/a/b", "_tmp_a_b.lock"},
        {"/tmp/x y%", "_tmp_x%20y%25.lock"},
        {"/tmp/\xe8\xae\xbe", "_tmp_%E8%AE%BE.lock"},
        {"..", "...lock"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeviceLockFileName(c.identity), c.name) << c.identity;

    // Long names stay within a file name's limit and keep apart.
    const std::string longA = "/" + std::string(300, 'a') + "/x";
    const std::string longB = "/" + std::string(300, 'b') + "/x";
    // The 303-byte path exceeds the limit of 200, so the name is its last 160 bytes, "-", 16 hash
    // digits and ".lock": 182 in all.
    EXPECT_LE(DeviceLockFileName(longA).size(), 255u);
    EXPECT_NE(DeviceLockFileName(longA), DeviceLockFileName(longB));
}

TEST_F(DeviceLockTest, TheFolderIsUnderXdgRuntimeDirElseTmp) {
    EXPECT_EQ(DeviceLockFolder(), LockFolder());
    ::unsetenv("XDG_RUNTIME_DIR");
    // Only the name is worked out; nothing is created in /tmp.
    EXPECT_EQ(DeviceLockFolder(), "/tmp/tarvo-" + std::to_string(::geteuid()));
}

TEST_F(DeviceLockTest, ANewFolderIsPrivateWhateverTheUmask) {
    // Under this mask mkdir's 0700 comes out as 0500 and the lock file's 0600 as 0400; the lock
    // code repairs both with fchmod.
    const mode_t old = ::umask(0277);  // would leave the owner without write permission
    DeviceLockAttempt attempt = TryLockDevice("/dev/ttyTEST3");
    ::umask(old);
    EXPECT_EQ(attempt.state, DeviceLockState::kTaken) << attempt.message;
    struct stat st {};
    ASSERT_EQ(::lstat(LockFolder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // The file is there to look at only because attempt still holds the lock.
    ASSERT_EQ(::lstat(LockFile("/dev/ttyTEST3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A lock folder that another user could see or change into is refused, and
// the message says what to do.
TEST_F(DeviceLockTest, AFolderThatIsNotPrivateIsRefused) {
    struct Case {
        std::string description;
        std::function<bool(const std::string& folder)> make;  // false: cannot be set up here
        std::string expected;
    };
    const Case cases[] = {
        {"open to others",
         [](const std::string& folder) {
             // chmod sets the exact mode, since the umask could strip the bits that mkdir is asked
             // for.
             return ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), 0755) == 0;
         },
         "has mode 0755 and is open to others; make it private (chmod 700 "},
        {"writable by the group",
         [](const std::string& folder) {
             return ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), 0770) == 0;
         },
         "has mode 0770"},
        {"a symbolic link to a private folder",
         [this](const std::string& folder) {
             // The target would pass every check by itself, so the link alone is the reason for
             // the refusal.
             const std::string target = runtime_ / "elsewhere";
             return ::mkdir(target.c_str(), 0700) == 0 &&
                    ::symlink(target.c_str(), folder.c_str()) == 0;
         },
         "is a symbolic link; remove it"},
        {"a file",
         [](const std::string& folder) {
             testing::WriteBytes(folder, {});
             return true;
         },
         "is not a folder; remove it"},
        {"owned by another user",
         [](const std::string& folder) {
             // Only root can give a folder away.
             return ::geteuid() == 0 && ::mkdir(folder.c_str(), 0700) == 0 &&
                    ::chown(folder.c_str(), 65534, 65534) == 0;
         },
         "belongs to uid 65534, not to you"},
    };
    for (const Case& c : cases) {
        // Each make needs the name to be free. remove_all deletes a link but not what it points
        // to, so the target is removed separately.
        std::filesystem::remove_all(LockFolder());
        std::filesystem::remove_all(runtime_ / "elsewhere");
        if (!c.make(LockFolder())) {
            std::printf("skipped (needs root): %s\n", c.description.c_str());
            continue;
        }
        DeviceLockAttempt attempt = TryLockDevice("/dev/ttyTEST4");
        EXPECT_EQ(attempt.state, DeviceLockState::kFailed) << c.description;
        EXPECT_FALSE(attempt.lock.held()) << c.description;
        // rfind from position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(
            attempt.message.rfind("cannot lock the device: the lock folder " + LockFolder(), 0), 0u)
            << attempt.message;
        EXPECT_NE(attempt.message.find(c.expected), std::string::npos)
            << c.description << ": " << attempt.message;
        // Nothing was put into a folder that is not ours.
        EXPECT_FALSE(std::filesystem::exists(runtime_ /
                                             ("elsewhere/" + DeviceLockFileName("/dev/ttyTEST4"))));
    }
}

TEST_F(DeviceLockTest, ALockFileThatIsNotARegularFileIsRefusedNotWaitedOn) {
    // An existing folder has its mode checked, not set, so it must be private already for the
    // attempt to get as far as the FIFO.
    ASSERT_EQ(::mkdir(LockFolder().c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(LockFile("/dev/ttyTEST5").c_str(), 0600), 0);
    DeviceLockAttempt attempt = TryLockDevice("/dev/ttyTEST5");
    EXPECT_EQ(attempt.state, DeviceLockState::kFailed);
    EXPECT_NE(attempt.message.find("is not a regular file"), std::string::npos) << attempt.message;
}

}  // namespace
}  // namespace tarvo
