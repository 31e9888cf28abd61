// The USB text monitor: after the "@" request the device answers with text on
// its device-to-host pipe, which is read in pieces of up to 64 bytes for as
// long as the device is present.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "link/usb_link.h"

namespace tarvo {

inline constexpr std::size_t kUsbMonitorReadSize = 64;

// Writes the single byte "@" that asks the device for its text to the
// host-to-device pipe and closes it. False when the pipe cannot be opened.
bool RequestUsbText(UsbLink& link);

// Opens the device-to-host pipe and reads it while present holds and stop
// does not. Each successful read is passed to deliver as the text up to its
// first zero byte. A failed read is retried after retryDelay; waits for data
// last at most retryDelay, so a change of present or stop ends the monitor
// within about that time. Closes the pipe before returning.
void RunUsbMonitor(UsbLink& link, const std::atomic<bool>& present, const std::atomic<bool>& stop,
                   const std::function<void(std::string)>& deliver,
                   std::chrono::milliseconds retryDelay = std::chrono::milliseconds(100));

}  // namespace tarvo
