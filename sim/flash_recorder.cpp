#include "sim/flash_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/file_io.h"

namespace tarvo::sim {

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

Expected<std::string> FlashRecorder::Record(const std::string& linkName,
                                            std::span<const std::uint8_t> header,
                                            std::span<const std::uint8_t> payload,
                                            const std::string& details) {
    char name[32];
    std::snprintf(name, sizeof name, "%03u-%s.img", next_, linkName.c_str());
    ++next_;
    std::vector<std::uint8_t> image(header.begin(), header.end());
    image.insert(image.end(), payload.begin(), payload.end());
    if (Status written = WriteWholeFile(folder_ + "/" + name, image); !written)
        return written.error();
    if (Status logged = AppendLine(std::string(name) + " link=" + linkName + " " + details);
        !logged)
        return logged.error();
    return std::string(name);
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
