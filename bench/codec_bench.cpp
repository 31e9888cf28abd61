// Per-sample throughput of the Voxa100 ADPCM core, 4-bit and 3-bit, encode and
// decode, measured in the same run as spandsp's G.726 at 32 and 24 kbit/s on
// the same samples (one code a byte on both sides). After the run the ratios
// Voxa100 / G.726 of samples per second are printed for each code width.
//
// VoxaFileEncode and VoxaFileDecode time whole Encoder and Decoder calls
// (open, read, code, write, close) on files of 0.5 s and of 60 s: the first
// shows what a call costs beyond its samples, the second that long files run
// at the core's pace.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "codec/adpcm_core.h"
#include "codec/voxa_codec.h"
#include "platform/temp_folder.h"

#ifdef TARVO_HAVE_SPANDSP
#include <spandsp.h>
#endif

namespace {

using tarvo::voxa::AdpcmState;
using tarvo::voxa::CodeWidth;

// Each core case hands this whole block to the codec once per iteration, so one iteration counts
// as 64000 items.
constexpr std::size_t kSamples = 8000 * 8;  // eight seconds of 8 kHz voice

// Speech-like test signal: a few wandering tones, an envelope and some noise.
const std::vector<std::int16_t>& Samples() {
    // Built once, on the first call. The fixed seed 42 makes the noise repeatable within one
    // build, and all cases read this same vector, so the two codecs are compared on identical
    // input.
    static const std::vector<std::int16_t> samples = [] {
        std::vector<std::int16_t> out(kSamples);
        std::mt19937 random(42);
        std::normal_distribution<double> noise(0, 300);
        for (std::size_t i = 0; i < kSamples; ++i) {
            const double t = static_cast<double>(i) / 8000.0;
            // The envelope swings between 0 and 1 three times a second, so the codec meets both
            // near silence, where little but the noise is left, and full level.
            const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
            const double v = envelope * (9000 * std::sin(2 * M_PI * (220 + 40 * std::sin(t)) * t) +
                                         4000 * std::sin(2 * M_PI * 1330 * t) +
                                         2000 * std::sin(2 * M_PI * 2750 * t)) +
                             noise(random);
            // Converting a double outside the int16 range is undefined behaviour, hence the clamp.
            // The three tones add up to 15000 at most, so just an extreme noise value could reach
            // the limits.
            out[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
        }
        return out;
    }();
    return samples;
}

// Prepares the decoder's input. It starts from a fresh AdpcmState, as VoxaDecode does, so the
// first decoding pass sees the codes from the same starting point as the encoder that made them.
std::vector<std::uint8_t> VoxaCodes(CodeWidth width) {
    AdpcmState state;
    std::vector<std::uint8_t> codes(kSamples);
    tarvo::voxa::EncodeSamples(state, Samples().data(), kSamples, width, codes.data());
    return codes;
}

void VoxaEncode(benchmark::State& st, CodeWidth width) {
    // State and buffer are set up before the loop, so neither their construction nor the
    // allocation is timed. The first Samples() call may still fall inside the loop.
    AdpcmState state;
    std::vector<std::uint8_t> codes(kSamples);
    for (auto _ : st) {
        tarvo::voxa::EncodeSamples(state, Samples().data(), kSamples, width, codes.data());
        // The codes are not read afterwards. These two calls make the compiler treat the buffer as
        // used and memory as changed, so it can't drop the encoding or move it out of the loop.
        benchmark::DoNotOptimize(codes.data());
        benchmark::ClobberMemory();
    }
    // The library divides this total by the elapsed time to get items_per_second, the counter
    // RatioReporter reads. Ten iterations, for example, count as 640000 samples.
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * kSamples));
}

void VoxaDecode(benchmark::State& st, CodeWidth width) {
    // Encoding happens here, ahead of the timed loop, so the result covers decoding alone.
    const std::vector<std::uint8_t> codes = VoxaCodes(width);
    AdpcmState state;
    std::vector<std::int16_t> out(kSamples);
    for (auto _ : st) {
        tarvo::voxa::DecodeCodes(state, codes.data(), kSamples, width, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * kSamples));
}

