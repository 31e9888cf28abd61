// The voice data run: encodes every listed wave file with the codec library
// and packs the encoded files behind an address table into one download image
// (the data file), with the same table as C source (the source file) beside it.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "platform/expected.h"
#include "tools/voice/voice_run_settings.h"

namespace tarvo {

// The messages a run fails with (each failure adds a line that says which
// file and why).
inline constexpr const char* kNoWavFilesText = "No Wav Files";
inline constexpr const char* kEncoderMissingText = "VOXA Encoder does not exist!";
inline constexpr const char* kTmpFileText = "Tmp File could not be opened !\n";
inline constexpr const char* kInternalErrorFormat = "Internal Error; %d";

// What a run tells the window that started it. The calls come from the run's
// own thread, in order, and the run never waits for the receiver.
class VoiceRunObserver {
  public:
    virtual ~VoiceRunObserver() = default;
    // The OK button: disabled at the start of a run, enabled at every end
    // after that start.
    virtual void OnVoiceRunOkButton(bool /*enabled*/) {}
    // 0-100: below 80 while encoding, then 80, 85, 90 and 100 as the
    // source, table and data phases pass. Never decreases within a run; a
    // value is sent once.
    virtual void OnVoiceRunProgress(int /*percent*/) {}
    // A complete run with fileCount files, just before the OK button returns.
    virtual void OnVoiceRunFinished(int /*fileCount*/) {}
};

struct VoiceRunResult {
    int fileCount = 0;
    std::string dataPath;
    std::string sourcePath;
};

// Runs with the settings as they are now; NandFlash and UartPort are read once
// at the start. Before anything is written the run refuses an output that
// would land on a wave or on another file of the run (told by the file, not
// by the spelling of its path). Every file the run makes, the encoded files
// included, is a pending temporary file until the whole run has succeeded;
// then the data and source files (and, without TempFileClean, the encoded
// files) appear together. A failure, a stop or an interrupt leaves none of
// them, and older files of the same names stay untouched. A stop request is
// honoured between files.
Expected<VoiceRunResult> GenerateVoiceData(const VoiceRunSettings& settings,
                                           std::uint32_t startAddress, VoiceRunObserver& observer,
                                           std::stop_token stop = {});

// The message that announces a finished run: "Finish up converting!!..."
std::string VoiceRunFinishText(int fileCount, const std::string& outputFileName);

}  // namespace tarvo
