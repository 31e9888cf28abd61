/*
 * Presents simulated devices to host programs as USB devices in a umockdev testbed. Each device
 * pairs a book of host requests, kept by the usbfs handler, with a UsbDevice that holds the
 * protocol logic. The owner's poll loop asks AddPollEntries what to wait for and calls
 * HandlePollEntries, which pumps events from each book into the logic; replies go back into the
 * same book through SendToHost. A pacer per device holds transfers back to imitate a limited
 * speed. Attaching and detaching must keep the book, the logic and the testbed in step.
 */
#include "sim/usb_emulation.h"

#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "sim/pacer.h"
#include "sim/repeated_warning.h"
#include "usblink/usb_settings.h"

namespace tarvo::sim {
namespace {

// A host that does not read PIPE01 is reported at most this often.
constexpr std::uint64_t kUnreadReportIntervalUs = 5'000'000;

// A steady clock, so a change of the system time cannot stretch or shorten the interval between
// warnings.
std::uint64_t NowUs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Takes over the error and frees it after copying the text, so a caller must not use the pointer
// again. A null error gives a general text.
std::string TakeError(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return text;
}

// The emulation library ends the process when it cannot make its testbed
// folder; find that out first and say it.
Status CheckTestbedFolder() {
    GError* error = nullptr;
    // GLib replaces the X characters to get an unused name and really creates the folder, so this
    // tests the permissions too. The empty probe is removed again, and its name is freed
    // separately.
    gchar* probe = g_dir_make_tmp("edog-sim-XXXXXX", &error);
    if (!probe)
        return Error{"cannot create the emulated USB devices' folder in " +
                     std::string(g_get_tmp_dir()) + ": " + TakeError(error) +
                     " (set TMPDIR to a writable folder)"};
    ::rmdir(probe);
    g_free(probe);
    return Status::Ok();
}

std::string SerialNumber(unsigned number) {
    char text[16];
    // Four digits are a minimum, not a limit: 1 gives EDOG0001 and 12345 gives EDOG12345. The
    // largest 32-bit number needs 15 bytes with its terminator and fits.
    std::snprintf(text, sizeof text, "EDOG%04u", number);
    return text;
}

}  // namespace

// Ties one position in the handler's books to one UsbDevice and acts as that device's transport.
// The logic keeps a reference to this object, so it must not move in memory; the owner therefore
// holds it by pointer.
struct UsbEmulation::Device : UsbTransport {
    Device(UsbEmulation& owner, std::size_t index, EmulatedUsbPlace place,
           EmulatedUsbIdentity identity, std::uint64_t bytesPerSecond)
        : owner(owner),
          index(index),
          place(place),
          identity(std::move(identity)),
          pacer(bytesPerSecond) {}

    void SendToHost(int connection, std::span<const std::uint8_t> transfer) override {
        SendOutcome outcome = SendOutcome::kNoPipe;
        owner.handler_->WithBook(
            index, [&](UrbBook& book) { outcome = book.SendToHost(connection, transfer); });
        // Only a dropped transfer is reported, at the limited rate. A connection without a pipe is
        // passed over in silence.
        if (outcome == SendOutcome::kDropped) {
            if (std::optional<std::string> line = unread.Occurred(NowUs()))
                owner.notify_(*line + " (" + UsbPortPath(place) + ")");
        }
    }
    // Only a note for Pump. The request comes from inside the logic's OnTransfer, and detaching
    // there would clear the sessions while one of them is still in use.
    void RequestDetach() override { detachRequested = true; }

