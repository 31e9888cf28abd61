// The options of tarvo-cli update.
#pragma once

#include <cstdint>
#include <string>

#include "package/model_keys.h"

namespace tarvo::cli {

struct UpdateOptions {
    bool voice = false;
    bool map = false;
    bool software = false;
    int model = kDefaultModelIndex;
    std::string package;
    bool check = false;
    bool json = false;
    std::string device;  // --device: the device's path as tarvo-cli devices shows it
    std::string serial;  // a device path or a "COMn" entry; empty: not connected
    std::uint32_t baud = 115200;
};

}  // namespace tarvo::cli
