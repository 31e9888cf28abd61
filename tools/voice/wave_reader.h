// Reading what the voice data tool needs from a wave file: its sample rate,
// whether it is stereo, and its size.
#pragma once

#include <cstdint>
#include <string>

#include "platform/expected.h"

namespace tarvo {

// One wave file while it is put into the list.
struct CWaveInfo {
    std::string m_strPath;  // full path as chosen
    std::string m_strName;  // GetFileNameOf(m_strPath, true): "voice1.WAV"
    int m_nBits = 4;        // bits per compressed sample
    int m_nFreq = 8000;     // sample rate in Hz
};

// The sample rate from the file's "fmt " chunk, or -1 for an empty file.
// Fails for a file that cannot be read, that does not begin with
// "RIFF" .. "WAVE", or whose chunks end before a whole "fmt " chunk header and
// rate field are found (the walk never reads past the file's end).
Expected<int> ReadWaveSampleRate(const std::string& path);

// Whether the 16-bit little-endian value at file offset 22 (the channel count
// when "fmt " is the first chunk) is 2. A file too short to hold it is not
// stereo.
Expected<bool> IsStereoWaveFile(const std::string& path);

// The text shown when a stereo file is refused; name is the file's name
// without folder.
std::string StereoRefusalText(const std::string& name);

// A file checked for the wave list: its record and its length in bytes.
struct WaveRow {
    enum class Outcome {
        kAdded,      // info and size are filled
        kStereo,     // refused; the next file of the same operation is still tried
        kFileError,  // cannot be read or is not RIFF/WAVE; the operation stops
    };
    Outcome outcome = Outcome::kFileError;
    CWaveInfo info;
    std::uint64_t size = 0;
    std::string message;  // why a file was refused
};

// Checks one file as the list's add procedure does: rate, stereo test, size.
WaveRow ReadWaveRow(const std::string& path);

}  // namespace tarvo
