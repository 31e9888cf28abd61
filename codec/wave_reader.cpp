/*
 * Reads a wave file strictly forward, from the RIFF mark through the "fmt " chunk to the header of
 * the "data" chunk, and leaves the file at the first sample. The chunk helpers share the file
 * position, so each call has to start where a chunk header or its data begins. The first problem
 * ends the reading, and its report text comes back in an otherwise default WaveHeader. Nothing
 * here closes the file.
 */
#include "codec/wave_reader.h"

#include <cstring>

#include "codec/report_text.h"
#include "codec/wave_format.h"

namespace tarvo::voxa {

namespace {

std::uint32_t Le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// The four identifier characters as text (up to a NUL among them).
std::string Identifier(const unsigned char* p) {
    // The bytes need not end in a NUL, so the length is capped at four.
    return std::string(reinterpret_cast<const char*>(p),
                       strnlen(reinterpret_cast<const char*>(p), 4));
}

struct ChunkHeader {
    unsigned char id[4] = {};
    std::uint32_t size = 0;
};

bool ReadChunkHeader(std::FILE* file, ChunkHeader& chunk) {
    unsigned char bytes[8];
    // Fewer than eight bytes left count as the end of the file, and chunk keeps its old contents.
    if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes)
        return false;
    std::memcpy(chunk.id, bytes, 4);
    chunk.size = Le32(bytes + 4);
    return true;
}

// Moves past `size` bytes of chunk data plus the pad byte of an odd size.
bool SkipChunkData(std::FILE* file, std::uint64_t size) {
    // In 64 bits the largest chunk size, 0xFFFFFFFF, can be padded without wrapping to 0. A seek
    // may succeed past the end of the file; the next header read then fails and ends the walk.
    const std::uint64_t padded = size + (size & 1);
    return std::fseek(file, static_cast<long>(padded), SEEK_CUR) == 0;
}

// Walks chunk headers until one named `id`; false at the end of the file.
bool FindChunk(std::FILE* file, const char* id, ChunkHeader& chunk) {
    // On a match the file stands at the first data byte of the chunk. Chunks passed on the way are
    // not revisited, so a "data" chunk ahead of "fmt " is not found later.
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
    // Zeroed so that a short file still gives a defined identifier in the report; an empty file
    // gives an empty one.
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
    if (chunk.size < kPlainFmtSize)
        return Failed(
            FormatText("Incorrect Wave format :\n\t\"fmt \" chunk holds %u bytes, 16 are needed\n",
                       static_cast<unsigned>(chunk.size)));
    std::uint8_t fmt[kExtensibleFmtSize];
    // Counts the chunk bytes consumed, so the rest can be skipped later. It is 16 or 40, both
    // even, so the rest is odd just when the chunk is: of 17 bytes, 1 remains and the skip moves
    // 2.
    std::size_t fmtRead = kPlainFmtSize;
    if (std::fread(fmt, 1, kPlainFmtSize, file) != kPlainFmtSize)
        return Failed("Incorrect Wave format :\n\tthe file ends inside its \"fmt \" chunk\n");
    // The tag alone decides whether more is read. A plain header in a longer chunk stays at 16
    // bytes, and its extension fields stay zero.
    if (ParseWaveFormat({fmt, kPlainFmtSize}).formatTag == kFormatExtensible) {
        // The extensible header names its sample format in the 24 bytes after
        // the plain ones.
        if (chunk.size < kExtensibleFmtSize)
            return Failed(
                FormatText("Incorrect Wave format :\n\t\"fmt \" chunk holds %u bytes, "
                           "40 are needed for WAVE_FORMAT_EXTENSIBLE\n",
                           static_cast<unsigned>(chunk.size)));
        fmtRead = kExtensibleFmtSize;
        if (std::fread(fmt + kPlainFmtSize, 1, fmtRead - kPlainFmtSize, file) !=
            fmtRead - kPlainFmtSize)
            return Failed("Incorrect Wave format :\n\tthe file ends inside its \"fmt \" chunk\n");
    }

    const WaveFormat format = ParseWaveFormat({fmt, fmtRead});
    if (std::string refusal = FormatRefusal(format); !refusal.empty())
        return Failed(std::move(refusal));
    WaveHeader header;
    header.formatTag = format.formatTag;
    header.channels = format.channels;
    header.bitsPerSample = format.bitsPerSample;

    // Walk on from the end of the "fmt " chunk (its pad byte included).
    if (!SkipChunkData(file, std::uint64_t{chunk.size} - fmtRead) ||
        !FindChunk(file, "data", chunk))
        return Failed("Incorrect Wave format :\n\tthe file ends before its \"data\" chunk\n");
    // chunk now holds the "data" header, no longer the "fmt " one.
    header.dataSize = chunk.size;

    // Checked last, so a file without a "data" chunk is reported as such even if its channels or
    // width would be refused too.
    if (std::string refusal = SampleRefusal(format); !refusal.empty())
        return Failed(std::move(refusal));
    return header;
}

}  // namespace tarvo::voxa
