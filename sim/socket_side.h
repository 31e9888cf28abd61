// The device's USB end on the Unix socket: the socket server with the device
// logic behind it.
#pragma once

#include <memory>
#include <string>

#include "sim/usb_device.h"
#include "sim/usb_server.h"
#include "sim/usb_side.h"

namespace tarvo::sim {

class SocketSide : public UsbSide {
  public:
    using Notify = std::function<void(const std::string&)>;

    SocketSide(const std::string& socketPath, std::uint64_t bytesPerSecond,
               const UsbDeviceOptions& device, FlashRecorder& flash, Notify notify);
    // A download still running is recorded as interrupted; the socket path is removed.
    ~SocketSide() override;

    Status Attach() override { return server_.Attach(); }
    void Detach() override { server_.Detach(); }
    bool attached() const override { return server_.attached(); }
    void AddPollEntries(std::vector<pollfd>& entries, std::uint64_t nowUs,
                        std::uint64_t& wakeUs) override {
        server_.AddPollEntries(entries, nowUs, wakeUs);
    }
    void HandlePollEntries(const std::vector<pollfd>& entries, std::uint64_t nowUs) override {
        server_.HandlePollEntries(entries, nowUs);
    }
    bool MonitorActive() const override { return device_.MonitorActive(); }
    void OnMonitorTick() override { device_.OnMonitorTick(); }
    unsigned downloads() const override { return device_.downloads(); }

  private:
    UsbServer server_;
    UsbDevice device_;
};

}  // namespace tarvo::sim
