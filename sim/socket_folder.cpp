#include "sim/socket_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io.h"
#include "platform/unique_fd.h"
#include "usblink/usb_wire.h"

namespace tarvo::sim {

Status PrepareUsbSocketFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // The umask may have taken bits away; set exactly 0700 on the folder
        // just made, not on whatever the path names by now.
        UniqueFd made(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!made.valid() || ::fchmod(made.get(), 0700) != 0)
            return Error{"cannot make the folder " + folder + " private: " + ErrnoText(errno)};
    } else if (errno != EEXIST) {
        return Error{"cannot create the folder " + folder + ": " + ErrnoText(errno)};
    }
    return CheckUsbSocketFolder(folder);
}

}  // namespace tarvo::sim
