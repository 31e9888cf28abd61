/*
 * Wires the server and the device to each other.
 */
#include "sim/socket_side.h"

namespace tarvo::sim {

SocketSide::SocketSide(const std::string& socketPath, std::uint64_t bytesPerSecond,
                       const UsbDeviceOptions& device, FlashRecorder& flash, Notify notify)
    : server_(socketPath, bytesPerSecond, notify), device_(device, flash, server_, notify) {
    server_.SetDevice(&device_);
}

SocketSide::~SocketSide() {
    server_.Detach();
    // device_ is destroyed before server_, so the server's pointer goes first.
    server_.SetDevice(nullptr);
}

}  // namespace tarvo::sim
