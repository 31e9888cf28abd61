#include "codec/voxa_codec.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "codec/report_text.h"
#include "codec/wave_reader.h"
#include "platform/file_identity.h"
#include "platform/file_io.h"
#include "platform/regular_file.h"

namespace tarvo::voxa {

namespace {

// Files are streamed in blocks of at most this many frames (or code bytes);
// the block size never changes the output.
constexpr std::size_t kBlockSamples = std::size_t{1} << 16;

// A call's working memory, left uninitialised: each block is written before
// it is read, so clearing it would only cost time.
template <typename T>
using Buffer = std::unique_ptr<T[]>;

template <typename T>
Buffer<T> MakeBuffer(std::size_t count) {
    return std::make_unique_for_overwrite<T[]>(count);
}

// The block size for an input of `units` (frames or bytes) of `unitBytes`
// each: the whole input when it is shorter than a block, so a short file
// takes a short buffer. When the length cannot be told, a block is a whole
// one.
std::size_t BlockUnits(std::FILE* in, std::size_t unitBytes, std::uint64_t units) {
    if (auto size = FileSizeOf(fileno(in), {}))
        units = std::min<std::uint64_t>(units, *size / unitBytes);
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(units, 1, kBlockSamples));
}

// What the option switches select.
enum class Mode { kFourBit, kThreeBit, kLinear12 };

constexpr int kLinearBits = 12;
constexpr double kLevelScale = 0.98;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

int CodeBits(Mode mode) {
    switch (mode) {
        case Mode::kFourBit:
            return 4;
        case Mode::kThreeBit:
            return 3;
        case Mode::kLinear12:
            break;
    }
    return kLinearBits;
}

CodeWidth WidthOf(Mode mode) {
    return mode == Mode::kThreeBit ? CodeWidth::kThreeBit : CodeWidth::kFourBit;
}

// Options run from argv[1] while they begin with "-"; the character after
// the "-" picks the mode, and any other character leaves it as it is.
Mode ScanOptions(int argc, char** argv, bool decoder) {
    Mode mode = Mode::kFourBit;
    for (int i = 1; i < argc && argv[i] && argv[i][0] == '-'; ++i) {
        switch (argv[i][1]) {
            case '4':
                mode = Mode::kFourBit;
                if (decoder) {
                    std::fputs("4-bit decoding...", stdout);
                    std::fflush(stdout);
                }
                break;
            case '3':
                mode = Mode::kThreeBit;
                if (decoder) {
                    std::fputs("3-bit decoding...", stdout);
                    std::fflush(stdout);
                }
                break;
            case '2':
                if (!decoder)
                    mode = Mode::kLinear12;
                break;
            default:
                break;
        }
    }
    return mode;
}

bool HasPaths(int argc, char** argv) {
    return argc >= 4 && argv && argv[2] && argv[3];
}

// A wave file is told by a lower-case "wav" ending, nothing else.
bool IsWavePath(const char* path) {
    const std::size_t length = std::strlen(path);
    return length >= 3 && std::strcmp(path + length - 3, "wav") == 0;
}

std::string NotFoundText(const char* inputPath) {
    return FormatText("%s file not found to read.\n", inputPath);
}

// Opens the input of a call, or says why not. Only a regular file is read: a
// named pipe would block the open until a writer comes, and a device such as
// /dev/zero never ends. The path is looked at before it is opened, then opened
// without blocking and looked at again in case it was replaced in between.
bool OpenInput(const char* inputPath, File& file, std::string& failure) {
    if (auto regular = RefuseNonRegularPath(inputPath); !regular) {
        failure = regular.error().message + ".\n";
        return false;
    }
    auto fd = OpenForReading(inputPath);
    if (!fd) {
        // Replaced by something that is no file since the look, or not there.
        auto regular = RefuseNonRegularPath(inputPath);
        failure = regular ? NotFoundText(inputPath) : regular.error().message + ".\n";
        return false;
    }
    std::FILE* stream = ::fdopen(fd->get(), "rb");
    if (!stream) {
        failure = FormatText("%s file cannot be read.\n", inputPath);
        return false;
    }
    fd->release();  // the stream owns it now
    file.reset(stream);
    return true;
}

// Opens both files of a call, or says why not. The output is created only
// once the input has been accepted, and never when it is the input itself.
bool OpenOutput(const char* input, const char* output, File& file, std::string& failure) {
    if (IsSameFile(input, output)) {
        failure = FormatText("%s is the input file too; choose another output file.\n", output);
        return false;
    }
    file.reset(OpenStream(output, "wb"));
    if (!file) {
        failure = FormatText("%s file cannot be created to write.\n", output);
        return false;
    }
    return true;
}

bool WriteAll(std::FILE* file, const std::uint8_t* bytes, std::size_t count) {
    return count == 0 || std::fwrite(bytes, 1, count, file) == count;
}

// Closes the output, reporting a failed final flush.
bool CloseOutput(File& file, const char* path, std::string& failure) {
    if (std::fclose(file.release()) != 0) {
        failure = FormatText("%s file cannot be written.\n", path);
        return false;
    }
    return true;
}

std::int16_t ScaleLevel(std::int32_t sample) {
    return static_cast<std::int16_t>(static_cast<std::int32_t>(sample * kLevelScale));
}

// How samples lie in the input: their width and the channels of a frame.
struct SampleLayout {
    int bitsPerSample = 16;
    int channels = 1;
    std::size_t FrameBytes() const {
        return static_cast<std::size_t>(bitsPerSample / 8) * static_cast<std::size_t>(channels);
    }
};

// Turns one block of raw frames into 16-bit samples at the coder's level:
// the first channel of each frame, times 0.98 truncated toward zero.
void ScaleFrames(const std::uint8_t* raw, std::size_t frames, const SampleLayout& layout,
                 std::int16_t* scaled) {
    const std::size_t step = layout.FrameBytes();
    if (layout.bitsPerSample == 16 && layout.channels == 1) {
        // The common case, in a loop the compiler can vectorise.
        for (std::size_t i = 0; i < frames; ++i)
            scaled[i] = ScaleLevel(static_cast<std::int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8)));
    } else if (layout.bitsPerSample == 16) {
        for (std::size_t i = 0; i < frames; ++i) {
            const std::uint8_t* p = raw + i * step;
            scaled[i] = ScaleLevel(static_cast<std::int16_t>(p[0] | (p[1] << 8)));
        }
    } else {
        // 8-bit samples are unsigned around 128; the scaled value is then
        // raised to 16 bits.
        for (std::size_t i = 0; i < frames; ++i)
            scaled[i] = static_cast<std::int16_t>(ScaleLevel(raw[i * step] - 128) * 256);
    }
}

