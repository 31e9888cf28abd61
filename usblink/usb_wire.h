// What libKavrinUSB and the device simulator agree on: where the socket is and
// how a connection says which pipe it is.
//
// Every connection to the seqpacket socket starts with one message naming its
// pipe ("DEV" for the presence test, "PIPE00" or "PIPE01"). The device answers
// a pipe's name with the one-byte message kPipeAccepted once the pipe is
// registered, so data written after open_file returns reaches a device that
// knows the pipe; an unknown name is answered by closing the connection.
#pragma once

#include <string>
#include <string_view>

namespace tarvo {

inline constexpr const char* kUsbSocketVariable = "KAVRIN_USB_SOCKET";
inline constexpr std::string_view kPresenceHello = "DEV";
inline constexpr std::string_view kHostToDevicePipe = "PIPE00";
inline constexpr std::string_view kDeviceToHostPipe = "PIPE01";
inline constexpr char kPipeAccepted = 'K';
inline constexpr int kPipeAcceptWaitMs = 3000;

// $KAVRIN_USB_SOCKET when set and not empty, else the per-user default:
// kavrin-usb-<uid>.sock in $XDG_RUNTIME_DIR when that is set, else in /tmp.
std::string UsbSocketPath();

}  // namespace tarvo
