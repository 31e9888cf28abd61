/*
 * Opens a pseudo-terminal pair in the order it has to happen: the master is created, granted and
 * unlocked before its terminal side is named and opened. Both descriptors go straight into a
 * UniqueFd, so an early error return leaves no cleanup to write by hand.
 */
#include "sim/pty_pair.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>

#include <cerrno>

#include "platform/file_io.h"

namespace tarvo::sim {

Expected<PtyPair> PtyPair::Open() {
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.valid())
        return Error{"cannot open a pseudo-terminal: " + ErrnoText(errno)};
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
        return Error{"cannot unlock the pseudo-terminal: " + ErrnoText(errno)};
    char name[128];
    if (::ptsname_r(master.get(), name, sizeof name) != 0)
        return Error{"cannot name the pseudo-terminal: " + ErrnoText(errno)};
    UniqueFd terminal(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!terminal.valid())
        return Error{std::string("cannot open ") + name + ": " + ErrnoText(errno)};
    termios settings;
    if (::tcgetattr(terminal.get(), &settings) == 0) {
        ::cfmakeraw(&settings);
        ::cfsetispeed(&settings, B115200);
        ::cfsetospeed(&settings, B115200);
        ::tcsetattr(terminal.get(), TCSANOW, &settings);
    }
    // Without O_NONBLOCK a write to a full line would stall the calling thread until someone read
    // it.
    int flags = ::fcntl(master.get(), F_GETFL);
    ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK);
    return PtyPair(std::move(master), std::move(terminal), name);
}

}  // namespace tarvo::sim
