#include "usblink/usb_claim.h"

#include <errno.h>
#include <libusb.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>

#include "usblink/usb_bus_devices.h"
#include "usblink/usb_context.h"

namespace tarvo {
namespace {

// Each call is one synchronous transfer, cancelled when it times out: a
// stalled OUT transfer ends the pipe anyway.
class LibusbOutEndpoint : public BulkEndpoint {
  public:
    LibusbOutEndpoint(libusb_device_handle* handle, std::uint8_t address)
        : handle_(handle), address_(address) {}

    TransferOutcome Transfer(std::uint8_t* data, std::size_t length, unsigned timeoutMs) override {
        if (length > INT_MAX)
            return {TransferResult::kFailed, 0};
        int transferred = 0;
        int rc = libusb_bulk_transfer(handle_, address_, data, static_cast<int>(length),
                                      &transferred, timeoutMs);
        TransferOutcome outcome;
        outcome.transferred = transferred > 0 ? static_cast<std::size_t>(transferred) : 0;
        switch (rc) {
            case LIBUSB_SUCCESS:
                outcome.result = TransferResult::kDone;
                break;
            case LIBUSB_ERROR_TIMEOUT:
                outcome.result = TransferResult::kTimedOut;
                break;
            case LIBUSB_ERROR_NO_DEVICE:
                outcome.result = TransferResult::kGone;
                break;
            default:
                outcome.result = TransferResult::kFailed;
                break;
        }
        return outcome;
    }

  private:
    libusb_device_handle* handle_;
    std::uint8_t address_;
};

// The IN endpoint keeps one request outstanding across calls: a call that
// times out leaves it in place rather than cancelling it, so nothing the
// device sends is lost at the end of a slice. It is cancelled only when the
// device is released.
class LibusbInEndpoint : public BulkEndpoint {
  public:
    LibusbInEndpoint(libusb_device_handle* handle, std::uint8_t address)
        : context_(SharedUsbContext()),
          handle_(handle),
          address_(address),
          transfer_(libusb_alloc_transfer(0)) {}

    ~LibusbInEndpoint() override {
        if (!transfer_)
            return;
        if (pending_ && libusb_cancel_transfer(transfer_) == LIBUSB_SUCCESS)
            WaitForCompletion(kCancelWaitMs);
        // A request that never came back stays allocated: libusb may still
        // write into it.
        if (!pending_ || Completed())
            libusb_free_transfer(transfer_);
    }

    TransferOutcome Transfer(std::uint8_t* data, std::size_t length, unsigned timeoutMs) override {
        // Two read pipes of one process take turns with the one request.
        std::lock_guard lock(mutex_);
        if (!transfer_ || !context_)
            return {TransferResult::kFailed, 0};
        if (!pending_) {
            std::atomic_ref<int>(completed_).store(0, std::memory_order_relaxed);
            libusb_fill_bulk_transfer(transfer_, handle_, address_, buffer_,
                                      static_cast<int>(std::min(length, sizeof buffer_)),
                                      &LibusbInEndpoint::OnDone, &completed_, 0);
            int rc = libusb_submit_transfer(transfer_);
            if (rc != LIBUSB_SUCCESS)
                return {
                    rc == LIBUSB_ERROR_NO_DEVICE ? TransferResult::kGone : TransferResult::kFailed,
                    0};
            pending_ = true;
        }
        if (!WaitForCompletion(timeoutMs))
            return {TransferResult::kTimedOut, 0};
        pending_ = false;
        const auto got = static_cast<std::size_t>(std::max(transfer_->actual_length, 0));
        std::copy_n(buffer_, std::min(got, length), data);
        switch (transfer_->status) {
            case LIBUSB_TRANSFER_COMPLETED:
                return {TransferResult::kDone, std::min(got, length)};
            case LIBUSB_TRANSFER_NO_DEVICE:
                return {TransferResult::kGone, 0};
            default:
                return {TransferResult::kFailed, 0};
        }
    }

  private:
    static constexpr unsigned kCancelWaitMs = 2000;

    // Called on whichever thread handles libusb's events (maybe another
    // pump's); the flag is also read by libusb under its own lock. Release
    // and acquire make the transfer's results visible to the waiting pump.
    static void LIBUSB_CALL OnDone(libusb_transfer* transfer) {
        std::atomic_ref<int>(*static_cast<int*>(transfer->user_data))
            .store(1, std::memory_order_release);
    }

