#include "sim/usbfs_handler.h"

// The usbfs ioctl numbers need the ioctl macros first.
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/eventfd.h>
#include <umockdev.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "platform/unique_fd.h"

namespace tarvo::sim {
namespace {

constexpr const char* kClientKey = "tarvo-usbfs-client";
constexpr std::size_t kSetupPacket = 8;
constexpr std::uint32_t kCapabilities = USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                        USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                        USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
constexpr long kFullSpeed = 2;  // USB_SPEED_FULL
// How long Close() waits for the worker thread to let go of its clients.
constexpr auto kCloseWait = std::chrono::seconds(2);

// A reference to one of the emulation library's objects, dropped at scope end.
class ObjectRef {
  public:
    explicit ObjectRef(gpointer object = nullptr) : object_(object) {}
    ObjectRef(const ObjectRef&) = delete;
    ObjectRef& operator=(const ObjectRef&) = delete;
    ObjectRef(ObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ObjectRef& operator=(ObjectRef&& other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~ObjectRef() {
        if (object_)
            g_object_unref(object_);
    }
    UMockdevIoctlData* data() const { return static_cast<UMockdevIoctlData*>(object_); }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    gpointer object_;
};

// The client memory behind a pointer of the ioctl's data, or nothing.
ObjectRef Resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t length) {
    GError* error = nullptr;
    UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(data, offset, length, &error);
    if (error)
        g_error_free(error);
    return ObjectRef(resolved);
}

template <typename Function>
GCallback AsCallback(Function* function) {
    return reinterpret_cast<GCallback>(function);
}

void Fail(UMockdevIoctlClient* client, int error) {
    umockdev_ioctl_client_complete(client, -1, error);
}

void Succeed(UMockdevIoctlClient* client, long result = 0) {
    umockdev_ioctl_client_complete(client, result, 0);
}

}  // namespace

// One submitted URB's memory in the client, kept until it is reaped.
struct SubmittedUrb {
    ObjectRef urb;
    ObjectRef buffer;            // none for a URB without data
    std::size_t dataOffset = 0;  // control URBs: the data follows the setup packet
    UrbClient client = 0;
};

struct HeldReap {
    UMockdevIoctlClient* client = nullptr;  // a reference
    GSource* deadline = nullptr;            // a reference
    std::size_t device = 0;
};

struct UsbfsHandler::Core {
    // Set before the handler serves and never changed.
    std::vector<UsbfsNode> nodes;
    UniqueFd loopWake;

    // Shared by the worker thread and the loop, behind mutex.
    std::mutex mutex;
    std::vector<UrbBook> books;
    std::deque<std::string> notes;
    std::map<UrbClient, std::size_t> held;  // clients whose reap is held, and their device
    GMainContext* worker = nullptr;         // a reference, from the first call on it
    bool workerWakeQueued = false;
    bool closing = false;
    bool released = false;  // the worker let go of its clients after closing
    std::condition_variable releasedChanged;

    // Worker thread only.
    UrbClient nextClient = 1;
    UrbToken nextToken = 1;
    std::map<UrbToken, SubmittedUrb> urbs;
    std::map<UrbClient, HeldReap> heldReaps;
    // When each client last submitted a URB, and last reaped one
    // (g_get_monotonic_time, µs): see Reap().
    std::map<UrbClient, gint64> lastSubmitUs;
    std::map<UrbClient, gint64> lastReapedUs;

    ~Core() {
        for (auto& [id, reap] : heldReaps) {
            g_source_destroy(reap.deadline);
            g_source_unref(reap.deadline);
            g_object_unref(reap.client);
        }
        if (worker)
            g_main_context_unref(worker);
    }