    UsbEmulation& owner;
    std::size_t index;
    EmulatedUsbPlace place;
    EmulatedUsbIdentity identity;
    // Filled in after construction, because the logic needs this object as its transport.
    std::unique_ptr<UsbDevice> logic;
    Pacer pacer;
    bool attached = false;
    bool detachRequested = false;
    RepeatedWarning unread{"the host does not read PIPE01: a transfer was dropped",
                           kUnreadReportIntervalUs};
};

UsbEmulation::UsbEmulation(const UsbEmulationOptions& options, Notify notify)
    : options_(options), notify_(std::move(notify)) {}

Expected<std::unique_ptr<UsbEmulation>> UsbEmulation::Create(const UsbEmulationOptions& options,
                                                             const UsbDeviceOptions& device,
                                                             FlashRecorder& flash, Notify notify) {
    if (options.devices < 1 || options.devices > kMaxEmulatedDevices)
        return Error{"the number of emulated USB devices must be 1 to " +
                     std::to_string(kMaxEmulatedDevices)};
    if (Status folder = CheckTestbedFolder(); !folder)
        return folder.error();
    // Owned from here on, so each early return below runs the destructor and releases the testbed.
    std::unique_ptr<UsbEmulation> emulation(new UsbEmulation(options, std::move(notify)));
    UsbEmulation& self = *emulation;
    UMockdevTestbed* testbed = umockdev_testbed_new();
    self.testbed_ = testbed;
    gchar* root = umockdev_testbed_get_root_dir(testbed);
    self.folder_ = root;
    g_free(root);

    std::vector<UsbfsNode> nodes;
    for (unsigned i = 0; i < options.devices; ++i) {
        // Bus 1, port i + 1; the root hub has address 1.
        EmulatedUsbPlace place{1, i + 1, i + 2};
        EmulatedUsbIdentity identity = options.identity;
        // Serials count from 1 while the index counts from 0: the first device is EDOG0001 at port
        // 1-1 with address 2. The index must match the positions in both nodes and devices_, since
        // WithBook finds a book by it.
        identity.serial = SerialNumber(i + 1);
        auto emulated = std::make_unique<Device>(self, i, place, identity, options.bytesPerSecond);
        // Each device gets its own protocol state, but they all write to the same flash recorder.
        emulated->logic = std::make_unique<UsbDevice>(device, flash, *emulated, self.notify_);
        nodes.push_back({UsbDeviceNode(place), UsbPortPath(place), place.address, identity});
        self.devices_.push_back(std::move(emulated));
    }
    // The handler takes the complete list of nodes, so it is built after the loop. It must exist
    // before Attach, which goes to the books through it.
    self.handler_ = std::make_unique<UsbfsHandler>(std::move(nodes), false);
    if (Status served = self.handler_->AttachTo(testbed); !served)
        return served.error();
    if (!options.startDetached) {
        if (Status attached = self.Attach(); !attached)
            return attached.error();
    }
    return emulation;
}

UsbEmulation::~UsbEmulation() {
    // The devices go first, because detaching still needs the handler and the testbed, and it lets
    // a running download be recorded as interrupted. After a failed Create either may be missing;
    // no device is attached then.
    for (auto& device : devices_)
        DetachDevice(*device);
    if (handler_)
        handler_->Close();
    if (testbed_)
        g_object_unref(testbed_);
}

std::map<std::string, std::string> UsbEmulation::ClientEnvironment() const {
    std::string preload = kUmockdevPreload;
    // An existing preload list is kept. If it already names the library it is used as it stands,
    // otherwise the library goes in front, separated by a colon. An empty variable counts as unset
    // and adds no stray colon.
    if (const char* existing = std::getenv("LD_PRELOAD"); existing && *existing) {
        if (std::string(existing).find(kUmockdevPreload) != std::string::npos)
            preload = existing;
        else
            preload += std::string(":") + existing;
    }
    // One USB id is enough for all devices, as they differ in serial and place only.
    return {{"LD_PRELOAD", preload},
            {"UMOCKDEV_DIR", folder_},
            {kUsbBackendVariable, "libusb"},
            {kUsbIdVariable, FormatUsbId(options_.identity.id)}};
}

Status UsbEmulation::AttachDevice(Device& device) {
    if (device.attached)
        return Status::Ok();
    auto* testbed = static_cast<UMockdevTestbed*>(testbed_);
    // The book first: a host that sees the device appear may open it at once.
    handler_->WithBook(device.index, [](UrbBook& book) { book.Attach(); });
    const std::string record = UsbDeviceRecord(device.identity, device.place);
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) {
        // Takes back the book's early attach, so that a failed device does not look present to the
        // handler.
        handler_->WithBook(device.index, [](UrbBook& book) { book.Detach(); });
        return Error{"cannot add the emulated USB device " + UsbPortPath(device.place) + ": " +
                     TakeError(error)};
    }
    // Inside an emulated environment the library announces the device itself.
    if (!umockdev_in_mock_environment())
        umockdev_testbed_uevent(testbed, UsbSysfsPath(device.place).c_str(), "add");
    device.attached = true;
    device.detachRequested = false;
    notify_("attached as emulated USB device " + UsbPortPath(device.place) + " (" +
            FormatUsbId(device.identity.id) + ", serial " + device.identity.serial + ")");
    return Status::Ok();
}

void UsbEmulation::DetachDevice(Device& device) {
    if (!device.attached)
        return;
    auto* testbed = static_cast<UMockdevTestbed*>(testbed_);
    // The reverse of attaching: the book closes to the host first, then the logic drops its pipes
    // and records a payload cut short, and last the testbed announces the removal.
    handler_->WithBook(device.index, [](UrbBook& book) { book.Detach(); });
    device.logic->OnDetached();
    // The uevent reads the device's properties: before the device goes.
    const std::string path = UsbSysfsPath(device.place);
    umockdev_testbed_uevent(testbed, path.c_str(), "remove");
    umockdev_testbed_remove_device(testbed, path.c_str());
    device.attached = false;
    device.detachRequested = false;
    notify_("detached " + UsbPortPath(device.place));
}