void LinearCodes(const std::int16_t* scaled, std::size_t count, std::uint16_t* codes) {
    for (std::size_t i = 0; i < count; ++i)
        codes[i] = static_cast<std::uint16_t>((scaled[i] >> 4) & 0xFFF);
}

class Encoding {
  public:
    // Buffers for blocks of `block` frames, and only those the mode uses.
    Encoding(LibraryState& state, Mode mode, SampleLayout layout, std::size_t block)
        : state_(state),
          mode_(mode),
          bits_(CodeBits(mode)),
          layout_(layout),
          block_(block),
          raw_(MakeBuffer<std::uint8_t>(block * layout.FrameBytes())),
          scaled_(MakeBuffer<std::int16_t>(block)),
          // PackCodes needs count × bits / 8 + 4 bytes; the zero codes that
          // finish the last byte need at most 2.
          packed_(MakeBuffer<std::uint8_t>((block * static_cast<std::size_t>(bits_) + 7) / 8 + 4)) {
        if (mode == Mode::kLinear12)
            linear_ = MakeBuffer<std::uint16_t>(block);
        else
            codes_ = MakeBuffer<std::uint8_t>(block);
    }

    // Encodes frames from in until its end or until `frames` are done.
    bool Run(std::FILE* in, std::uint64_t frames, std::FILE* out) {
        const std::size_t frameBytes = layout_.FrameBytes();
        while (frames > 0) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(block_, frames));
            const std::size_t got = std::fread(raw_.get(), frameBytes, want, in);
            if (got == 0)
                break;
            frames -= got;
            ScaleFrames(raw_.get(), got, layout_, scaled_.get());
            if (!WriteAll(out, packed_.get(), Pack(got)))
                return false;
        }
        // Zero codes up to a whole byte; nothing at all when no code was written.
        std::size_t tail = 0;
        while (state_.writer.count > 0)
            tail += static_cast<std::size_t>(state_.writer.Put(0, bits_, packed_.get() + tail));
        return WriteAll(out, packed_.get(), tail);
    }

  private:
    std::size_t Pack(std::size_t count) {
        if (mode_ == Mode::kLinear12) {
            LinearCodes(scaled_.get(), count, linear_.get());
            return PackCodes(state_.writer, linear_.get(), count, bits_, packed_.get());
        }
        EncodeSamples(state_.adpcm, scaled_.get(), count, WidthOf(mode_), codes_.get());
        return PackCodes(state_.writer, codes_.get(), count, bits_, packed_.get());
    }

    LibraryState& state_;
    Mode mode_;
    int bits_;
    SampleLayout layout_;
    std::size_t block_;
    Buffer<std::uint8_t> raw_;
    Buffer<std::int16_t> scaled_;
    Buffer<std::uint8_t> packed_;
    Buffer<std::uint8_t> codes_;
    Buffer<std::uint16_t> linear_;
};

