/*
 * Reads a wave file's rate, channel count and length and gathers them in one row for the list.
 * ReadWaveRow asks for the rate first, then the stereo test, then the size, and stops at the first
 * refusal. Each step opens the file for itself, so they share no descriptor or read position.
 */
#include "tools/voice/wave_reader.h"

#include <array>
#include <cstring>

#include "platform/file_io.h"
#include "tools/common/path_functions.h"

namespace tarvo {

namespace {

constexpr std::size_t kChunkHeaderSize = 8;
constexpr std::uint64_t kFirstChunkOffset = 12;
// The first chunk's 8-byte header at 12 and a 2-byte format tag come before it.
constexpr std::uint64_t kChannelCountOffset = 22;

std::uint32_t GetLe32(const std::uint8_t* p) {
    // Shifting makes the result independent of the host's byte order: 40 1F 00 00 is 8000.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// Reads exactly buffer.size() bytes at offset; the caller has checked that
// they lie inside the file.
Status ReadAt(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer,
              const std::string& path) {
    auto got = ReadFullyAt(fd, buffer, offset, path);
    if (!got)
        return got.error();
    // The file can shrink after its size was taken; a short read becomes an error instead of
    // leaving stale bytes in buffer.
    if (*got < buffer.size())
        return Error{"cannot read " + path + ": the file ended early"};
    return {};
}

// Opens a wave for reading; anything but a regular file is refused without
// waiting on it, so a pipe or device never blocks the open.
Expected<UniqueFd> OpenWave(const std::string& path) {
    return OpenForReading(path);
}

Error NotAWave(const std::string& path, const std::string& why) {
    return Error{path + " is not a wave file: " + why + " (choose a RIFF/WAVE file)"};
}

}  // namespace

Expected<int> ReadWaveSampleRate(const std::string& path) {
    auto fd = OpenWave(path);
    if (!fd)
        return fd.error();
    auto size = FileSizeOf(fd->get(), path);
    if (!size)
        return size.error();
    // Answered before the RIFF check, which would refuse an empty file.
    if (*size == 0)
        return -1;

    std::array<std::uint8_t, 12> riff{};
    if (*size < riff.size())
        return NotAWave(path, "it does not begin with RIFF .. WAVE");
    if (auto st = ReadAt(fd->get(), 0, riff, path); !st)
        return st.error();
    if (std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
        return NotAWave(path, "it does not begin with RIFF .. WAVE");

    // Walk the chunks from offset 12 to "fmt "; chunks start at even offsets.
    std::uint64_t offset = kFirstChunkOffset;
    std::array<std::uint8_t, kChunkHeaderSize> chunk{};
    // The whole header must fit in the file, as ReadAt requires. Each pass moves on by at least 8
    // bytes, so the walk ends even on chunks of size 0.
    while (offset + kChunkHeaderSize <= *size) {
        if (auto st = ReadAt(fd->get(), offset, chunk, path); !st)
            return st.error();
        if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
            std::array<std::uint8_t, 4> rate{};
            // The rate takes bytes 12 to 15 of the chunk, counted from its header.
            if (offset + 16 > *size)
                return NotAWave(path, "its \"fmt \" chunk is cut off");
            if (auto st = ReadAt(fd->get(), offset + 12, rate, path); !st)
                return st.error();
            return static_cast<int>(GetLe32(rate.data()));
        }
        std::uint64_t chunkSize = GetLe32(chunk.data() + 4);
        // An odd chunk is followed by a pad byte: size 5 moves on by 8 + 5 + 1 = 14.
        offset += kChunkHeaderSize + chunkSize + (chunkSize & 1);
    }
    return NotAWave(path, "it has no \"fmt \" chunk");
}

Expected<bool> IsStereoWaveFile(const std::string& path) {
    auto fd = OpenWave(path);
    if (!fd)
        return fd.error();
    auto size = FileSizeOf(fd->get(), path);
    if (!size)
        return size.error();
    if (*size < kChannelCountOffset + 2)
        return false;
    std::array<std::uint8_t, 2> channels{};
    if (auto st = ReadAt(fd->get(), kChannelCountOffset, channels, path); !st)
        return st.error();
    return (channels[0] | channels[1] << 8) == 2;
}

std::string StereoRefusalText(const std::string& name) {
    return name + " : Stereo File is not supported.\nUse mono wave file.";
}

WaveRow ReadWaveRow(const std::string& path) {
    // The outcome starts as kFileError, so the failure returns below need to set just the message.
    WaveRow row;
    row.info.m_strPath = path;
    row.info.m_strName = GetFileNameOf(path, true);
    auto rate = ReadWaveSampleRate(path);
    if (!rate) {
        row.message = rate.error().message;
        return row;
    }
    // An empty file puts -1 here, passes the stereo test as too short, and is added with size 0.
    row.info.m_nFreq = *rate;
    auto stereo = IsStereoWaveFile(path);
    if (!stereo) {
        row.message = stereo.error().message;
        return row;
    }
    if (*stereo) {
        row.outcome = WaveRow::Outcome::kStereo;
        row.message = StereoRefusalText(GetFileNameOf(path, false));
        return row;
    }
    auto fd = OpenWave(path);
    // A failed open is carried into size, so one check handles both errors.
    auto size = fd ? FileSizeOf(fd->get(), path) : Expected<std::uint64_t>(fd.error());
    if (!size) {
        row.message = size.error().message;
        return row;
    }
    row.size = *size;
    row.outcome = WaveRow::Outcome::kAdded;
    return row;
}

}  // namespace tarvo
