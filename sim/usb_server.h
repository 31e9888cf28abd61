// The simulated device's end of the USB link: a Unix seqpacket socket with
// one connection per opened pipe. Attached, it listens at its path (mode 0600);
// detached, the path is gone, so connecting fails and "open_dev" gives -1.
//
// One host process at a time: the presence test is always answered, but while
// the pipes of one process (told apart by the peer's pid) are open, a pipe
// opened by another is closed without the acceptance and the refusal logged.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.h"
#include "platform/unique_fd.h"
#include "sim/pacer.h"
#include "sim/repeated_warning.h"
#include "sim/usb_device.h"

namespace tarvo::sim {

class UsbServer : public UsbTransport {
  public:
    using Notify = std::function<void(const std::string&)>;

    // bytesPerSecond paces what the device takes from PIPE00 (0: no pacing).
    UsbServer(std::string socketPath, std::uint64_t bytesPerSecond, Notify notify);
    ~UsbServer() override;

    void SetDevice(UsbDevice* device) { device_ = device; }

    // Starts listening: the socket is bound inside a private folder, made
    // mode 0600 and then renamed to its path, so it is never reachable by
    // other users. A stale socket of an earlier run is replaced; another
    // listening device, or a file that is not a socket, is an error.
    Status Attach();
    // Closes every pipe and stops listening; the path is removed.
    void Detach();
    bool attached() const { return listener_.valid(); }

    // One round of the event loop: the descriptors to poll and the earliest
    // time (microseconds on the steady clock) something is due.
    void AddPollEntries(std::vector<pollfd>& entries, std::uint64_t nowUs,
                        std::uint64_t& wakeUs) const;
    void HandlePollEntries(const std::vector<pollfd>& entries, std::uint64_t nowUs);

    // UsbTransport
    void SendToHost(int connection, std::span<const std::uint8_t> transfer) override;
    void RequestDetach() override { detachRequested_ = true; }

  private:
    enum class Kind { kUnknown, kPresence, kPipe00, kPipe01 };
    struct Connection {
        UniqueFd fd;
        Kind kind = Kind::kUnknown;
        Pacer pacer;
        pid_t pid = 0;  // the host process that connected (SO_PEERCRED)
        // A PIPE01 whose host does not read what the device sends.
        std::optional<RepeatedWarning> unread;
    };

    void Accept();
    void Receive(int id, Connection& connection, std::uint64_t nowUs);
    // A pipe named by a connection: accepted, or refused while another host
    // process holds the device.
    void OnPipeHello(int id, Connection& connection, std::string_view hello);
    // The process whose pipes are open, other than the connection id's; 0 when none.
    pid_t HolderOtherThan(int id) const;
    void Close(int id);

    std::string socketPath_;
    std::uint64_t bytesPerSecond_;
    Notify notify_;
    UsbDevice* device_ = nullptr;
    UniqueFd listener_;
    dev_t socketDevice_ = 0;
    ino_t socketInode_ = 0;
    std::map<int, Connection> connections_;
    int nextId_ = 1;
    bool detachRequested_ = false;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace tarvo::sim