// Samples as 16-bit little-endian bytes, in place (nothing to do on a
// little-endian machine).
void ToLittleEndian([[maybe_unused]] std::int16_t* samples, [[maybe_unused]] std::size_t count) {
    if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t i = 0; i < count; ++i) {
            const auto s = static_cast<std::uint16_t>(samples[i]);
            samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>((s >> 8) | (s << 8)));
        }
    }
}

}  // namespace

int RunEncoder(LibraryState& state, int argc, char** argv, std::string& failure) {
    if (!HasPaths(argc, argv)) {
        failure = "Encoder needs its arguments: [-4|-3|-2] input output\n";
        return -1;
    }
    const char* inputPath = argv[2];
    const char* outputPath = argv[3];
    File in;
    if (!OpenInput(inputPath, in, failure))
        return -1;

    SampleLayout layout;
    std::uint64_t frames = std::numeric_limits<std::uint64_t>::max();
    if (IsWavePath(inputPath)) {
        WaveHeader header = ReadWaveHeader(in.get());
        if (!header.failure.empty()) {
            failure = header.failure;
            return -1;
        }
        layout.channels = header.channels;
        // The reader passes only 8- and 16-bit samples.
        layout.bitsPerSample = header.bitsPerSample;
        frames = header.dataSize / layout.FrameBytes();
    }

    File out;
    if (!OpenOutput(inputPath, outputPath, out, failure))
        return -1;
    const Mode mode = ScanOptions(argc, argv, /*decoder=*/false);

    Encoding encoding(state, mode, layout, BlockUnits(in.get(), layout.FrameBytes(), frames));
    const bool written = encoding.Run(in.get(), frames, out.get());
    if (std::ferror(in.get())) {
        state.writer = BitWriter{};
        failure = FormatText("%s file cannot be read.\n", inputPath);
        return -1;
    }
    if (!written) {
        state.writer = BitWriter{};
        failure = FormatText("%s file cannot be written.\n", outputPath);
        return -1;
    }
    return CloseOutput(out, outputPath, failure) ? 0 : -1;
}

int RunDecoder(LibraryState& state, int argc, char** argv, std::string& failure) {
    if (!HasPaths(argc, argv)) {
        failure = "Decoder needs its arguments: [-4|-3] input output\n";
        return -1;
    }
    const char* inputPath = argv[2];
    const char* outputPath = argv[3];
    File in;
    if (!OpenInput(inputPath, in, failure))
        return -1;
    File out;
    if (!OpenOutput(inputPath, outputPath, out, failure))
        return -1;
    const Mode mode = ScanOptions(argc, argv, /*decoder=*/true);
    const int bits = CodeBits(mode);
    const CodeWidth width = WidthOf(mode);

    const std::size_t block = BlockUnits(in.get(), 1, kBlockSamples);
    Buffer<std::uint8_t> bytes = MakeBuffer<std::uint8_t>(block);
    // Fewer than `bits` bits are carried into a block, so it gives at most
    // (8 × block + bits − 1) / bits codes.
    const std::size_t maxCodes =
        (8 * block + static_cast<std::size_t>(bits) - 1) / static_cast<std::size_t>(bits);
    Buffer<std::uint8_t> codes = MakeBuffer<std::uint8_t>(maxCodes);
    Buffer<std::int16_t> samples = MakeBuffer<std::int16_t>(maxCodes);
    BitReader& reader = state.reader;
    for (;;) {
        std::size_t count = 0;
        while (reader.Has(bits))
            codes[count++] = static_cast<std::uint8_t>(reader.Take(bits));
        const std::size_t got = std::fread(bytes.get(), 1, block, in.get());
        for (std::size_t i = 0; i < got; ++i) {
            reader.Add(bytes[i]);
            while (reader.Has(bits))
                codes[count++] = static_cast<std::uint8_t>(reader.Take(bits));
        }
        DecodeCodes(state.adpcm, codes.get(), count, width, samples.get());
        ToLittleEndian(samples.get(), count);
        if (!WriteAll(out.get(), reinterpret_cast<const std::uint8_t*>(samples.get()), count * 2)) {
            failure = FormatText("%s file cannot be written.\n", outputPath);
            return -1;
        }
        if (got < block)
            break;
    }
    if (std::ferror(in.get())) {
        failure = FormatText("%s file cannot be read.\n", inputPath);
        return -1;
    }
    return CloseOutput(out, outputPath, failure) ? 0 : -1;
}

}  // namespace tarvo::voxa
