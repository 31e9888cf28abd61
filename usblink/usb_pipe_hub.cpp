#include "usblink/usb_pipe_hub.h"

#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "usblink/usb_claim.h"

namespace tarvo {
namespace {

struct SharedDevice {
    std::string path;
    std::unique_ptr<ClaimedUsbDevice> claimed;
    int pumps = 0;
};

class PipeHub {
  public:
    int Open(const std::string& path, const UsbSettings& settings, UsbPipeDirection direction);

  private:
    struct Pump {
        std::thread thread;
        bool finished = false;
    };

    void RunPump(std::shared_ptr<SharedDevice> device, int fd, UsbPipeDirection direction,
                 std::list<Pump>::iterator self);
    void JoinFinishedPumps();
    std::shared_ptr<SharedDevice> ClaimedDeviceAt(const std::string& path,
                                                  const UsbSettings& settings);

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<SharedDevice>> devices_;
    std::list<Pump> pumps_;
};

// Starts a thread with every signal blocked: the program's signal handling
// stays with its own threads.
template <typename Function>
std::thread StartQuietThread(Function function) {
    struct MaskRestorer {
        sigset_t previous;
        ~MaskRestorer() { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    } restorer{};
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &restorer.previous);
    return std::thread(std::move(function));
}

}  // namespace

int PipeHub::Open(const std::string& path, const UsbSettings& settings,
                  UsbPipeDirection direction) {
    std::lock_guard lock(mutex_);
    JoinFinishedPumps();
    std::shared_ptr<SharedDevice> device = ClaimedDeviceAt(path, settings);
    if (!device)
        return -1;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0 ||
        (direction == UsbPipeDirection::kHostToDevice && !PrepareCallerEnd(ends[0]))) {
        int saved = errno;
        if (device->pumps == 0)
            devices_.erase(path);
        errno = saved;
        return -1;
    }
    auto self = pumps_.emplace(pumps_.end());
    try {
        self->thread = StartQuietThread([this, device, fd = ends[1], direction, self]() mutable {
            RunPump(std::move(device), fd, direction, self);
        });
    } catch (const std::system_error& error) {
        pumps_.erase(self);
        ::close(ends[0]);
        ::close(ends[1]);
        if (device->pumps == 0)
            devices_.erase(path);
        errno = error.code().value() ? error.code().value() : EAGAIN;
        return -1;
    }
    ++device->pumps;
    return ends[0];
}

std::shared_ptr<SharedDevice> PipeHub::ClaimedDeviceAt(const std::string& path,
                                                       const UsbSettings& settings) {
    if (auto found = devices_.find(path); found != devices_.end())
        return found->second;
    auto claimed = ClaimedUsbDevice::Claim(path, settings);
    if (!claimed)
        return nullptr;
    auto device = std::make_shared<SharedDevice>();
    device->path = path;
    device->claimed = std::move(claimed);
    devices_[path] = device;
    return device;
}

void PipeHub::RunPump(std::shared_ptr<SharedDevice> device, int fd, UsbPipeDirection direction,
                      std::list<Pump>::iterator self) {
    if (direction == UsbPipeDirection::kHostToDevice)
        RunOutPump(fd, device->claimed->out());
    else
        RunInPump(fd, device->claimed->in());
    // The caller's writes fail and its reads end from here on.
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    std::lock_guard lock(mutex_);
    if (--device->pumps == 0) {
        auto found = devices_.find(device->path);
        if (found != devices_.end() && found->second == device)
            devices_.erase(found);
    }
    // The last pump releases the device here, under the lock, so that a pipe
    // opened next claims it afresh.
    device.reset();
    self->finished = true;
}

void PipeHub::JoinFinishedPumps() {
    for (auto it = pumps_.begin(); it != pumps_.end();) {
        if (!it->finished) {
            ++it;
            continue;
        }
        it->thread.join();
        it = pumps_.erase(it);
    }
}

int OpenUsbPipe(const std::string& path, const UsbSettings& settings, UsbPipeDirection direction) {
    // Made once and never destroyed: a pump may still run at exit, and a
    // std::thread that is destroyed while joinable ends the program.
    static PipeHub* const hub = new PipeHub;
    return hub->Open(path, settings, direction);
}

}  // namespace tarvo
