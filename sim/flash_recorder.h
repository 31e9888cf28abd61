// The simulated device's flash: one file per received image, numbered in
// arrival order ("001-usb.img", "002-serial.img"), holding the header as
// received followed by the payload, and one line per download in flash.log.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/expected.h"
#include "platform/unique_fd.h"

namespace tarvo::sim {

inline constexpr const char* kFlashLogName = "flash.log";

class FlashRecorder {
  public:
    // Creates the folder when missing; numbering goes on after the images
    // already there, so nothing earlier is overwritten.
    static Expected<FlashRecorder> Open(const std::string& folder);

    // Writes the image file, then its line "<file> link=<link> <details>"
    // to flash.log. Returns the file name.
    Expected<std::string> Record(const std::string& linkName, std::span<const std::uint8_t> header,
                                 std::span<const std::uint8_t> payload, const std::string& details);

    // A flash.log line for an attempt that left no image ("- link=... ...").
    Status Note(const std::string& linkName, const std::string& details);

    const std::string& folder() const { return folder_; }

  private:
    FlashRecorder(std::string folder, UniqueFd log, unsigned next)
        : folder_(std::move(folder)), log_(std::move(log)), next_(next) {}
    Status AppendLine(const std::string& line);

    std::string folder_;
    UniqueFd log_;
    unsigned next_ = 1;
};

}  // namespace tarvo::sim
