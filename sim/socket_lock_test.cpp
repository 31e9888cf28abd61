/*
 * Takes the lock on real files in a scratch folder: held once, refused to a second taker, free
 * again after release, and failing where the folder is missing. Error texts are compared whole, so
 * rewording them in Acquire means changing them here too.
 */
#include "sim/socket_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "tests/support/scratch_folder.h"

namespace tarvo::sim {
namespace {

TEST(SocketLock, OneHolderPerSocketPathWhoIsNamedToTheNext) {
    testing::ScratchFolder folder;
    const std::string socket = folder / "usb.sock";
    std::optional<SocketLock> first;
    {
        auto lock = SocketLock::Acquire(socket);
        ASSERT_TRUE(lock) << lock.error().message;
        EXPECT_EQ(lock->path(), socket + ".lock");
        // The local lock dies at the end of this block; the moved-from object must not remove the
        // file then.
        first.emplace(std::move(*lock));
    }
    // Acquire opens the file anew and flock ties the lock to that opening, so the conflict shows
    // within one process and the pid named is our own.
    auto second = SocketLock::Acquire(socket);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "another edog-sim (pid " + std::to_string(::getpid()) +
                                          ") already serves " + socket + " (it holds " + socket +
                                          ".lock); stop it or choose another socket path");

    // Let go: the lock file goes, and the next one may serve.
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(socket + ".lock"));
    auto third = SocketLock::Acquire(socket);
    EXPECT_TRUE(third) << third.error().message;
}

TEST(SocketLock, AFolderThatCannotHoldTheLockIsAClearError) {
    testing::ScratchFolder folder;
    auto lock = SocketLock::Acquire(folder / "missing/usb.sock");
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().message, "cannot create the lock file " + folder.path() +
                                        "/missing/usb.sock.lock: No such file or directory");
}

}  // namespace
}  // namespace tarvo::sim
