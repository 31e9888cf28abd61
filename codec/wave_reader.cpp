#include "codec/wave_reader.h"

#include <cstring>

#include "codec/report_text.h"

namespace tarvo::voxa {

namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint32_t kFmtSize = 16;

std::uint16_t Le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// The four identifier characters as text (up to a NUL among them).
std::string Identifier(const unsigned char* p) {
    return std::string(reinterpret_cast<const char*>(p),
                       strnlen(reinterpret_cast<const char*>(p), 4));
}

struct ChunkHeader {
    unsigned char id[4] = {};
    std::uint32_t size = 0;
};

bool ReadChunkHeader(std::FILE* file, ChunkHeader& chunk) {
    unsigned char bytes[8];
    if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes)
        return false;
    std::memcpy(chunk.id, bytes, 4);
    chunk.size = Le32(bytes + 4);
    return true;
}

// Moves past `size` bytes of chunk data plus the pad byte of an odd size.
bool SkipChunkData(std::FILE* file, std::uint64_t size) {
    const std::uint64_t padded = size + (size & 1);
    return std::fseek(file, static_cast<long>(padded), SEEK_CUR) == 0;
}

// Walks chunk headers until one named `id`; false at the end of the file.
bool FindChunk(std::FILE* file, const char* id, ChunkHeader& chunk) {
    while (ReadChunkHeader(file, chunk)) {
        if (std::memcmp(chunk.id, id, 4) == 0)
            return true;
        if (!SkipChunkData(file, chunk.size))
            return false;
    }
    return false;
}

WaveHeader Failed(std::string text) {
    WaveHeader header;
    header.failure = std::move(text);
    return header;
}

}  // namespace

WaveHeader ReadWaveHeader(std::FILE* file) {
    unsigned char riff[12] = {};
    const std::size_t got = std::fread(riff, 1, sizeof riff, file);
    if (got < 4 || std::memcmp(riff, "RIFF", 4) != 0)
        return Failed(
            FormatText("Incorrect Wave format :\n\tRIFF ID : %s\n", Identifier(riff).c_str()));
    if (got < 12 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return Failed(
            FormatText("Incorrect Wave format :\n\tgroupID : %s\n", Identifier(riff + 8).c_str()));

    ChunkHeader chunk;
    if (!FindChunk(file, "fmt ", chunk))
        return Failed("Incorrect Wave format :\n\tthe file ends before its \"fmt \" chunk\n");
    unsigned char fmt[kFmtSize];
    if (chunk.size < kFmtSize)
        return Failed(
            FormatText("Incorrect Wave format :\n\t\"fmt \" chunk holds %u bytes, 16 are needed\n",
                       static_cast<unsigned>(chunk.size)));
    if (std::fread(fmt, 1, sizeof fmt, file) != sizeof fmt)
        return Failed("Incorrect Wave format :\n\tthe file ends inside its \"fmt \" chunk\n");

    WaveHeader header;
    header.formatTag = Le16(fmt);
    header.channels = Le16(fmt + 2);
    header.bitsPerSample = Le16(fmt + 14);
    if (header.formatTag != kFormatPcm)
        return Failed(FormatText("Unsupported format : FormatTag - %d\n", header.formatTag));

    // Walk on from the end of the "fmt " chunk (its pad byte included).
    if (!SkipChunkData(file, std::uint64_t{chunk.size} - kFmtSize) ||
        !FindChunk(file, "data", chunk))
        return Failed("Incorrect Wave format :\n\tthe file ends before its \"data\" chunk\n");
    header.dataSize = chunk.size;

    if (header.channels != 1 && header.channels != 2)
        return Failed(FormatText("Wave file has too many channels : %d\n", header.channels));
    return header;
}

}  // namespace tarvo::voxa