// The second argument becomes part of the name, here "VoxaEncode/4bit". RatioReporter::Finalize
// builds the same strings to find its pairs, so a case renamed here drops out of the ratios.
BENCHMARK_CAPTURE(VoxaEncode, 4bit, CodeWidth::kFourBit);
BENCHMARK_CAPTURE(VoxaEncode, 3bit, CodeWidth::kThreeBit);
BENCHMARK_CAPTURE(VoxaDecode, 4bit, CodeWidth::kFourBit);
BENCHMARK_CAPTURE(VoxaDecode, 3bit, CodeWidth::kThreeBit);

// A private folder for the file cases, removed with its files at exit.
class FileFolderHolder {
  public:
    FileFolderHolder() {
        auto made = tarvo::MakePrivateTempFolder("codec-bench-");
        if (!made) {
            std::fprintf(stderr, "%s\n", made.error().message.c_str());
            std::exit(1);
        }
        path_ = *made;
    }
    // The error_code overload reports a failed removal through its argument, where the other
    // overload would throw out of a destructor.
    ~FileFolderHolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // The destructor deletes the folder, so a copy going out of scope would remove it while the
    // original still hands out its path.
    FileFolderHolder(const FileFolderHolder&) = delete;
    FileFolderHolder& operator=(const FileFolderHolder&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The folder is made on the first call, so a run filtered down to the core cases creates none. As
// a function-local static it is destroyed at normal program exit, after all the benchmarks have
// run.
const std::string& FileFolder() {
    static const FileFolderHolder folder;
    return folder.path();
}

// A headerless 16-bit file of the first `count` test samples (repeated past
// the end of the signal).
std::string WriteSampleFile(std::size_t count) {
    // The sample count is in the name, so the 4000 and 480000 sample inputs exist side by side.
    const std::string path = FileFolder() + "/in-" + std::to_string(count) + ".raw";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t i = 0; i < count; ++i) {
        // Samples are written low byte first whatever the host's byte order. Going through
        // uint16_t gives a plain bit pattern to split: -2 becomes 0xFFFE and is stored as FE FF.
        const auto s = static_cast<std::uint16_t>(Samples()[i % kSamples]);
        const char bytes[2] = {static_cast<char>(s & 0xFF), static_cast<char>(s >> 8)};
        out.write(bytes, 2);
    }
    return path;
}

// Runs one whole Encoder or Decoder call the way a command line would, with "-4" as the option,
// and returns its status, where the callers take anything but 0 as failure.
int CallEntry(bool decoder, tarvo::voxa::LibraryState& state, const std::string& in,
              const std::string& out) {
    // The entry points take writable char pointers, so the arguments live in local strings that
    // outlast the call. argv ends with a null pointer, which the count of 4 leaves out.
    std::string args[] = {"Voxa100", "-4", in, out};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
    std::string failure;
    return decoder ? tarvo::voxa::RunDecoder(state, 4, argv, failure)
                   : tarvo::voxa::RunEncoder(state, 4, argv, failure);
}

void VoxaFileEncode(benchmark::State& st) {
    const auto count = static_cast<std::size_t>(st.range(0));
    // The input is written before the loop, so its cost stays out of the timing. Each iteration
    // then encodes to the same output name.
    const std::string in = WriteSampleFile(count);
    const std::string out = FileFolder() + "/out.enc";
    tarvo::voxa::LibraryState state;
    for (auto _ : st)
        if (CallEntry(false, state, in, out) != 0)
            st.SkipWithError("Encoder failed");
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()) *
                         static_cast<std::int64_t>(count));
}

void VoxaFileDecode(benchmark::State& st) {
    const auto count = static_cast<std::size_t>(st.range(0));
    const std::string codes = FileFolder() + "/codes-" + std::to_string(count) + ".enc";
    const std::string out = FileFolder() + "/out.raw";
    tarvo::voxa::LibraryState state;
    // One untimed Encoder call makes the codes file. If it fails, SkipWithError before the loop
    // keeps the loop body from running at all.
    if (CallEntry(false, state, WriteSampleFile(count), codes) != 0)
        st.SkipWithError("Encoder failed");
    for (auto _ : st)
        if (CallEntry(true, state, codes, out) != 0)
            st.SkipWithError("Decoder failed");
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()) *
                         static_cast<std::int64_t>(count));
}