Status UsbEmulation::Attach() {
    for (auto& device : devices_) {
        // Stops at the first failure and leaves the earlier devices attached. A repeated call
        // skips those and tries the rest.
        if (Status attached = AttachDevice(*device); !attached)
            return attached;
    }
    return Status::Ok();
}

void UsbEmulation::Detach() {
    for (auto& device : devices_)
        DetachDevice(*device);
}

bool UsbEmulation::attached() const {
    return std::any_of(devices_.begin(), devices_.end(),
                       [](const auto& device) { return device->attached; });
}

void UsbEmulation::AddPollEntries(std::vector<pollfd>& entries, std::uint64_t,
                                  std::uint64_t& wakeUs) {
    entries.push_back({handler_->wakeFd(), POLLIN, 0});
    for (auto& device : devices_) {
        // A transfer waits while the device is busy: it is due when the
        // device is not (at once when that time has passed meanwhile).
        bool waiting = false;
        handler_->WithBook(device->index, [&](UrbBook& book) { waiting = book.TransferIsNext(); });
        // The wake time is only ever lowered, so the earliest need wins: with 1000000 passed in
        // and a device ready at 400000, it becomes 400000.
        if (waiting)
            wakeUs = std::min(wakeUs, device->pacer.readyAtUs());
    }
}

void UsbEmulation::HandlePollEntries(const std::vector<pollfd>& entries, std::uint64_t nowUs) {
    for (const pollfd& entry : entries) {
        // Cleared before the books are read. Clearing it afterwards could wipe out the signal for
        // an event that arrived during the pump.
        if (entry.fd == handler_->wakeFd() && entry.revents)
            handler_->ClearWake();
    }
    // The notes first: a host takes the device before its pipes open.
    for (const std::string& note : handler_->TakeNotes())
        notify_(note);
    // All devices are pumped whichever entry fired, since a pacer can come due by timeout without
    // any descriptor being ready.
    for (auto& device : devices_)
        Pump(*device, nowUs);
}

void UsbEmulation::Pump(Device& device, std::uint64_t nowUs) {
    for (;;) {
        std::optional<DeviceEvent> event;
        // Asked again for each event: once a transfer has been taken the pacer may be busy, and
        // the next one then waits for a later call.
        const bool mayTake = device.pacer.Ready(nowUs);
        handler_->WithBook(device.index,
                           [&](UrbBook& book) { event = book.TakeNextEvent(mayTake); });
        if (!event)
            return;
        switch (event->kind) {
            case DeviceEvent::Kind::kPipesOpened:
                // The pipes open as a pair, so an "@" sent on this PIPE00 comes after its own
                // PIPE01 was opened. The monitor therefore runs on the PIPE01 of the next pair.
                device.logic->OnPipeOpened(event->pipe00, UsbPipe::kHostToDevice);
                device.logic->OnPipeOpened(event->pipe01, UsbPipe::kDeviceToHost);
                break;
            case DeviceEvent::Kind::kPipesClosed:
                device.logic->OnPipeClosed(event->pipe00);
                device.logic->OnPipeClosed(event->pipe01);
                break;
            case DeviceEvent::Kind::kTransfer:
                // Called outside WithBook, because the logic may answer through SendToHost, which
                // enters the same book itself. The host's write completes only afterwards, so a
                // reply is handed to the book before the host sees its write finish.
                device.logic->OnTransfer(event->pipe00, event->bytes);
                // Taken: the host's URB completes, and the device is busy for a while.
                handler_->WithBook(device.index,
                                   [&](UrbBook& book) { book.TransferTaken(event->token); });
                device.pacer.Took(event->bytes.size(), nowUs);
                break;
        }
        // Checked after the transfer was marked as taken, so the write that triggered the detach
        // still completes. The return leaves the loop, as the pipes are gone.
        if (device.detachRequested) {
            DetachDevice(device);
            return;
        }
    }
}

bool UsbEmulation::MonitorActive() const {
    return std::any_of(devices_.begin(), devices_.end(),
                       [](const auto& device) { return device->logic->MonitorActive(); });
}

void UsbEmulation::OnMonitorTick() {
    for (auto& device : devices_) {
        // The check keeps the status counter of a device without a monitor from advancing, so its
        // first line will still be number 1.
        if (device->logic->MonitorActive())
            device->logic->OnMonitorTick();
    }
}

// Includes failed and interrupted downloads. Detaching does not reset the count, because the logic
// object stays.
unsigned UsbEmulation::downloads() const {
    unsigned total = 0;
    for (const auto& device : devices_)
        total += device->logic->downloads();
    return total;
}

}  // namespace tarvo::sim
