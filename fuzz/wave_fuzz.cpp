// Feeds arbitrary bytes, as a file, to the voice data tool's wave checks: the
// sample rate walk over the chunks, the stereo test and the list row. Every
// call must return, read nothing past the file and agree with the others.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fuzz/fuzz_scratch.h"
#include "tools/voice/wave_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = tarvo::fuzz::WriteScratchFile("voice.wav", {data, size});
    const auto rate = tarvo::ReadWaveSampleRate(path);
    const auto stereo = tarvo::IsStereoWaveFile(path);
    const tarvo::WaveRow row = tarvo::ReadWaveRow(path);

    if (!stereo)
        std::abort();  // any readable file answers the stereo question
    if (size == 0 && (!rate || *rate != -1))
        std::abort();
    switch (row.outcome) {
        case tarvo::WaveRow::Outcome::kAdded:
            if (!rate || *stereo || row.size != size || row.info.m_nFreq != *rate)
                std::abort();
            break;
        case tarvo::WaveRow::Outcome::kStereo:
            if (!rate || !*stereo || row.message.empty())
                std::abort();
            break;
        case tarvo::WaveRow::Outcome::kFileError:
            if (rate || row.message.empty())
                std::abort();
            break;
    }
    return 0;
}
