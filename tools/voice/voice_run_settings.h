// The settings of a voice data run. The one who opens the wave list dialog
// keeps a record for the program's whole run and hands it to every opening,
// so the dialog can rebuild its list from the last started run.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/expected.h"

namespace tarvo {

// The codec library, looked up beside the program first, then on the usual
// search path: libVoxa100.so, or Voxa100.dll on Windows.
inline constexpr const char* kCodecLibraryName = TARVO_SHARED_LIBRARY_FILE("Voxa100");
// Names another codec library file (for trying a build of the codec without
// installing it).
inline constexpr const char* kCodecLibraryVariable = "TARVO_VOXA_LIBRARY";
inline constexpr const char* kDefaultVoiceOutputName = "VOXA_DATA.HDR";

struct VoiceRunSettings {
    // Indexed together, one entry per listed wave file in list order.
    std::vector<std::string> WavePaths;
    std::vector<std::string> FreqTexts;  // sample rate as listed ("8000")
    std::vector<std::string> NBitTexts;  // "4" or "3"
    bool SaveFreqNBit = false;           // rate and bits go into the address table
    bool TempFileClean = false;          // encoded files are deleted after a run
    std::string OutputFileName;          // data file name, placed in the last wave's folder
    // Set by the dialog's radios at any time; a run reads them once at its start.
    std::atomic<bool> NandFlash{false};
    std::atomic<bool> UartPort{false};
    // The codec library file: empty means $TARVO_VOXA_LIBRARY when set, else
    // kCodecLibraryName. A name with a folder is loaded from exactly there.
    std::string CodecLibrary;
};

// The codec library a run with these settings loads.
std::string CodecLibraryFor(const VoiceRunSettings& settings);

// Reads a start address typed in hexadecimal: leading blanks, an optional
// "0x", then hex digits up to the first other character ("1F000 kb" is
// 0x1F000). Refuses a text without hex digits and a value above 32 bits.
Expected<std::uint32_t> ParseStartAddress(const std::string& text);

}  // namespace tarvo
