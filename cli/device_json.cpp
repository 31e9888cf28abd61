#include "cli/device_json.h"

namespace tarvo::cli {

namespace {

nlohmann::json TextOrNull(const std::string& text) {
    return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

}  // namespace

nlohmann::json DeviceRowsJson(const std::vector<DeviceRow>& rows) {
    nlohmann::json list = nlohmann::json::array();
    for (const DeviceRow& row : rows)
        list.push_back({{"path", row.path},
                        {"backend", row.backend},
                        {"id", TextOrNull(row.id)},
                        {"serial", TextOrNull(row.serial)},
                        {"can_open", row.canOpen},
                        {"problem", TextOrNull(row.problem)},
                        {"usable", row.candidate},
                        {"used", row.used}});
    return list;
}

}  // namespace tarvo::cli
