// What libKavrinUSB and the device simulator agree on: where the socket is,
// whom the host may trust there, and how a connection says which pipe it is.
//
// Every connection to the seqpacket socket starts with one message naming its
// pipe ("DEV" for the presence test, "PIPE00" or "PIPE01"). The device answers
// a pipe's name with the one-byte message kPipeAccepted once the pipe is
// registered, so data written after open_file returns reaches a device that
// knows the pipe; an unknown name (or a second host while one holds the
// device) is answered by closing the connection.
//
// The host sends the decrypted images to whoever listens at the socket, so it
// trusts only a device run by its own user (or root): the default socket lives
// in a private per-user folder, and before a connection carries anything the
// host checks that folder, the socket file's owner and the peer's credentials.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/expected.h"

namespace tarvo {

inline constexpr const char* kUsbSocketVariable = "KAVRIN_USB_SOCKET";
inline constexpr const char* kUsbSocketFolderPrefix = "kavrin-usb-";
inline constexpr const char* kUsbSocketName = "usb.sock";
inline constexpr std::string_view kPresenceHello = "DEV";
inline constexpr std::string_view kHostToDevicePipe = "PIPE00";
inline constexpr std::string_view kDeviceToHostPipe = "PIPE01";
inline constexpr char kPipeAccepted = 'K';
inline constexpr int kPipeAcceptWaitMs = 3000;

// The private folder of the default socket: kavrin-usb-<uid> in
// $XDG_RUNTIME_DIR when that is set, else in /tmp.
std::string DefaultUsbSocketFolder();
// usb.sock in that folder.
std::string DefaultUsbSocketPath();
// $KAVRIN_USB_SOCKET when set and not empty, else the default path.
std::string UsbSocketPath();

// "user mallory (uid 1001)", or "uid 1001" for a uid without a name.
std::string DescribeUser(uid_t uid);

// Whether a folder may hold our socket: a real folder (not a symbolic link),
// owned by us, with no permission for group or others. The error says what is
// wrong with it ("the folder /tmp/kavrin-usb-1000 belongs to user mallory (uid
// 1001), not to you"). A folder that does not exist passes: nothing there can
// answer.
Status CheckUsbSocketFolder(const std::string& folder);

// Whether the host may talk to whatever listens at path, checked before
// connecting: the default path's folder must pass CheckUsbSocketFolder, and
// the socket file must be a socket owned by us or root. Nothing at the path
// passes (there is no device). The error names the path and what was found:
// "refusing the USB device at /tmp/kavrin-usb-1000/usb.sock: it belongs to
// user mallory (uid 1001), not to you".
Status CheckUsbSocket(const std::string& path);

// Whether the process at the other end of a connected socket runs as us or
// root (SO_PEERCRED), checked before anything is sent on it.
Status CheckUsbPeer(int fd, const std::string& path);

// CheckUsbSocket, then a connection that carries nothing for CheckUsbPeer:
// why a device at path cannot be opened, for a host that wants to explain a
// refusal of the link library.
Status CheckUsbDevice(const std::string& path);

}  // namespace tarvo
