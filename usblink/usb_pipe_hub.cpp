#include "usblink/usb_pipe_hub.h"

#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "usblink/usb_claim.h"

namespace tarvo {
namespace {

// How long the program's exit waits for the pumps: one stalled OUT transfer
// and a little more.
constexpr auto kExitDrainWait = std::chrono::milliseconds(kOutTransferTimeoutMs + 1000);

struct SharedDevice {
    std::string path;
    std::unique_ptr<ClaimedUsbDevice> claimed;
    int pumps = 0;
};

class PipeHub {
  public:
    int Open(const std::string& path, const UsbSettings& settings, UsbPipeDirection direction);
    // At the program's exit: every pipe is ended as if its caller had closed
    // it, and the exit waits (bounded) until the writes it still holds have
    // gone to the device.
    void DrainForExit();

  private:
    struct Pump {
        int fd = -1;  // the library's end, -1 once closed
        bool finished = false;
    };

    void RunPump(std::shared_ptr<SharedDevice> device, UsbPipeDirection direction,
                 std::list<Pump>::iterator self);
    void ForgetFinishedPumps();
    std::shared_ptr<SharedDevice> ClaimedDeviceAt(const std::string& path,
                                                  const UsbSettings& settings);

    std::mutex mutex_;
    std::condition_variable pumpFinished_;
    std::map<std::string, std::shared_ptr<SharedDevice>> devices_;
    std::list<Pump> pumps_;
    pid_t starter_ = 0;  // the process that started the pumps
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

int PipeHub::Open(const std::string& path, const UsbSettings& settings,
                  UsbPipeDirection direction) {
    std::lock_guard lock(mutex_);
    ForgetFinishedPumps();
    std::shared_ptr<SharedDevice> device = ClaimedDeviceAt(path, settings);
    if (!device)
        return -1;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        int saved = errno;
        if (device->pumps == 0)
            devices_.erase(path);
        errno = saved;
        return -1;
    }
    if (direction == UsbPipeDirection::kHostToDevice && !PrepareCallerEnd(ends[0])) {
        int saved = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        if (device->pumps == 0)
            devices_.erase(path);
        errno = saved;
        return -1;
    }
    starter_ = ::getpid();
    auto self = pumps_.emplace(pumps_.end());
    self->fd = ends[1];
    try {
        // Detached: the pump says it has finished under the lock, which is
        // all that the next open and the exit wait need, and a program that
        // ends at once (an interrupt) leaves no ended thread unjoined.
        StartQuietThread([this, device, direction, self]() mutable {
            RunPump(std::move(device), direction, self);
        }).detach();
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

void PipeHub::RunPump(std::shared_ptr<SharedDevice> device, UsbPipeDirection direction,
                      std::list<Pump>::iterator self) {
    // The descriptor is closed only under the lock (below), so it is valid here.
    const int fd = self->fd;
    if (direction == UsbPipeDirection::kHostToDevice)
        RunOutPump(fd, device->claimed->out());
    else
        RunInPump(fd, device->claimed->in());
    std::lock_guard lock(mutex_);
    // The caller's writes fail and its reads end from here on.
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    self->fd = -1;
    if (--device->pumps == 0) {
        auto found = devices_.find(device->path);
        if (found != devices_.end() && found->second == device)
            devices_.erase(found);
    }
    // The last pump releases the device here, under the lock, so that a pipe
    // opened next claims it afresh.
    device.reset();
    self->finished = true;
    pumpFinished_.notify_all();
}

void PipeHub::ForgetFinishedPumps() {
    for (auto it = pumps_.begin(); it != pumps_.end();)
        it = it->finished ? pumps_.erase(it) : std::next(it);
}

void PipeHub::DrainForExit() {
    std::unique_lock lock(mutex_);
    // A child made by fork has none of its parent's threads to wait for.
    if (starter_ != ::getpid())
        return;
    // A pump reads what is still queued, then sees its pipe end.
    for (const Pump& pump : pumps_)
        if (pump.fd >= 0)
            ::shutdown(pump.fd, SHUT_RD);
    pumpFinished_.wait_for(lock, kExitDrainWait, [&] {
        for (const Pump& pump : pumps_)
            if (!pump.finished)
                return false;
        return true;
    });
    // One still stuck ends with the process.
    pumps_.clear();
}

// Made when the library is loaded and never destroyed: a pump may still run
// while the process exits, and it uses the hub's lock to the end.
PipeHub* const kHub = new PipeHub;

// Runs when the program exits normally (the library stays loaded until
// then): the last writes of a program that closes its pipes and exits at
// once still reach the device.
struct ExitDrain {
    ~ExitDrain() { kHub->DrainForExit(); }
} const kExitDrain;

}  // namespace

int OpenUsbPipe(const std::string& path, const UsbSettings& settings, UsbPipeDirection direction) {
    return kHub->Open(path, settings, direction);
}

}  // namespace tarvo