    // Locked helpers.
    void NoteLocked(std::string text) {
        notes.push_back(std::move(text));
        WakeLoop();
    }
    void WakeLoop() const {
        const std::uint64_t one = 1;
        (void)!::write(loopWake.get(), &one, sizeof one);
    }
    // Whether a held reap now has an answer: the caller queues a worker call.
    bool WorkerHasWorkLocked() {
        if (closing || !worker || workerWakeQueued)
            return false;
        for (const auto& [client, device] : held) {
            if (books[device].HasCompleted(client)) {
                workerWakeQueued = true;
                return true;
            }
        }
        return false;
    }
};

namespace {

using Core = UsbfsHandler::Core;
using CoreRef = std::shared_ptr<Core>;

// The data of a callback the emulation library calls on its worker thread:
// it keeps the core alive as long as the library may call.
struct Ticket {
    CoreRef core;
    UrbClient client = 0;
    std::size_t device = 0;
};

void DeleteTicket(gpointer ticket) {
    delete static_cast<Ticket*>(ticket);
}

Ticket* NewTicket(const CoreRef& core, UrbClient client = 0, std::size_t device = 0) {
    return new Ticket{core, client, device};
}

void DeleteTicketClosure(gpointer ticket, GClosure*) {
    DeleteTicket(ticket);
}

gboolean OnWorkerWake(gpointer data);

void QueueWorkerCall(const CoreRef& core, GMainContext* worker) {
    g_main_context_invoke_full(worker, G_PRIORITY_DEFAULT, OnWorkerWake, NewTicket(core),
                               DeleteTicket);
}

// Worker thread: the client's tag, registering it on first sight.
Ticket* ClientTag(const CoreRef& core, UMockdevIoctlClient* client) {
    if (auto* tag = static_cast<Ticket*>(g_object_get_data(G_OBJECT(client), kClientKey)))
        return tag;
    // The lock also orders this thread's first look at the nodes after
    // their setting up on the loop's thread.
    std::unique_lock lock(core->mutex);
    if (!core->worker)
        core->worker = g_main_context_ref_thread_default();
    const char* devnode = umockdev_ioctl_client_get_devnode(client);
    std::size_t device = 0;
    while (device < core->nodes.size() && core->nodes[device].devnode != devnode)
        ++device;
    if (device == core->nodes.size())
        return nullptr;
    auto* tag = NewTicket(core, core->nextClient++, device);
    core->books[device].Connect(tag->client);
    lock.unlock();
    // The tag goes with the client: its destruction says the file was closed
    // (or its process ended).
    g_object_set_data_full(G_OBJECT(client), kClientKey, tag, [](gpointer data) {
        auto* tag = static_cast<Ticket*>(data);
        Core& core = *tag->core;
        std::erase_if(core.urbs,
                      [&](const auto& entry) { return entry.second.client == tag->client; });
        {
            std::lock_guard lock(core.mutex);
            const bool held = core.books[tag->device].holder() == tag->client;
            core.books[tag->device].Vanish(tag->client);
            if (held)
                core.NoteLocked("the host let go of " + core.nodes[tag->device].portPath +
                                " (closed the device)");
            core.WakeLoop();
        }
        delete tag;
    });
    return tag;
}

// Worker thread: answers a reap with a completed URB.
void Deliver(Core& core, UMockdevIoctlClient* client, CompletedUrb completed) {
    auto found = core.urbs.find(completed.token);
    if (found == core.urbs.end()) {
        Fail(client, EAGAIN);
        return;
    }
    SubmittedUrb submitted = std::move(found->second);
    core.urbs.erase(found);
    auto* urb = reinterpret_cast<usbdevfs_urb*>(submitted.urb.data()->data);
    if (submitted.buffer && !completed.data.empty()) {
        UMockdevIoctlData* buffer = submitted.buffer.data();
        const std::size_t room = static_cast<std::size_t>(buffer->data_len) - submitted.dataOffset;
        std::memcpy(buffer->data + submitted.dataOffset, completed.data.data(),
                    std::min(room, completed.data.size()));
    }
    urb->status = completed.status;
    urb->actual_length = static_cast<int>(completed.actualLength);
    ObjectRef pointer = Resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void*));
    if (!pointer) {
        Fail(client, EFAULT);
        return;
    }
    umockdev_ioctl_data_set_ptr(pointer.data(), 0, submitted.urb.data());
    Succeed(client);
}

// Worker thread: answers a held reap (and forgets it) with a URB when one
// completed, else with the error.
void AnswerHeld(Core& core, UrbClient id, bool closing) {
    auto found = core.heldReaps.find(id);
    if (found == core.heldReaps.end())
        return;
    HeldReap reap = found->second;
    core.heldReaps.erase(found);
    ReapOutcome outcome;
    {
        std::lock_guard lock(core.mutex);
        core.held.erase(id);
        outcome = core.books[reap.device].Reap(id);
    }
    if (outcome.urb) {
        core.lastReapedUs[id] = g_get_monotonic_time();
        Deliver(core, reap.client, std::move(*outcome.urb));
    } else {
        Fail(reap.client, closing ? ENODEV : outcome.error);
    }
    g_source_destroy(reap.deadline);
    g_source_unref(reap.deadline);
    g_object_unref(reap.client);
}

gboolean OnHeldReapDeadline(gpointer data) {
    auto* ticket = static_cast<Ticket*>(data);
    AnswerHeld(*ticket->core, ticket->client, false);
    return G_SOURCE_REMOVE;
}

gboolean OnWorkerWake(gpointer data) {
    Core& core = *static_cast<Ticket*>(data)->core;
    std::vector<UrbClient> ready;
    bool closing = false;
    {
        std::lock_guard lock(core.mutex);
        core.workerWakeQueued = false;
        closing = core.closing;
        for (const auto& [client, device] : core.held) {
            if (closing || core.books[device].HasCompleted(client))
                ready.push_back(client);
        }
    }
    for (UrbClient client : ready)
        AnswerHeld(core, client, closing);
    if (closing) {
        core.urbs.clear();
        std::lock_guard lock(core.mutex);
        core.released = true;
        core.releasedChanged.notify_all();
    }
    return G_SOURCE_REMOVE;
}

bool Within(const std::map<UrbClient, gint64>& times, UrbClient client, unsigned windowUs) {
    auto found = times.find(client);
    return found != times.end() && g_get_monotonic_time() - found->second < gint64{windowUs};
}

void Reap(const CoreRef& core, UMockdevIoctlClient* client, const Ticket& tag) {
    // Right after a completion is not the time to hold: libusb reaps until
    // it is told EAGAIN, and another thread of the host is about to submit
    // its next transfer (the preload would make it wait for the hold).
    const bool hold = !Within(core->lastReapedUs, tag.client, UsbfsHandler::kAfterReapUs);
    ReapOutcome outcome;
    {
        std::lock_guard lock(core->mutex);
        outcome = core->books[tag.device].Reap(tag.client);
        if (!outcome.urb && hold)
            core->held[tag.client] = tag.device;
    }
    if (outcome.urb) {
        core->lastReapedUs[tag.client] = g_get_monotonic_time();
        Deliver(*core, client, std::move(*outcome.urb));
        return;
    }
    if (!hold) {
        Fail(client, outcome.error);
        return;
    }
    // Nothing yet: hold the answer (see the header) until a URB completes or
    // the time is up; not long while the host is busy submitting.
    const bool busy = Within(core->lastSubmitUs, tag.client, UsbfsHandler::kBusyWindowMs * 1000);
    HeldReap reap;
    reap.client = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
    reap.device = tag.device;
    reap.deadline =
        g_timeout_source_new(busy ? UsbfsHandler::kBusyHeldReapMs : UsbfsHandler::kHeldReapMs);
    g_source_set_callback(reap.deadline, OnHeldReapDeadline, NewTicket(core, tag.client),
                          DeleteTicket);
    g_source_attach(reap.deadline, g_main_context_get_thread_default());
    core->heldReaps[tag.client] = reap;
}

int ClaimOrRelease(Core& core, UMockdevIoctlClient* client, const Ticket& tag, bool claim) {
    ObjectRef number = Resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(unsigned));
    if (!number)
        return EFAULT;
    unsigned interfaceNumber = 0;
    std::memcpy(&interfaceNumber, number.data()->data, sizeof interfaceNumber);
    const UsbfsNode& node = core.nodes[tag.device];
    if (interfaceNumber != node.identity.interfaceNumber)
        return ENOENT;
    std::lock_guard lock(core.mutex);
    UrbBook& book = core.books[tag.device];
    const bool held = book.holder() == tag.client;
    const int result = claim ? book.Claim(tag.client) : book.Release(tag.client);
    if (result == EBUSY)
        core.NoteLocked("refused interface " + std::to_string(interfaceNumber) + " of " +
                        node.portPath + " to a second host: another host holds the device");
    else if (result == 0 && claim && !held)
        core.NoteLocked("a host holds " + node.portPath);
    else if (result == 0 && !claim)
        core.NoteLocked("the host let go of " + node.portPath);
    return result;
}

