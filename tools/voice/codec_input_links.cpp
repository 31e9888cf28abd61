#include "tools/voice/codec_input_links.h"

#include <filesystem>

#include "platform/pending_outputs.h"
#include "platform/temp_folder.h"
#include "tools/common/path_functions.h"

namespace tarvo {

namespace fs = std::filesystem;

namespace {

// The link points at the file by an absolute path, since it lives in another
// folder.
std::string AbsolutePath(const std::string& path) {
    std::error_code ignored;
    fs::path absolute = fs::absolute(path, ignored);
    return (absolute.empty() ? fs::path(path) : absolute).lexically_normal().string();
}

}  // namespace

CodecInputLinks::~CodecInputLinks() {
    if (!folder_.empty())
        RemovePendingOutput(folder_);
}

Expected<std::string> CodecInputLinks::InputFor(const std::string& wavePath) {
    const std::string extension = ExtensionOf(wavePath);
    if (extension == ".wav" || ToUpperAscii(extension) != ".WAV")
        return wavePath;
    if (folder_.empty()) {
        auto folder = MakePrivateTempFolder("tarvo-voice-");
        if (!folder)
            return folder.error();
        folder_ = *folder;
    }
    const std::string link = folder_ + "/wave.wav";
    std::error_code error;
    fs::remove(link, error);
    fs::create_symlink(AbsolutePath(wavePath), link, error);
    if (error)
        return Error{"cannot link " + wavePath + " for the codec in " + folder_ + ": " +
                     error.message()};
    return link;
}

std::string WithPathAsKnown(std::string report, const std::string& given,
                            const std::string& known) {
    if (given.empty() || given == known)
        return report;
    for (std::size_t at = 0; (at = report.find(given, at)) != std::string::npos; at += known.size())
        report.replace(at, given.size(), known);
    return report;
}

}  // namespace tarvo
