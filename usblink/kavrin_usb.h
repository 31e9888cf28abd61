/* The USB link library: the device's pipes as ordinary file descriptors.
 *
 * Both entry points return a descriptor that the caller reads, writes and
 * closes with the ordinary calls, or -1. Each write on "PIPE00" reaches the
 * device as one transfer; each read on "PIPE01" returns one transfer of the
 * device (a 64-byte read gets one 64-byte frame).
 *
 * The device is reached through a Unix seqpacket socket: $KAVRIN_USB_SOCKET,
 * else usb.sock in the private folder kavrin-usb-<uid> in $XDG_RUNTIME_DIR,
 * else in /tmp. Nothing listening there means no device, and both calls
 * return -1 at once.
 *
 * Only a device run by the same user (or root) is talked to: before anything
 * is sent, the default folder must be a real folder of ours with mode 0700,
 * the socket file must belong to us or root, and the process listening must
 * run as us or root. Otherwise both calls return -1 with errno EACCES.
 *
 * The first successful open_file sets SIGPIPE to ignored when it is at its
 * default, so a write to a device that went away fails with EPIPE instead of
 * ending the program. */
#ifndef KAVRIN_USB_H
#define KAVRIN_USB_H

#ifdef __cplusplus
extern "C" {
#endif

#define KAVRIN_USB_EXPORT __attribute__((visibility("default")))

/* Presence test: a handle the caller closes at once, or -1 when no device is
 * attached (errno EACCES: a device that is not to be trusted). */
KAVRIN_USB_EXPORT int open_dev(void);

/* Opens a pipe by its NUL-terminated name: "PIPE00" carries data from the
 * host to the device (written), "PIPE01" from the device to the host (read).
 * Returns the handle, or -1: errno EINVAL for an unknown name, EACCES for a
 * device that is not to be trusted, EBUSY when the device serves another
 * host process, ENODEV or the connection's error when there is no device. */
KAVRIN_USB_EXPORT int open_file(const char* pipeName);

#ifdef __cplusplus
}
#endif

#endif /* KAVRIN_USB_H */
