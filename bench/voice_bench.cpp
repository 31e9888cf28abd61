// The voice data run on 200 speech-like mono waves of 2-5 s at 8 kHz.
// BM_VoiceRun is the whole run; BM_EncodeOnly calls the codec on the same
// files and nothing else. Their difference is the run's own work (layout,
// copying, the table source), which should stay under 10 % of the run.
// On a busy machine the two drift apart with the load, so BM_VoiceRun also
// measures the time inside Encoder within the run itself: the run loads a
// timing library in place of the codec, which forwards to the real codec and
// adds up the time of each call (counters encoder_ms, outside_ms and
// outside_pct, per run).
// The codec library is the one the build made, or $TARVO_VOXA_LIBRARY.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/temp_folder.h"
#include "tools/voice/voice_data_run.h"
#include "tools/voice/voxa_encoder.h"

// Wall seconds spent inside Encoder, added to by the timing library.
extern "C" {
double g_VoiceBenchEncoderSeconds = 0;
}

namespace {

constexpr int kFileCount = 200;
constexpr std::uint32_t kRate = 8000;

void PutLe(std::ofstream& out, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i)
        out.put(static_cast<char>(value >> (8 * i)));
}

// Voiced syllables: a few harmonics of a gliding pitch under a syllable
// envelope, with a little noise, so the codec sees speech-like steps.
void WriteSpeechLikeWave(const std::string& path, double seconds, std::mt19937& random) {
    const std::size_t samples = static_cast<std::size_t>(seconds * kRate);
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    PutLe(out, static_cast<std::uint32_t>(36 + samples * 2), 4);
    out.write("WAVEfmt ", 8);
    PutLe(out, 16, 4);
    PutLe(out, 1, 2);
    PutLe(out, 1, 2);
    PutLe(out, kRate, 4);
    PutLe(out, kRate * 2, 4);
    PutLe(out, 2, 2);
    PutLe(out, 16, 2);
    out.write("data", 4);
    PutLe(out, static_cast<std::uint32_t>(samples * 2), 4);
    std::normal_distribution<double> noise(0.0, 300.0);
    const double pitch = std::uniform_real_distribution<double>(90.0, 220.0)(random);
    double phase = 0;
    for (std::size_t n = 0; n < samples; ++n) {
        const double t = static_cast<double>(n) / kRate;
        const double f0 = pitch * (1.0 + 0.1 * std::sin(2 * M_PI * 0.7 * t));
        phase += 2 * M_PI * f0 / kRate;
        const double envelope = std::pow(std::sin(M_PI * std::fmod(t * 4.0, 1.0)), 2);
        double v = 0;
        for (int h = 1; h <= 5; ++h)
            v += std::sin(h * phase) / h;
        const double sample = std::clamp(9000.0 * envelope * v + noise(random), -32768.0, 32767.0);
        PutLe(out, static_cast<std::uint32_t>(static_cast<std::int16_t>(sample)), 2);
    }
}

struct Corpus {
    std::string folder;
    std::string realCodec;             // the codec library's path
    tarvo::VoiceRunSettings settings;  // the run loads the timing library

    Corpus() {
        realCodec = tarvo::CodecLibraryFor(settings);
        if (realCodec.find('/') == std::string::npos)
            realCodec = VOICE_BENCH_CODEC_LIBRARY;
        ::setenv("VOICE_BENCH_REAL_CODEC", realCodec.c_str(), 1);
        settings.CodecLibrary = VOICE_BENCH_TIMING_SHIM;
        folder = *tarvo::MakePrivateTempFolder("tarvo-voice-bench-");
        std::mt19937 random(7);
        std::uniform_real_distribution<double> seconds(2.0, 5.0);
        for (int k = 0; k < kFileCount; ++k) {
            const std::string path = folder + "/v" + std::to_string(k) + ".wav";
            WriteSpeechLikeWave(path, seconds(random), random);
            settings.WavePaths.push_back(path);
            settings.FreqTexts.push_back(std::to_string(kRate));
            settings.NBitTexts.push_back(k % 2 ? "3" : "4");
        }
        settings.OutputFileName = tarvo::kDefaultVoiceOutputName;
        settings.TempFileClean = true;
    }
    ~Corpus() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Corpus& TheCorpus() {
    static Corpus corpus;
    return corpus;
}

void BM_VoiceRun(benchmark::State& state) {
    Corpus& corpus = TheCorpus();
    tarvo::VoiceRunObserver quiet;
    double runSeconds = 0;
    g_VoiceBenchEncoderSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result = tarvo::GenerateVoiceData(corpus.settings, 0x10000, quiet);
        runSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result) {
            state.SkipWithError(result.error().message.c_str());
            return;
        }
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["encoder_ms"] = 1000 * g_VoiceBenchEncoderSeconds / runs;
    state.counters["outside_ms"] = 1000 * (runSeconds - g_VoiceBenchEncoderSeconds) / runs;
    state.counters["outside_pct"] = 100 * (runSeconds - g_VoiceBenchEncoderSeconds) / runSeconds;
}
BENCHMARK(BM_VoiceRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeOnly(benchmark::State& state) {
    Corpus& corpus = TheCorpus();
    for (auto _ : state) {
        auto encoder = tarvo::VoxaEncoder::Load(corpus.realCodec);
        if (!encoder) {
            state.SkipWithError(encoder.error().message.c_str());
            return;
        }
        for (std::size_t k = 0; k < corpus.settings.WavePaths.size(); ++k) {
            const std::string& wave = corpus.settings.WavePaths[k];
            const std::string encoded = wave.substr(0, wave.size() - 3) + "enc";
            if (encoder->Encode("-" + corpus.settings.NBitTexts[k], wave, encoded)) {
                state.SkipWithError("the codec failed");
                return;
            }
            ::unlink(encoded.c_str());
        }
    }
}
BENCHMARK(BM_EncodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
