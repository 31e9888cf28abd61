/* The USB link library: the device's pipes as ordinary file descriptors.
 *
 * Both entry points return a descriptor that the caller reads, writes, polls
 * and closes with the ordinary calls, or -1 with errno set. Each write on
 * "PIPE00" reaches the device as one transfer; each read on "PIPE01" returns
 * one transfer of the device (a 64-byte read gets one 64-byte frame).
 *
 * Which device: on every call the library reads its settings and looks at
 * what is attached. The settings are kavrin-usb.conf in the library's own
 * folder (or the file $KAVRIN_USB_CONFIG names), with the environment's
 * variables of the same names over it:
 *
 *   KAVRIN_USB_ID=VVVV:PPPP[,...]   the real device's vendor:product ids
 *   KAVRIN_USB_ENDPOINTS=OUT,IN     its bulk endpoints (default 0x01,0x81)
 *   KAVRIN_USB_INTERFACE=N          the interface that holds them (default 0)
 *   KAVRIN_USB_BACKEND=libusb|socket  force one backend
 *   KAVRIN_USB_DEVICE=PATH          the device to use when several are attached
 *
 * Without a forced backend, an attached USB device with a configured id is
 * used, and the simulator's socket when there is none. Exactly one device
 * must be usable: with several (and no KAVRIN_USB_DEVICE) open_file fails
 * with ENOTUNIQ, while open_dev reports them present.
 *
 * The libusb backend (a real device, or one that edog-sim emulates): open_dev
 * only looks at the bus; it claims nothing. The first open_file claims the
 * interface (detaching a kernel driver only when one is bound) and the pipes
 * of the process share that claim; when the last pipe is closed the
 * interface is released and the device closed. Each pipe is a socket pair
 * end whose other end a thread of the library pumps to its endpoint: a write
 * returns once the library has the bytes (two or three writes may wait in
 * the pipe; a single write above 4 KiB may fail with EMSGSIZE; a normal exit
 * of the program waits, at most 6 s, until they have gone), an
 * OUT transfer the device does not take within 5 s ends the pipe, and so
 * does an unplugged device: later writes fail with EPIPE and reads see the
 * end of the file. Zero-length writes and transfers carry nothing.
 *
 * The socket backend (edog-sim): $KAVRIN_USB_SOCKET, else usb.sock in the
 * private folder kavrin-usb-<uid> in $XDG_RUNTIME_DIR, else in /tmp. Nothing
 * listening there means no device, and both calls return -1 at once. Only a
 * device run by the same user (or root) is talked to: before anything is
 * sent, the default folder must be a real folder of ours with mode 0700, the
 * socket file must belong to us or root, and the process listening must run
 * as us or root. Otherwise both calls return -1 with errno EACCES.
 *
 * errno after -1: EACCES no permission to open the USB device (install the
 * udev rule), or a socket device that is not to be trusted; EBUSY another
 * program has the USB device's interface, or the simulator serves another
 * host process; ENODEV no device, the chosen one is not attached, or it went
 * away; ENOTUNIQ several devices and none chosen; EINVAL an unknown pipe
 * name, settings that cannot be read, or a device without the configured
 * interface and endpoints; others as the system gives them.
 *
 * The first successful open_file sets SIGPIPE to ignored when it is at its
 * default, so a write to a device that went away fails with EPIPE instead of
 * ending the program. The library stays mapped once loaded (its threads may
 * outlive a dlclose). */
#ifndef KAVRIN_USB_H
#define KAVRIN_USB_H

#ifdef __cplusplus
extern "C" {
#endif

#define KAVRIN_USB_EXPORT __attribute__((visibility("default")))

/* Presence test: a handle the caller closes at once, or -1 when no device is
 * attached (errno EACCES: a device we may not open or must not trust). */
KAVRIN_USB_EXPORT int open_dev(void);

/* Opens a pipe by its NUL-terminated name: "PIPE00" carries data from the
 * host to the device (written), "PIPE01" from the device to the host (read).
 * Returns the handle, or -1 with errno as listed above. */
KAVRIN_USB_EXPORT int open_file(const char* pipeName);

#ifdef __cplusplus
}
#endif

#endif /* KAVRIN_USB_H */