// A control URB: the setup packet, then room for the data stage.
int SubmitControl(Core& core, const Ticket& tag, UrbToken token, const usbdevfs_urb& urb,
                  UMockdevIoctlData* buffer) {
    if (!buffer || urb.buffer_length < static_cast<int>(kSetupPacket))
        return EINVAL;
    std::array<std::uint8_t, kSetupPacket> setup;
    std::memcpy(setup.data(), buffer->data, setup.size());
    std::optional<std::vector<std::uint8_t>> answer =
        AnswerControlRequest(core.nodes[tag.device].identity, setup);
    CompletedUrb completed;
    completed.token = token;
    if (answer) {
        const std::size_t room = static_cast<std::size_t>(urb.buffer_length) - kSetupPacket;
        if (answer->size() > room)
            answer->resize(room);
        completed.actualLength = answer->size();
        completed.data = std::move(*answer);
    } else {
        completed.status = -EPIPE;  // a stall: the device does not know the request
    }
    std::lock_guard lock(core.mutex);
    return core.books[tag.device].SubmitAnswered(tag.client, std::move(completed));
}

int SubmitUrb(Core& core, UMockdevIoctlClient* client, const Ticket& tag) {
    ObjectRef urbData = Resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_urb));
    if (!urbData)
        return EFAULT;
    usbdevfs_urb urb;
    std::memcpy(&urb, urbData.data()->data, sizeof urb);
    if (urb.buffer_length < 0)
        return EINVAL;
    ObjectRef buffer;
    if (urb.buffer_length > 0) {
        buffer = Resolve(urbData.data(), offsetof(usbdevfs_urb, buffer),
                         static_cast<std::size_t>(urb.buffer_length));
        if (!buffer)
            return EFAULT;
    }
    const UsbfsNode& node = core.nodes[tag.device];
    const UrbToken token = core.nextToken++;
    int result = EINVAL;
    std::size_t dataOffset = 0;
    if (urb.type == USBDEVFS_URB_TYPE_CONTROL && (urb.endpoint & 0x7F) == 0) {
        result = SubmitControl(core, tag, token, urb, buffer.data());
        dataOffset = kSetupPacket;
    } else if (urb.type == USBDEVFS_URB_TYPE_BULK) {
        std::lock_guard lock(core.mutex);
        UrbBook& book = core.books[tag.device];
        const bool held = book.holder() == tag.client;
        if (urb.endpoint == node.identity.outEndpoint) {
            std::span<const std::uint8_t> bytes;
            if (buffer)
                bytes = std::span<const std::uint8_t>(buffer.data()->data,
                                                      static_cast<std::size_t>(urb.buffer_length));
            result = book.SubmitOut(tag.client, token, bytes);
        } else if (urb.endpoint == node.identity.inEndpoint) {
            result = book.SubmitIn(tag.client, token, static_cast<std::size_t>(urb.buffer_length));
        } else {
            result = ENOENT;
        }
        if (result == 0 && !held)
            core.NoteLocked("a host holds " + node.portPath);
        if (result == 0)
            core.WakeLoop();  // a transfer (or the pipes a submission claimed) for the device
    }
    if (result != 0)
        return result;
    core.lastSubmitUs[tag.client] = g_get_monotonic_time();
    core.urbs[token] = SubmittedUrb{std::move(urbData), std::move(buffer), dataOffset, tag.client};
    return 0;
}

