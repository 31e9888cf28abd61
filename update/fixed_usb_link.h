// A USB link that always answers the same: a device that is attached (or
// not) and whose pipes cannot be opened. For screenshots and demonstrations
// without the link library.
#pragma once

#include "link/usb_link.h"

namespace tarvo {

class FixedUsbLink : public UsbLink {
  public:
    explicit FixedUsbLink(bool present) : present_(present) {}
    int OpenDev() override;
    int OpenFile(const char*) override { return -1; }
    void Unload() override { present_ = false; }

  private:
    bool present_;
};

}  // namespace tarvo
