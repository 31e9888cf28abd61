/*
 * Settles which package path an update reads and tests whether that file opens. ChoosePackage
 * returns a given path unchecked, so a wrong one only comes to light in CheckPackageReadable,
 * which words a missing file and an unreadable one differently.
 */
#include "cli/update_package.h"

#include <filesystem>
#include <system_error>

#include "package/package_format.h"
#include "platform/file_io.h"

namespace tarvo::cli {

namespace {

bool Missing(const std::string& path) {
    std::error_code error;
    // Only a definite not_found counts as missing. The error code keeps status from throwing, and
    // a path that fails otherwise, say on permissions, goes on to the open, whose error gives the
    // reason.
    const auto status = std::filesystem::status(path, error);
    return status.type() == std::filesystem::file_type::not_found;
}

}  // namespace

std::vector<std::string> DefaultPackagePaths(const std::string& programFolder) {
    return {std::string("./") + kPackageFileName, programFolder + "/" + kPackageFileName};
}

Expected<std::string> ChoosePackage(const std::string& given, const std::string& programFolder) {
    if (!given.empty())
        return given;
    const std::vector<std::string> paths = DefaultPackagePaths(programFolder);
    for (const std::string& path : paths) {
        if (!Missing(path))
            return path;
    }
    return Error{"the update package is missing: neither " + paths[0] + " nor " + paths[1] +
                 " exists; name one with --package PATH"};
}

Status CheckPackageReadable(const std::string& path) {
    if (Missing(path))
        return Error{"the update package " + path + " is missing; name one with --package PATH"};
    auto opened = OpenForReading(path);
    if (!opened)
        return Error{"the update package cannot be read: " + opened.error().message};
    return {};
}

}  // namespace tarvo::cli
