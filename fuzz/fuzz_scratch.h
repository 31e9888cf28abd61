// The one private folder a fuzz target may write in: made on first use under
// the system's temporary directory (mode 0700) and removed with everything in
// it when the program exits.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <system_error>

#include "platform/temp_folder.h"

namespace tarvo::fuzz {

class ScratchFolder {
  public:
    ScratchFolder() {
        auto made = MakePrivateTempFolder("tarvo-fuzz-");
        if (!made)
            std::abort();
        path_ = *made;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

inline const std::string& Scratch() {
    static ScratchFolder folder;
    return folder.path();
}

// A file in the scratch folder holding exactly bytes.
inline std::string WriteScratchFile(const std::string& name, std::span<const std::uint8_t> bytes) {
    const std::string path = Scratch() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        std::abort();
    return path;
}

}  // namespace tarvo::fuzz