// 0.5 s and 60 s of 8 kHz samples.
BENCHMARK(VoxaFileEncode)->Arg(4000)->Arg(480000)->Unit(benchmark::kMicrosecond);
// The argument arrives as st.range(0), a sample count. 480000 samples are 960000 bytes of input
// and run through the 64000-sample signal seven and a half times.
BENCHMARK(VoxaFileDecode)->Arg(4000)->Arg(480000)->Unit(benchmark::kMicrosecond);

#ifdef TARVO_HAVE_SPANDSP
// G726_PACKING_NONE puts each code in its own byte, so a buffer of kSamples bytes fits both bit
// rates and the memory traffic matches VoxaEncode.
void G726Encode(benchmark::State& st, int bitRate) {
    g726_state_t* g726 = g726_init(nullptr, bitRate, G726_ENCODING_LINEAR, G726_PACKING_NONE);
    std::vector<std::uint8_t> codes(kSamples);
    for (auto _ : st) {
        g726_encode(g726, codes.data(), Samples().data(), static_cast<int>(kSamples));
        benchmark::DoNotOptimize(codes.data());
        benchmark::ClobberMemory();
    }
    g726_free(g726);
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * kSamples));
}

void G726Decode(benchmark::State& st, int bitRate) {
    g726_state_t* encoder = g726_init(nullptr, bitRate, G726_ENCODING_LINEAR, G726_PACKING_NONE);
    std::vector<std::uint8_t> codes(kSamples);
    g726_encode(encoder, codes.data(), Samples().data(), static_cast<int>(kSamples));
    g726_free(encoder);
    // Decoding gets a state of its own, since the one above has already adapted to the signal
    // while encoding.
    g726_state_t* g726 = g726_init(nullptr, bitRate, G726_ENCODING_LINEAR, G726_PACKING_NONE);
    std::vector<std::int16_t> out(kSamples);
    for (auto _ : st) {
        g726_decode(g726, out.data(), codes.data(), static_cast<int>(kSamples));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    g726_free(g726);
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * kSamples));
}

// At 8000 samples a second, 32000 bit/s is 4 bits a sample and 24000 bit/s is 3, which is how the
// rates pair with Voxa100's widths.
BENCHMARK_CAPTURE(G726Encode, 4bit, 32000);
BENCHMARK_CAPTURE(G726Encode, 3bit, 24000);
BENCHMARK_CAPTURE(G726Decode, 4bit, 32000);
BENCHMARK_CAPTURE(G726Decode, 3bit, 24000);
#endif

// Prints the usual table, then Voxa100 / G.726 samples-per-second ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Notes the rate of each run for Finalize, then passes the runs on so the normal table still
    // appears.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it == run.counters.end())
                continue;
            // With repetitions the median stands for the benchmark.
            if (run.run_type == Run::RT_Iteration && !medians_.count(run.run_name.str()))
                rates_[run.run_name.str()] = it->second.value;
            // run_name lacks the "_median" suffix, so the median overwrites the rate stored by the
            // single repetitions. Noting the name in medians_ stops a later single run from
            // replacing it again.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians_.insert(run.run_name.str());
                rates_[run.run_name.str()] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // A ratio is printed when both sides of a pair have a rate, so a filtered run or a build
    // without spandsp prints fewer lines or none. Rates of 200 and 50 M samples/s, for example,
    // give a ratio of 4.00.
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* op : {"Encode", "Decode"})
            for (const char* width : {"4bit", "3bit"}) {
                const std::string voxa = std::string("Voxa") + op + "/" + width;
                const std::string g726 = std::string("G726") + op + "/" + width;
                if (rates_.count(voxa) && rates_.count(g726))
                    std::printf(
                        "%s %s: Voxa100 %.1f M samples/s, G.726 %.1f M samples/s, ratio %.2f\n", op,
                        width, rates_[voxa] / 1e6, rates_[g726] / 1e6, rates_[voxa] / rates_[g726]);
            }
    }

  private:
    std::map<std::string, double> rates_;
    std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already taken the library's own flags out of argv, so whatever is left is a
    // mistyped option and ends the run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
