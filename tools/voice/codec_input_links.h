// Hands wave files to the codec library so that it reads them as waves. The
// codec takes a file as a wave only when its path ends in a lower-case "wav";
// a file named NAME.WAV (the extension in any other case) reaches it through a
// link named "wave.wav" in a private temporary folder (platform/file_link.h),
// so every other path
// keeps its own case. The voice data run and `tarvo-cli encode` share it.
#pragma once

#include <string>

#include "platform/expected.h"

namespace tarvo {

class CodecInputLinks {
  public:
    CodecInputLinks() = default;
    CodecInputLinks(const CodecInputLinks&) = delete;
    CodecInputLinks& operator=(const CodecInputLinks&) = delete;
    // Removes the folder and its link.
    ~CodecInputLinks();

    // The path to give the codec for wavePath: wavePath itself unless its
    // extension is "wav" in another case, else the link, made anew for this
    // file (valid until the next call). The folder is made at the first link
    // and is a pending output, so an interrupt removes it.
    Expected<std::string> InputFor(const std::string& wavePath);

  private:
    std::string folder_;
};

// The codec's report names the path it was given; the user knows the file by
// their own name. Replaces every given with known.
std::string WithPathAsKnown(std::string report, const std::string& given, const std::string& known);

}  // namespace tarvo
