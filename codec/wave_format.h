// What a wave's "fmt " chunk says about its samples, and whether the encoder
// takes them. Two headers carry PCM samples: the plain one (format tag 1) and
// WAVE_FORMAT_EXTENSIBLE (tag 0xFFFE) whose sub-format is PCM, with 8- or
// 16-bit containers that are filled by their samples. Both give the same
// samples. Every other header is refused with the report text and words that
// tell the user what the file holds and what to do.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tarvo::voxa {

inline constexpr std::uint16_t kFormatPcm = 1;
inline constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// The bytes of the "fmt " chunk read for each header.
inline constexpr std::size_t kPlainFmtSize = 16;
inline constexpr std::size_t kExtensibleFmtSize = 40;
// cbSize of an extensible header: the 22 bytes after the plain 18.
inline constexpr std::uint16_t kExtensionSize = 22;

struct WaveFormat {
    std::uint16_t formatTag = 0;  // as the chunk gives it (0xFFFE for extensible)
    std::uint16_t channels = 0;
    std::uint16_t bitsPerSample = 0;  // the container width
    // The extensible header's fields (zero for a plain header).
    std::uint16_t extensionSize = 0;  // cbSize
    std::uint16_t validBits = 0;
    std::array<std::uint8_t, 16> subFormat{};
};

// Reads the fields from the first 16 bytes of the "fmt " chunk, and from the
// first 40 when fmt holds them (an extensible header).
WaveFormat ParseWaveFormat(std::span<const std::uint8_t> fmt);

// The report text when the header's format is not PCM, or is an extensible
// header that is cut short or whose sub-format is not PCM; empty otherwise.
std::string FormatRefusal(const WaveFormat& format);

// For a PCM header: the report text when the channels or the sample width
// are more than the encoder takes; empty when it takes them.
std::string SampleRefusal(const WaveFormat& format);

}  // namespace tarvo::voxa
