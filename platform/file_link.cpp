#include "platform/file_link.h"

#include <filesystem>

namespace tarvo {

namespace fs = std::filesystem;

Status LinkForReading(const std::string& target, const std::string& link) {
    // The link points at the file by an absolute path, since it may live in
    // another folder.
    std::error_code error;
    fs::path absolute = fs::absolute(target, error);
    absolute = (absolute.empty() ? fs::path(target) : absolute).lexically_normal();
    fs::remove(link, error);
    fs::create_symlink(absolute, link, error);
    if (error)
        return Error{error.message()};
    return {};
}

}  // namespace tarvo