int DiscardUrb(Core& core, UMockdevIoctlClient* client, const Ticket& tag) {
    // The argument is the URB's address in the client.
    gulong address = 0;
    std::memcpy(&address, umockdev_ioctl_client_get_arg(client)->data, sizeof address);
    for (const auto& [token, submitted] : core.urbs) {
        if (submitted.client == tag.client && submitted.urb.data()->client_addr == address) {
            std::lock_guard lock(core.mutex);
            const int result = core.books[tag.device].Discard(tag.client, token);
            core.WakeLoop();
            return result;
        }
    }
    return EINVAL;
}

void FillConnectInfo(UMockdevIoctlClient* client, unsigned address) {
    ObjectRef info =
        Resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_connectinfo));
    if (!info) {
        Fail(client, EFAULT);
        return;
    }
    usbdevfs_connectinfo connect{};
    connect.devnum = address;
    connect.slow = 0;
    std::memcpy(info.data()->data, &connect, sizeof connect);
    Succeed(client);
}

void FillCapabilities(UMockdevIoctlClient* client) {
    ObjectRef caps = Resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(std::uint32_t));
    if (!caps) {
        Fail(client, EFAULT);
        return;
    }
    std::memcpy(caps.data()->data, &kCapabilities, sizeof kCapabilities);
    Succeed(client);
}

