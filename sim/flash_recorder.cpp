/*
 * Writes each image to a temporary file and gives it a numbered name only once it is complete.
 * Begin creates the file, Append adds bytes and keeps the first error, and Finish reports that
 * error or syncs, closes, renames and logs. Until the rename, the FlashImage owns the temporary
 * file and removes it when discarded or destroyed. The number is taken in Finish, so images on
 * several links are numbered as they end, not as they start.
 */
#include "sim/flash_recorder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "platform/file_io.h"

namespace tarvo::sim {

// Emptying the source's path matters most: otherwise its destructor would unlink the file that now
// belongs to this image.
FlashImage::FlashImage(FlashImage&& other) noexcept
    : active_(std::exchange(other.active_, false)),
      tempPath_(std::exchange(other.tempPath_, {})),
      fd_(std::move(other.fd_)),
      failedStep_(std::exchange(other.failedStep_, nullptr)),
      failedErrno_(std::exchange(other.failedErrno_, 0)),
      size_(std::exchange(other.size_, 0)) {}

FlashImage& FlashImage::operator=(FlashImage&& other) noexcept {
    if (this != &other) {
        // The image held so far is given up first, or its temporary file would stay in the folder
        // with no owner.
        Discard();
        active_ = std::exchange(other.active_, false);
        tempPath_ = std::exchange(other.tempPath_, {});
        fd_ = std::move(other.fd_);
        failedStep_ = std::exchange(other.failedStep_, nullptr);
        failedErrno_ = std::exchange(other.failedErrno_, 0);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

FlashImage::~FlashImage() {
    Discard();
}

// Returns the image to its default state, so calling it again does nothing. An empty path means
// there is no file to remove.
void FlashImage::Discard() {
    fd_.reset();
    if (!tempPath_.empty())
        ::unlink(tempPath_.c_str());
    tempPath_.clear();
    active_ = false;
    failedStep_ = nullptr;
    failedErrno_ = 0;
    size_ = 0;
}

void FlashImage::Append(std::span<const std::uint8_t> bytes) {
    if (!active_)
        return;
    // Counts what arrived, even after a write has failed and the bytes are dropped.
    size_ += bytes.size();
    while (!failedStep_ && !bytes.empty()) {
        ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing sets no errno, so it is recorded as a full disk; looping on
        // it might never end.
        if (n <= 0) {
            failedStep_ = "cannot write";
            failedErrno_ = n < 0 ? errno : ENOSPC;
            return;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

Expected<FlashRecorder> FlashRecorder::Open(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return Error{"cannot create the flash folder " + folder + ": " + error.message()};
    unsigned next = 1;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        unsigned number = 0;
        int used = 0;
        // The suppressed %*[a-z] is not counted, so a match returns 1, and %n is stored only if
        // ".img" matched too. "007-usb.img" gives number 7 and used 11, the whole name, so next
        // becomes 8; "007-usb.img.bak" also gives 11 but is longer and is skipped.
        if (std::sscanf(name.c_str(), "%u-%*[a-z].img%n", &number, &used) == 1 &&
            static_cast<std::size_t>(used) == name.size() && number >= next)
            next = number + 1;
    }
    if (error)
        return Error{"cannot list the flash folder " + folder + ": " + error.message()};
    std::string logPath = folder + "/" + kFlashLogName;
    int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return Error{"cannot open " + logPath + ": " + ErrnoText(errno)};
    return FlashRecorder(folder, UniqueFd(fd), next);
}

// A failure here is not returned but kept in the image, which still counts as active; Finish
// reports it.
FlashImage FlashRecorder::Begin(const std::string& linkName) {
    FlashImage image;
    image.active_ = true;
    std::string temp = folder_ + "/.incoming-" + linkName + "-XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        image.failedStep_ = "cannot create";
        image.failedErrno_ = errno;
        return image;
    }
    // mkostemp makes the file 0600; give it the permissions an ordinary new file gets.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    image.tempPath_ = temp;
    image.fd_.reset(fd);
    return image;
}

Expected<std::string> FlashRecorder::Finish(FlashImage& image, const std::string& linkName,
                                            const std::string& details) {
    char name[32];
    std::snprintf(name, sizeof name, "%03u-%s.img", next_, linkName.c_str());
    // Advanced before anything can fail, so a failed image leaves a gap in the numbers rather than
    // its number to the next one.
    ++next_;
    const std::string path = folder_ + "/" + name;
    if (!image.active_)
        image = Begin(linkName);  // nothing arrived: the file is empty
    // Step and error come in as copies because Discard clears the image's own fields and may
    // change errno.
    auto fail = [&](const char* step, int error) -> Expected<std::string> {
        image.Discard();
        return OutputError(std::string(step) + " " + path + ": " + ErrnoText(error));
    };
    if (image.failedStep_)
        return fail(image.failedStep_, image.failedErrno_);
    // EINVAL means the descriptor does not support syncing, which is no lost data.
    if (::fsync(image.fd_.get()) != 0 && errno != EINVAL)
        return fail("cannot write", errno);
    // Released and closed by hand so that an error reported only at close is seen.
    if (::close(image.fd_.release()) != 0)
        return fail("cannot write", errno);
    // Last of the file steps, so the numbered name never shows a partly written image.
    if (::rename(image.tempPath_.c_str(), path.c_str()) != 0)
        return fail("cannot create", errno);
    image.tempPath_.clear();
    image.Discard();
    // The image is already in place under its name; an error here concerns only the log line.
    if (Status logged = AppendLine(std::string(name) + " link=" + linkName + " " + details);
        !logged)
        return logged.error();
    return std::string(name);
}

Expected<std::string> FlashRecorder::Record(const std::string& linkName,
                                            std::span<const std::uint8_t> header,
                                            std::span<const std::uint8_t> payload,
                                            const std::string& details) {
    FlashImage image = Begin(linkName);
    image.Append(header);
    image.Append(payload);
    return Finish(image, linkName, details);
}

Status FlashRecorder::Note(const std::string& linkName, const std::string& details) {
    return AppendLine("- link=" + linkName + " " + details);
}

Status FlashRecorder::AppendLine(const std::string& line) {
    std::string text = line + "\n";
    return WriteFully(log_.get(),
                      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                      folder_ + "/" + kFlashLogName);
}

}  // namespace tarvo::sim
