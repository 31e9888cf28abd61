// The device's USB end as emulated USB devices for libusb hosts: a umockdev
// testbed (a private folder, mode 0700, removed at the end) holds one or
// more vendor-class devices on bus 1, ports 1..N (sysfs 1-1, 1-2, ...,
// serial numbers EDOG0001, EDOG0002, ...), whose nodes /dev/bus/usb/001/DDD
// answer usbfs ioctls (sim/usbfs_handler.h). Each device has its own device
// logic (sim/usb_device.h): claiming the interface opens the host's PIPE00 and
// PIPE01, each bulk OUT URB is one transfer on PIPE00 (completed once the
// device has taken it, at the --usb-rate pace), and each device transfer on
// PIPE01 fills the oldest bulk IN URB. Unplugging ends the pending URBs, gives
// ENODEV to later ioctls and sends a "remove" uevent; plugging in again adds
// the device back with an "add" uevent (libusb's hot-plug monitor sees both).
//
// A host reaches the devices through the emulation library's preload with
// UMOCKDEV_DIR naming the testbed (ClientEnvironment()).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/expected.h"
#include "sim/flash_recorder.h"
#include "sim/usb_descriptors.h"
#include "sim/usb_device.h"
#include "sim/usb_side.h"
#include "sim/usbfs_handler.h"

namespace tarvo::sim {

inline constexpr const char* kUmockdevPreload = "libumockdev-preload.so.0";
inline constexpr unsigned kMaxEmulatedDevices = 8;

struct UsbEmulationOptions {
    EmulatedUsbIdentity identity;  // the serial number is each device's own
    unsigned devices = 1;
    std::uint64_t bytesPerSecond = 0;  // what each device takes from PIPE00; 0 unpaced
    bool startDetached = false;
};

class UsbEmulation : public UsbSide {
  public:
    using Notify = std::function<void(const std::string&)>;

    static Expected<std::unique_ptr<UsbEmulation>> Create(const UsbEmulationOptions& options,
                                                          const UsbDeviceOptions& device,
                                                          FlashRecorder& flash, Notify notify);
    // Downloads still running are recorded as interrupted, the devices
    // unplugged and the testbed folder removed.
    ~UsbEmulation() override;
    UsbEmulation(const UsbEmulation&) = delete;
    UsbEmulation& operator=(const UsbEmulation&) = delete;

    // The testbed folder (UMOCKDEV_DIR).
    const std::string& folder() const { return folder_; }
    // What a client program needs to reach the devices: the preload (before
    // any LD_PRELOAD of this process), UMOCKDEV_DIR, the libusb backend and
    // the devices' id.
    std::map<std::string, std::string> ClientEnvironment() const;

    Status Attach() override;
    void Detach() override;
    bool attached() const override;
    void AddPollEntries(std::vector<pollfd>& entries, std::uint64_t nowUs,
                        std::uint64_t& wakeUs) override;
    void HandlePollEntries(const std::vector<pollfd>& entries, std::uint64_t nowUs) override;
    bool MonitorActive() const override;
    void OnMonitorTick() override;
    unsigned downloads() const override;

    struct Device;

  private:
    UsbEmulation(const UsbEmulationOptions& options, Notify notify);
    Status AttachDevice(Device& device);
    void DetachDevice(Device& device);
    // Hands the device logic what the hosts did, in order, as far as pacing allows.
    void Pump(Device& device, std::uint64_t nowUs);

    UsbEmulationOptions options_;
    Notify notify_;
    void* testbed_ = nullptr;  // the UMockdevTestbed
    std::string folder_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::unique_ptr<UsbfsHandler> handler_;
};

}  // namespace tarvo::sim