    bool Completed() {
        return std::atomic_ref<int>(completed_).load(std::memory_order_acquire) != 0;
    }

    // Lets libusb handle events (or waits while another thread does) until
    // the request completes or timeoutMs have passed.
    bool WaitForCompletion(unsigned timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!Completed()) {
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            timeval slice{static_cast<time_t>(left.count() / 1000000),
                          static_cast<suseconds_t>(left.count() % 1000000)};
            int rc = libusb_handle_events_timeout_completed(context_, &slice, &completed_);
            if (rc != LIBUSB_SUCCESS && rc != LIBUSB_ERROR_INTERRUPTED)
                return Completed();
        }
        return true;
    }

    libusb_context* context_;
    libusb_device_handle* handle_;
    std::uint8_t address_;
    libusb_transfer* transfer_;
    unsigned char buffer_[kInTransferSize] = {};
    int completed_ = 0;
    bool pending_ = false;
    std::mutex mutex_;
};

bool IsBulk(const libusb_endpoint_descriptor& endpoint, std::uint8_t address) {
    return endpoint.bEndpointAddress == address &&
           (endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK;
}

// Whether the active configuration's interface (first alternate setting)
// holds both configured bulk endpoints. A device whose configuration cannot
// be read is given the benefit of the doubt: the claim tells.
bool HoldsEndpoints(libusb_device* device, const UsbSettings& settings) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS)
        return true;
    bool out = false;
    bool in = false;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        if (interface.num_altsetting < 1 ||
            interface.altsetting[0].bInterfaceNumber != settings.interfaceNumber)
            continue;
        const libusb_interface_descriptor& setting = interface.altsetting[0];
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            out = out || IsBulk(setting.endpoint[e], settings.outEndpoint);
            in = in || IsBulk(setting.endpoint[e], settings.inEndpoint);
        }
    }
    libusb_free_config_descriptor(config);
    return out && in;
}

}  // namespace

std::unique_ptr<ClaimedUsbDevice> ClaimedUsbDevice::Claim(const std::string& path,
                                                          const UsbSettings& settings) {
    libusb_context* context = SharedUsbContext();
    if (!context)
        return nullptr;
    libusb_device* device = FindUsbBusDevice(context, path, settings.ids);
    if (!device) {
        errno = ENODEV;
        return nullptr;
    }
    if (!HoldsEndpoints(device, settings)) {
        libusb_unref_device(device);
        errno = EINVAL;
        return nullptr;
    }
    libusb_device_handle* handle = nullptr;
    int rc = libusb_open(device, &handle);
    libusb_unref_device(device);
    if (rc != LIBUSB_SUCCESS) {
        errno = ErrnoOfUsbError(rc);
        return nullptr;
    }
    // Auto-detach also gives the interface back to its driver on release.
    if (libusb_kernel_driver_active(handle, settings.interfaceNumber) == 1)
        libusb_set_auto_detach_kernel_driver(handle, 1);
    rc = libusb_claim_interface(handle, settings.interfaceNumber);
    if (rc != LIBUSB_SUCCESS) {
        libusb_close(handle);
        errno = rc == LIBUSB_ERROR_NOT_FOUND ? EINVAL : ErrnoOfUsbError(rc);
        return nullptr;
    }
    return std::unique_ptr<ClaimedUsbDevice>(new ClaimedUsbDevice(handle, settings));
}

ClaimedUsbDevice::ClaimedUsbDevice(libusb_device_handle* handle, const UsbSettings& settings)
    : handle_(handle),
      interfaceNumber_(settings.interfaceNumber),
      out_(std::make_unique<LibusbOutEndpoint>(handle, settings.outEndpoint)),
      in_(std::make_unique<LibusbInEndpoint>(handle, settings.inEndpoint)) {}

ClaimedUsbDevice::~ClaimedUsbDevice() {
    // The endpoints first: an outstanding IN request is cancelled while the
    // interface is still claimed.
    in_.reset();
    out_.reset();
    // A device that is gone answers both with an error; there is nothing
    // more to do about it.
    libusb_release_interface(handle_, interfaceNumber_);
    libusb_close(handle_);
}

}  // namespace tarvo
