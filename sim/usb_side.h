// The device's USB end as the simulator's event loop drives it: the socket
// that libKavrinUSB reaches (sim/socket_side.h), or emulated USB devices for
// libusb hosts (sim/usb_emulation.h). Either one carries the same device logic
// (sim/usb_device.h).
#pragma once

#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/expected.h"

namespace tarvo::sim {

class UsbSide {
  public:
    virtual ~UsbSide() = default;

    // Plugs the device in (every device, for several); unplugs it.
    virtual Status Attach() = 0;
    virtual void Detach() = 0;
    virtual bool attached() const = 0;

    // One round of the event loop: the descriptors to poll and the earliest
    // time (microseconds on the steady clock) something is due; then, after
    // every wait whatever it found, what is ready is handled.
    virtual void AddPollEntries(std::vector<pollfd>& entries, std::uint64_t nowUs,
                                std::uint64_t& wakeUs) = 0;
    virtual void HandlePollEntries(const std::vector<pollfd>& entries, std::uint64_t nowUs) = 0;

    // The monitor's status lines ("@"), and the downloads so far.
    virtual bool MonitorActive() const = 0;
    virtual void OnMonitorTick() = 0;
    virtual unsigned downloads() const = 0;
};

}  // namespace tarvo::sim
