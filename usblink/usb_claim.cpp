#include "usblink/usb_claim.h"

#include <errno.h>
#include <libusb.h>

#include <climits>

#include "usblink/usb_bus_devices.h"
#include "usblink/usb_context.h"

namespace tarvo {
namespace {

class LibusbBulkEndpoint : public BulkEndpoint {
  public:
    LibusbBulkEndpoint(libusb_device_handle* handle, std::uint8_t address)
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
      out_(std::make_unique<LibusbBulkEndpoint>(handle, settings.outEndpoint)),
      in_(std::make_unique<LibusbBulkEndpoint>(handle, settings.inEndpoint)) {}

ClaimedUsbDevice::~ClaimedUsbDevice() {
    // A device that is gone answers both with an error; there is nothing
    // more to do about it.
    libusb_release_interface(handle_, interfaceNumber_);
    libusb_close(handle_);
}

}  // namespace tarvo
