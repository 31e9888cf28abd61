/*
 * Derives display and enumeration names from a path by string work alone, without touching the
 * file system. Both public functions cut the path with SplitName and differ in which part they
 * upper-case.
 */
#include "tools/image/image_paths.h"

#include <algorithm>

namespace tarvo {

namespace {

struct NameParts {
    std::string base;
    std::string extension;
};

bool IsSeparator(char c) {
#ifdef _WIN32
    // The colon ends a drive prefix, so C:logo.bmp gives logo.bmp.
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

NameParts SplitName(const std::string& path) {
    // The base of the reverse iterator points just past the last separator, or at the start of the
    // path when there is none.
    const auto slash = std::find_if(path.rbegin(), path.rend(), IsSeparator);
    const std::string name(slash.base(), path.end());
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

std::string Upper(std::string text) {
    // Changes ASCII letters only, so the bytes of UTF-8 characters survive.
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

}  // namespace

std::string ImageListNameOf(const std::string& path) {
    NameParts parts = SplitName(path);
    if (parts.base.empty())
        return {};
    return parts.base + Upper(parts.extension);
}

std::string ImageEnumNameOf(const std::string& convertedPath) {
    return Upper(SplitName(convertedPath).base);
}

}  // namespace tarvo
