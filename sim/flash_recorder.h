// The simulated device's flash: one file per received image, numbered in
// arrival order ("001-usb.img", "002-serial.img"), holding the header as
// received followed by the payload, and one line per download in flash.log.
//
// An image is written to its file as it arrives (FlashImage), so the device's
// memory does not grow with the image: a temporary file in the folder takes
// the bytes, and Finish gives it its number and name and logs its line.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/expected.h"
#include "platform/unique_fd.h"

namespace tarvo::sim {

inline constexpr const char* kFlashLogName = "flash.log";

// One image on its way into the flash folder. A write error is kept and
// reported by FlashRecorder::Finish; an image that is never finished leaves
// nothing behind.
class FlashImage {
  public:
    FlashImage() = default;
    FlashImage(FlashImage&& other) noexcept;
    FlashImage& operator=(FlashImage&& other) noexcept;
    ~FlashImage();

    // Whether FlashRecorder::Begin made this image and it is not finished.
    bool active() const { return active_; }
    void Append(std::span<const std::uint8_t> bytes);
    // The bytes appended so far.
    std::uint64_t size() const { return size_; }

  private:
    friend class FlashRecorder;
    void Discard();

    bool active_ = false;
    std::string tempPath_;
    UniqueFd fd_;
    // The first step that failed ("cannot create", "cannot write") and its errno.
    const char* failedStep_ = nullptr;
    int failedErrno_ = 0;
    std::uint64_t size_ = 0;
};

class FlashRecorder {
  public:
    // Creates the folder when missing; numbering goes on after the images
    // already there, so nothing earlier is overwritten.
    static Expected<FlashRecorder> Open(const std::string& folder);

    // Starts an image that arrives in pieces.
    FlashImage Begin(const std::string& linkName);
    // Gives the image its file name (the next number), then writes its line
    // "<file> link=<link> <details>" to flash.log. Returns the file name.
    Expected<std::string> Finish(FlashImage& image, const std::string& linkName,
                                 const std::string& details);

    // An image received whole: Begin, both parts, Finish.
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
