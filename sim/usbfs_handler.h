// The usbfs of the emulated USB devices: answers the ioctls a libusb host
// sends to their nodes /dev/bus/usb/BBB/DDD (claiming the interface,
// submitting and reaping URBs, the control requests for descriptors), with one
// UrbBook per device holding what was asked.
//
// Threads: the emulation library calls the handler on its own worker thread
// (a private main context); the simulator's loop runs on another. They share
// only the books, the notes and a few flags, behind one mutex. Everything that
// touches the emulation library's objects (a client's memory, completing its
// ioctl) happens on the worker thread. The worker wakes the loop through an
// eventfd; the loop wakes the worker by queueing a call on its main context
// when something it did (a device transfer, an unplug) completed a URB that a
// held reap waits for. The device logic itself stays on the loop thread.
//
// Held reaps: the node is a plain file in the emulation, so a client's poll()
// always says "ready" and libusb asks for completed URBs again and again
// (thousands of round trips a second while it waits for a device transfer).
// A reap that finds nothing is therefore held for up to kHeldReapMs: it is
// answered as soon as a URB of the client completes, else with EAGAIN (ENODEV
// for a device that is gone) when the time is up. The emulation library
// carries one ioctl at a time per open file, so a held reap delays another
// thread's ioctl on the same handle (a SUBMITURB) by at most that time. So
// that a host streaming transfers from one thread while another waits on
// PIPE01 keeps the device's pace, reaps are not held for kAfterReapUs after
// the client reaped a URB (libusb reaps again at once; the other thread
// submits then), and held only kBusyHeldReapMs while the client submitted
// within kBusyWindowMs.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/expected.h"
#include "sim/urb_book.h"
#include "sim/usb_descriptors.h"

namespace tarvo::sim {

struct UsbfsNode {
    std::string devnode;   // "/dev/bus/usb/001/002"
    std::string portPath;  // "1-1", for the notes
    unsigned address = 2;
    EmulatedUsbIdentity identity;
};

class UsbfsHandler {
  public:
    static constexpr unsigned kHeldReapMs = 10;
    static constexpr unsigned kBusyHeldReapMs = 1;
    static constexpr unsigned kBusyWindowMs = 50;
    static constexpr unsigned kAfterReapUs = 1000;

    // The books start attached or not.
    UsbfsHandler(std::vector<UsbfsNode> nodes, bool attached);
    ~UsbfsHandler();  // Close()s
    UsbfsHandler(const UsbfsHandler&) = delete;
    UsbfsHandler& operator=(const UsbfsHandler&) = delete;

    // Serves every node of the testbed (a UMockdevTestbed); the nodes need
    // not exist yet.
    Status AttachTo(void* testbed);

    // Readable when the handler has new device events or notes for the loop.
    int wakeFd() const;
    void ClearWake();

    // Runs change on a device's book under the lock; a URB it completed for
    // a held reap is answered at once.
    void WithBook(std::size_t device, const std::function<void(UrbBook&)>& change);
    // What the handler has to say (a host took or let go of a device, a
    // second host was refused), oldest first.
    std::vector<std::string> TakeNotes();

    // Stops serving: held reaps are answered and every later ioctl fails with
    // ENODEV. Waits (bounded) for the worker thread to let go of its clients.
    void Close();

    struct Core;

  private:
    std::shared_ptr<Core> core_;
    void* handler_ = nullptr;  // the UMockdevIoctlBase
    std::vector<unsigned long> signals_;
};

}  // namespace tarvo::sim
