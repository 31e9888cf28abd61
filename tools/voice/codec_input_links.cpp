/*
 * Picks the path to give the codec, linking a wave file into a lazily made temporary folder when
 * its extension has the wrong case, and turns that path back into the user's own in reports.
 */
#include "tools/voice/codec_input_links.h"

#include "platform/file_link.h"
#include "platform/pending_outputs.h"
#include "platform/temp_folder.h"
#include "tools/common/path_functions.h"

namespace tarvo {

CodecInputLinks::~CodecInputLinks() {
    if (!folder_.empty())
        RemovePendingOutput(folder_);
}

Expected<std::string> CodecInputLinks::InputFor(const std::string& wavePath) {
    const std::string extension = ExtensionOf(wavePath);
    // "a.wav" and "a.mp3" pass through unchanged; "a.WAV" and "a.Wav" go on to the link.
    if (extension == ".wav" || ToUpperAscii(extension) != ".WAV")
        return wavePath;
    if (folder_.empty()) {
        auto folder = MakePrivateTempFolder("tarvo-voice-");
        if (!folder)
            return folder.error();
        folder_ = *folder;
    }
    const std::string link = folder_ + "/wave.wav";
    if (auto st = LinkForReading(wavePath, link); !st)
        return Error{"cannot link " + wavePath + " for the codec in " + folder_ + ": " +
                     st.error().message};
    return link;
}

std::string WithPathAsKnown(std::string report, const std::string& given,
                            const std::string& known) {
    if (given.empty() || given == known)
        return report;
    // Stepping over the inserted text keeps the loop finite when known itself contains given.
    for (std::size_t at = 0; (at = report.find(given, at)) != std::string::npos; at += known.size())
        report.replace(at, given.size(), known);
    return report;
}

}  // namespace tarvo
