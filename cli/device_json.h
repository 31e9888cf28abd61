// The reachable devices as JSON, for `tarvo-cli devices --json` and the
// refusal of `tarvo-cli update --json`: an array of objects with the keys
// path, backend, id, serial, can_open, problem, usable and used (id, serial
// and problem are null when there is none).
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "update/device_choice.h"

namespace tarvo::cli {

nlohmann::json DeviceRowsJson(const std::vector<DeviceRow>& rows);

}  // namespace tarvo::cli