// Worker thread: one ioctl. Every request is answered, now or (a held reap) later.
gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    const CoreRef& core = static_cast<Ticket*>(data)->core;
    const gulong request = umockdev_ioctl_client_get_request(client);
    Ticket* tag = ClientTag(core, client);
    bool live = false;
    bool closing = false;
    if (tag) {
        std::lock_guard lock(core->mutex);
        live = core->books[tag->device].Live(tag->client);
        closing = core->closing;
    }
    if (!tag || closing) {
        Fail(client, ENODEV);
        return TRUE;
    }
    const bool reap = request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY;
    // A device that is gone answers nothing but the reaping of what it ended.
    if (!live && !reap) {
        Fail(client, ENODEV);
        return TRUE;
    }
    int result = 0;
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES:
            FillCapabilities(client);
            return TRUE;
        case USBDEVFS_CONNECTINFO:
            FillConnectInfo(client, core->nodes[tag->device].address);
            return TRUE;
        case USBDEVFS_GET_SPEED:
            Succeed(client, kFullSpeed);
            return TRUE;
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM:  // the interface number comes first there too
            result = ClaimOrRelease(*core, client, *tag, true);
            break;
        case USBDEVFS_RELEASEINTERFACE:
            result = ClaimOrRelease(*core, client, *tag, false);
            break;
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
        case USBDEVFS_RESET:
            break;
        case USBDEVFS_GETDRIVER:
        case USBDEVFS_IOCTL:
            result = ENODATA;  // no kernel driver is bound to the interface
            break;
        case USBDEVFS_SUBMITURB:
            result = SubmitUrb(*core, client, *tag);
            break;
        case USBDEVFS_DISCARDURB:
            result = DiscardUrb(*core, client, *tag);
            break;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            // Both are answered alike: libusb only asks without delay, and a
            // reap that never ends could not notice a client that vanished.
            Reap(core, client, *tag);
            return TRUE;
        default:
            result = ENOTTY;
            break;
    }
    if (result == 0)
        Succeed(client);
    else
        Fail(client, result);
    return TRUE;
}

void OnClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    const CoreRef& core = static_cast<Ticket*>(data)->core;
    ClientTag(core, client);
}

}  // namespace

UsbfsHandler::UsbfsHandler(std::vector<UsbfsNode> nodes, bool attached)
    : core_(std::make_shared<Core>()) {
    std::lock_guard lock(core_->mutex);  // see ClientTag()
    core_->nodes = std::move(nodes);
    core_->books.assign(core_->nodes.size(), UrbBook(attached));
    core_->loopWake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

UsbfsHandler::~UsbfsHandler() {
    Close();
}

Status UsbfsHandler::AttachTo(void* testbedObject) {
    auto* testbed = static_cast<UMockdevTestbed*>(testbedObject);
    if (!core_->loopWake.valid())
        return Error{"cannot create an eventfd for the emulated USB devices: " +
                     std::string(std::strerror(errno))};
    auto* handler = umockdev_ioctl_base_new();
    handler_ = handler;
    signals_.push_back(g_signal_connect_data(handler, "handle-ioctl", AsCallback(OnIoctl),
                                             NewTicket(core_), DeleteTicketClosure,
                                             GConnectFlags{}));
    signals_.push_back(g_signal_connect_data(handler, "client-connected",
                                             AsCallback(OnClientConnected), NewTicket(core_),
                                             DeleteTicketClosure, GConnectFlags{}));
    for (const UsbfsNode& node : core_->nodes) {
        GError* error = nullptr;
        if (!umockdev_testbed_attach_ioctl(testbed, node.devnode.c_str(), handler, &error)) {
            std::string reason = error ? error->message : "unknown error";
            if (error)
                g_error_free(error);
            return Error{"cannot emulate " + node.devnode + ": " + reason};
        }
    }
    return Status::Ok();
}

int UsbfsHandler::wakeFd() const {
    return core_->loopWake.get();
}

void UsbfsHandler::ClearWake() {
    std::uint64_t count = 0;
    (void)!::read(core_->loopWake.get(), &count, sizeof count);
}

void UsbfsHandler::WithBook(std::size_t device, const std::function<void(UrbBook&)>& change) {
    GMainContext* worker = nullptr;
    {
        std::lock_guard lock(core_->mutex);
        change(core_->books.at(device));
        if (core_->WorkerHasWorkLocked())
            worker = core_->worker;
    }
    if (worker)
        QueueWorkerCall(core_, worker);
}

std::vector<std::string> UsbfsHandler::TakeNotes() {
    std::lock_guard lock(core_->mutex);
    std::vector<std::string> notes(core_->notes.begin(), core_->notes.end());
    core_->notes.clear();
    return notes;
}

void UsbfsHandler::Close() {
    if (!handler_)
        return;
    GMainContext* worker = nullptr;
    {
        std::lock_guard lock(core_->mutex);
        core_->closing = true;
        worker = core_->worker;
    }
    // The worker answers its held reaps and lets go of the clients' memory;
    // a worker that never ran has nothing to let go of.
    if (worker) {
        QueueWorkerCall(core_, worker);
        std::unique_lock lock(core_->mutex);
        core_->releasedChanged.wait_for(lock, kCloseWait, [&] { return core_->released; });
    }
    for (unsigned long id : signals_)
        g_signal_handler_disconnect(handler_, id);
    signals_.clear();
    g_object_unref(handler_);
    handler_ = nullptr;
}

}  // namespace tarvo::sim
