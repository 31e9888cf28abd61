// What one emulated USB device has been asked by its host processes, kept
// apart from the emulation library and from threads: which open file of the
// device node holds the interface, the URBs each has submitted and not yet
// reaped, the host's transfers waiting for the device logic, and what the
// device sent before the host asked for it.
//
// The operations answer as the kernel's usbfs does: 0, or the errno the
// ioctl fails with; URB statuses are 0 or a negative errno.
//
// Claiming the interface opens the host's two pipes: the device logic hears
// of them (and of every transfer, and of the release) as DeviceEvents, in the
// order they happened. A bulk OUT URB completes only when the device logic has
// taken its transfer (TakeNextEvent, then TransferTaken): that is the
// backpressure the host feels. A bulk IN URB completes when the device sends
// (SendToHost); what the device sends while no IN URB waits is held in a short
// queue. Unplugging completes every pending URB with -ESHUTDOWN; an open file
// of the device node from before the unplug stays dead (ENODEV) for good.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace tarvo::sim {

// An open file of the device node (one libusb device handle).
using UrbClient = int;
// Names one submitted URB for its whole life.
using UrbToken = std::uint64_t;

struct CompletedUrb {
    UrbToken token = 0;
    int status = 0;  // 0 or a negative errno
    std::size_t actualLength = 0;
    std::vector<std::uint8_t> data;  // what the host reads: IN and control data
};

struct DeviceEvent {
    enum class Kind { kPipesOpened, kTransfer, kPipesClosed };
    Kind kind = Kind::kTransfer;
    // The connection ids of the claim's PIPE00 and PIPE01 for the device logic.
    int pipe00 = 0;
    int pipe01 = 0;
    UrbToken token = 0;               // kTransfer
    std::vector<std::uint8_t> bytes;  // kTransfer
};

enum class SendOutcome {
    kDelivered,  // an IN URB took it
    kQueued,     // held until the host asks
    kDropped,    // the queue is full: the host does not read
    kNoPipe,     // no claim has that PIPE01 (any more)
};

struct ReapOutcome {
    std::optional<CompletedUrb> urb;
    int error = 0;  // without a URB: EAGAIN, or ENODEV for a dead file
};

class UrbBook {
  public:
    // Device transfers held while no IN URB waits.
    static constexpr std::size_t kHeldTransfers = 16;

    explicit UrbBook(bool attached = true) : attached_(attached) {}

    // A new open file of the device node; it lives as long as this plug-in.
    void Connect(UrbClient client);
    // Whether the client's file still reaches the device.
    bool Live(UrbClient client) const;

    // The interface: 0, EBUSY while another file holds it, ENODEV.
    int Claim(UrbClient client);
    // 0, EINVAL for a file that does not hold it, ENODEV.
    int Release(UrbClient client);
    // The file was closed or its process ended: its URBs go, its claim is let go.
    void Vanish(UrbClient client);
    // The client holding the interface, if any.
    std::optional<UrbClient> holder() const;

    // Bulk URBs; submitting claims the interface as the kernel does.
    int SubmitOut(UrbClient client, UrbToken token, std::span<const std::uint8_t> bytes);
    int SubmitIn(UrbClient client, UrbToken token, std::size_t length);
    // A URB answered at once (control requests): 0 or ENODEV.
    int SubmitAnswered(UrbClient client, CompletedUrb urb);
    // 0 when the URB was pending (it completes with -ENOENT), else EINVAL.
    int Discard(UrbClient client, UrbToken token);
    // The oldest completed URB of the client.
    ReapOutcome Reap(UrbClient client);
    bool HasCompleted(UrbClient client) const;

    // The device logic's side, in order. A transfer that is next is taken
    // only when mayTakeTransfer holds (the device is not busy); then the URB
    // stays in flight until TransferTaken.
    std::optional<DeviceEvent> TakeNextEvent(bool mayTakeTransfer);
    bool TransferIsNext() const;
    void TransferTaken(UrbToken token);
    SendOutcome SendToHost(int pipe01, std::span<const std::uint8_t> transfer);

    void Detach();
    void Attach();
    bool attached() const { return attached_; }

  private:
    struct PendingUrb {
        UrbToken token = 0;
        std::size_t length = 0;
    };
    struct ClientState {
        unsigned plugIn = 0;  // the plug-in the file was opened in
        bool openedUnplugged = false;
        std::deque<PendingUrb> pendingIn;
        std::vector<PendingUrb> pendingOut;  // queued for the device or in flight
        std::deque<CompletedUrb> completed;
    };
    struct Holding {
        UrbClient client;
        int pipe00;
        int pipe01;
        std::deque<std::vector<std::uint8_t>> held;  // device transfers not yet asked for
    };

    ClientState* LiveState(UrbClient client);
    int EnsureClaim(UrbClient client);
    void EndClaim(bool tellDevice);
    // Completes a pending OUT or IN URB of the client with status.
    bool CompletePending(ClientState& state, UrbToken token, int status);

    bool attached_;
    unsigned plugIn_ = 0;
    int nextConnection_ = 1;
    std::map<UrbClient, ClientState> clients_;
    std::optional<Holding> claim_;
    std::deque<DeviceEvent> events_;
    std::optional<UrbToken> inFlight_;
};

}  // namespace tarvo::sim
