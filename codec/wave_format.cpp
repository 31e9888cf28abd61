/*
 * Turns the raw bytes of a "fmt " chunk into a WaveFormat, then judges it in two steps, each
 * giving a refusal text or an empty string for acceptance. ParseWaveFormat reports no error
 * itself: bytes that are too few show up later as a zero tag or a zero cbSize, which FormatRefusal
 * turns down. SampleRefusal looks only at channels and widths, so it means something only for a
 * header that FormatRefusal has passed. No state is kept between calls.
 */
#include "codec/wave_format.h"

#include <algorithm>

#include "codec/report_text.h"

namespace tarvo::voxa {

namespace {

// These tags only choose the words of a refusal. A format missing from the list is refused all the
// same, with the general words.
constexpr std::uint16_t kFormatMsAdpcm = 0x0002;
constexpr std::uint16_t kFormatFloat = 0x0003;
constexpr std::uint16_t kFormatALaw = 0x0006;
constexpr std::uint16_t kFormatMuLaw = 0x0007;
constexpr std::uint16_t kFormatImaAdpcm = 0x0011;
constexpr std::uint16_t kFormatGsm610 = 0x0031;
constexpr std::uint16_t kFormatMp3 = 0x0055;

// The sub-format GUIDs of the standard formats are {TTTTTTTT-0000-0010-8000-
// 00AA00389B71} with the format tag in the first field; these are the bytes
// after that field, in the order they lie in the file.
constexpr std::array<std::uint8_t, 12> kSubFormatTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                         0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr const char* kConvertAdvice = "convert the file to 8- or 16-bit PCM";

// Built byte by byte, so the host's byte order and the alignment of p do not matter: FE FF gives
// 0xFFFE. The caller must make sure that the bytes exist.
std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Le32(const std::uint8_t* p) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

bool IsSampleWidth(unsigned bits) {
    return bits == 8 || bits == 16;
}

// The format tag a sub-format GUID stands for, or -1 for a GUID outside the
// standard family.
long SubFormatTag(const std::array<std::uint8_t, 16>& guid) {
    // A format tag has 16 bits, so a larger first field is no tag even when the tail matches. The
    // bytes 01 00 00 00 and the tail give 1, PCM.
    const std::uint32_t first = Le32(guid.data());
    if (first > 0xFFFF ||
        !std::equal(kSubFormatTail.begin(), kSubFormatTail.end(), guid.begin() + 4))
        return -1;
    return static_cast<long>(first);
}

std::string GuidText(const std::array<std::uint8_t, 16>& g) {
    // The first three fields lie little-endian in the file and the last eight bytes in reading
    // order, so PCM would print as {00000001-0000-0010-8000-00AA00389B71}.
    return FormatText("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                      static_cast<unsigned>(Le32(g.data())), Le16(g.data() + 4), Le16(g.data() + 6),
                      g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
}

// What the samples of a format are, in the words a user knows them by.
std::string FormatWords(unsigned tag, unsigned bits) {
    // PCM has no case because FormatRefusal returns before it asks for words. The width counts
    // only for float, and only 32 and 64 are named.
    switch (tag) {
        case kFormatMsAdpcm:
            return "Microsoft ADPCM samples";
        case kFormatFloat:
            return bits == 32 || bits == 64 ? FormatText("%u-bit float samples", bits)
                                            : std::string("float samples");
        case kFormatALaw:
            return "A-law samples";
        case kFormatMuLaw:
            return "µ-law samples";
        case kFormatImaAdpcm:
            return "IMA ADPCM samples";
        case kFormatGsm610:
            return "GSM 6.10 samples";
        case kFormatMp3:
            return "MP3 data";
        default:
            return "samples in a format that is not PCM";
    }
}

}  // namespace

WaveFormat ParseWaveFormat(std::span<const std::uint8_t> fmt) {
    WaveFormat format;
    // The zero tag left here is neither PCM nor extensible, so FormatRefusal refuses it.
    if (fmt.size() < kPlainFmtSize)
        return format;
    format.formatTag = Le16(fmt.data());
    format.channels = Le16(fmt.data() + 2);
    format.bitsPerSample = Le16(fmt.data() + 14);
    // Decided by length alone, whatever the tag. The four bytes at 20 are skipped; the sub-format
    // fills 24 to 39, the last of the 40 bytes.
    if (fmt.size() >= kExtensibleFmtSize) {
        format.extensionSize = Le16(fmt.data() + 16);
        format.validBits = Le16(fmt.data() + 18);
        std::copy_n(fmt.data() + 24, format.subFormat.size(), format.subFormat.begin());
    }
    return format;
}

std::string FormatRefusal(const WaveFormat& format) {
    if (format.formatTag == kFormatPcm)
        return {};
    if (format.formatTag != kFormatExtensible)
        return FormatText("Unsupported format : FormatTag - %d\n\t%s: %s\n", format.formatTag,
                          FormatWords(format.formatTag, format.bitsPerSample).c_str(),
                          kConvertAdvice);
    // Must come before the sub-format is used: a smaller cbSize says the header does not hold that
    // field in full.
    if (format.extensionSize < kExtensionSize)
        return FormatText(
            "Incorrect Wave format :\n\tWAVE_FORMAT_EXTENSIBLE header gives cbSize %u, %u are "
            "needed\n",
            static_cast<unsigned>(format.extensionSize), static_cast<unsigned>(kExtensionSize));
    const long tag = SubFormatTag(format.subFormat);
    if (tag == kFormatPcm)
        return {};
    // Sub-format 3 with 32 bits gives "32-bit float samples (WAVE_FORMAT_EXTENSIBLE, sub-format
    // 3)", while the FormatTag in the first line of the report stays 65534.
    const std::string words =
        tag < 0 ? "samples in an unknown format (WAVE_FORMAT_EXTENSIBLE, sub-format " +
                      GuidText(format.subFormat) + ")"
                : FormatWords(static_cast<unsigned>(tag), format.bitsPerSample) +
                      FormatText(" (WAVE_FORMAT_EXTENSIBLE, sub-format %ld)", tag);
    return FormatText("Unsupported format : FormatTag - %d\n\t%s: %s\n", format.formatTag,
                      words.c_str(), kConvertAdvice);
}

std::string SampleRefusal(const WaveFormat& format) {
    if (format.channels == 0)
        return FormatText(
            "Wave file has too many channels : %d\n\tthe header gives no channels: "
            "the file is damaged\n",
            format.channels);
    if (format.channels > 2)
        return FormatText(
            "Wave file has too many channels : %d\n\tmore than 2 channels: convert the file to "
            "mono or stereo\n",
            format.channels);

    const bool extensible = format.formatTag == kFormatExtensible;
    const unsigned bits = format.bitsPerSample;
    // A plain header leaves validBits at zero, so its container width stands for both and the two
    // can differ only in an extensible header.
    const unsigned valid = extensible ? format.validBits : bits;
    if (IsSampleWidth(bits) && valid == bits)
        return {};
    std::string words;
    if (valid == bits)
        words = FormatText("%u-bit samples", bits);
    else if (valid == 0)
        words = FormatText("%u-bit containers without valid bits (the header is damaged)", bits);
    else
        words = FormatText("%u-bit samples in %u-bit containers", valid, bits);
    // Names the field at fault. 12 valid bits in 16 report ValidBitsPerSample - 12, as the
    // container is fine; 24 valid bits in 32 report BitsPerSample - 32.
    if (IsSampleWidth(bits))
        return FormatText("Unsupported format : ValidBitsPerSample - %u\n\t%s: %s\n", valid,
                          words.c_str(), kConvertAdvice);
    return FormatText("Unsupported format : BitsPerSample - %u\n\t%s: %s\n", bits, words.c_str(),
                      kConvertAdvice);
}

}  // namespace tarvo::voxa
