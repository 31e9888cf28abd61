/*
 * Finds the program's folder by reading the /proc/self/exe link and cutting off the last path
 * component.
 */
#include "platform/program_path.h"

#include <unistd.h>

#include <climits>
#include <string>

namespace tarvo {

std::string ProgramFolder() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return ".";
    // readlink adds no closing zero, so n gives the length.
    std::string path(buffer, static_cast<std::size_t>(n));
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "/tool" gives "/", not an empty string.
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace tarvo
