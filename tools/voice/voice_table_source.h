// The voice table as C source for the device's firmware: an enum naming each
// voice sample, FileInfo[] with its file name, rate and bits, and FilePos[]
// with its place in device memory. Lines end in CR LF.
#pragma once

#include <string>
#include <vector>

#include "tools/voice/voice_data_layout.h"

namespace tarvo {

struct VoiceSourceEntry {
    std::string name;      // upper-case base name of the wave file ("HELLO")
    std::string freqText;  // as listed ("8000")
    std::string nbitText;  // as listed ("4")
    VoiceFilePlace place;  // no FilePos line when not present
};

std::string VoiceTableSourceText(const std::vector<VoiceSourceEntry>& entries);

}  // namespace tarvo
