/*
 * Splits a path text into folder, base name and extension, and builds names and new paths from
 * those parts. The path functions go through SplitPath, so they agree on where the extension
 * starts. They work on the text alone and do not look at the file system.
 */
#include "tools/common/path_functions.h"

namespace tarvo {

namespace {

#ifdef _WIN32
// The colon counts as well, so "C:voice1.wav" splits into "C:" and "voice1.wav".
constexpr const char* kSeparators = "\\/:";
#else
constexpr const char* kSeparators = "/";
#endif

struct PathParts {
    std::string folder;  // drive and folder, ending in a separator, or empty
    std::string base;
    std::string extension;  // with its dot, or empty
};

PathParts SplitPath(const std::string& path) {
    PathParts parts;
    std::size_t nameStart = path.find_last_of(kSeparators);
    // Stepping past the separator leaves it in the folder, so folder, base and extension joined
    // give back the path unchanged.
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    parts.folder = path.substr(0, nameStart);
    std::string name = path.substr(nameStart);
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        parts.base = name;
    } else {
        parts.base = name.substr(0, dot);
        parts.extension = name.substr(dot);
    }
    return parts;
}

}  // namespace

std::string ToUpperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string GetFileNameOf(const std::string& path, bool upperExtension) {
    PathParts parts = SplitPath(path);
    if (parts.base.empty())
        return {};
    return parts.base + (upperExtension ? ToUpperAscii(parts.extension) : parts.extension);
}

std::string GetFileTitleOf(const std::string& path, bool upperCase) {
    std::string base = SplitPath(path).base;
    return upperCase ? ToUpperAscii(base) : base;
}

std::string ChangeFileExtension(const std::string& path, const std::string& extension) {
    PathParts parts = SplitPath(path);
    std::string result = parts.folder + parts.base;
    // An empty extension gets no dot: "v/a.wav" with "" becomes "v/a".
    if (!extension.empty() && extension.front() != '.')
        result += '.';
    return result + extension;
}

std::string FolderOf(const std::string& path) {
    return SplitPath(path).folder;
}

std::string ExtensionOf(const std::string& path) {
    return SplitPath(path).extension;
}

}  // namespace tarvo
