// Intel HEX firmware files read into the header tool's 128 KiB conversion
// buffer. The parser checks every record (hexadecimal digits, length, checksum)
// and every address before it writes a byte, so a damaged file stops the
// conversion instead of becoming a damaged image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.h"

namespace tarvo {

// The conversion buffer: bytes no record writes stay zero.
inline constexpr std::uint32_t kHexBufferSize = 0x20000;
// The longest line taken as a record: a record of 255 data bytes has
// 1 + 2 × (1 + 2 + 1 + 255 + 1) = 521 characters; trailing characters and
// line ends fit in the rest. Other lines (comments) may be of any length.
inline constexpr std::size_t kMaxHexLineLength = 1024;

// Record types the conversion acts on; every other type is ignored.
inline constexpr std::uint8_t kHexData = 0x00;
inline constexpr std::uint8_t kHexEndOfFile = 0x01;  // noted, then reading goes on
inline constexpr std::uint8_t kHexExtendedSegmentAddress = 0x02;
inline constexpr std::uint8_t kHexExtendedLinearAddress = 0x04;
// The extended linear address value is scaled by 32768 (a shift by 15), the
// unit the device's firmware files are made with.
inline constexpr std::uint32_t kLinearAddressUnit = 0x8000;
inline constexpr std::uint32_t kSegmentAddressUnit = 0x10;

enum class HexFault {
    kAddress,         // outside the conversion buffer
    kNotHexadecimal,  // a character of the record is not a hexadecimal digit
    kShortRecord,     // the line ends before the record's count of data bytes
    kChecksum,        // the record's bytes do not sum to zero
    kLineTooLong,     // a record line longer than kMaxHexLineLength
    kNoAddressValue,  // an extended address record with fewer than two data bytes
};

// The base that record addresses are added to, and the record that set it.
struct HexBase {
    std::uint8_t type = 0;  // kHexExtendedSegmentAddress or kHexExtendedLinearAddress; 0: none yet
    std::size_t line = 0;   // the setting record's line
    std::uint32_t value = 0;    // the record's 16-bit value
    std::uint64_t address = 0;  // the base: value × its unit
};

// The base a linear address value gets in the usual 64 KiB unit, which other
// tools apply.
inline std::uint64_t StandardLinearBase(std::uint32_t value) {
    return std::uint64_t{value} << 16;
}

struct HexError {
    HexFault fault;
    std::size_t line;  // 1-based, counting every line of the file
    // kAddress: the record's absolute address, its data byte count and the
    // base in effect.
    std::uint64_t address = 0;
    std::size_t count = 0;
    HexBase base{};
};

// The extended linear address records with a value of 1 or more: their data
// lands elsewhere than in tools with the usual unit. The first ones are kept
// with their values; a file that repeats such records is summed up.
inline constexpr std::size_t kListedLinearBases = 16;
struct HexLinearBases {
    std::vector<HexBase> listed;  // the first kListedLinearBases, in file order
    std::size_t count = 0;        // all of them
    std::size_t lastLine = 0;     // the line of the last one
};

// Data records that follow the first end-of-file record; they are converted
// like every other record.
struct HexDataAfterEnd {
    std::size_t endLine = 0;  // the end-of-file record's line
    std::size_t count = 0;    // 0: none
    std::size_t firstLine = 0;
    std::size_t lastLine = 0;
};

struct HexImage {
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(kHexBufferSize, 0);
    std::uint32_t end = 0;  // the highest address written plus one; 0 when none was
};

// Feeds a HEX text line by line. A line is a record only when it starts with
// ":" followed by two letters or digits; every other line is skipped.
class IntelHexParser {
  public:
    // Takes one line without its line feed (a carriage return at its end is
    // dropped). tooLong tells that the line was longer than kMaxHexLineLength
    // and was cut there. Returns the fault that stops the conversion, if any;
    // after a fault the parser takes no more lines.
    std::optional<HexError> AddLine(std::string_view line, bool tooLong = false);

    const HexImage& image() const { return image_; }
    // How many record lines were taken.
    std::size_t records() const { return records_; }
    const HexLinearBases& linearBases() const { return linearBases_; }
    const HexDataAfterEnd& dataAfterEnd() const { return dataAfterEnd_; }
    HexImage TakeImage() { return std::move(image_); }

  private:
    std::optional<HexFault> AddRecord(std::string_view line);
    HexError AddressFault(std::uint64_t address, std::size_t count) const;

    HexImage image_;
    HexBase base_;
    std::size_t lineNumber_ = 0;
    std::size_t records_ = 0;
    HexLinearBases linearBases_;
    HexDataAfterEnd dataAfterEnd_;
    std::optional<HexError> addressFault_;  // the details of a kAddress fault
    bool stopped_ = false;
};

// What a whole HEX text gives: the filled buffer, or the fault that stopped it.
struct HexParseResult {
    HexImage image;
    std::optional<HexError> fault;
    std::size_t records = 0;     // record lines read; 0 means the text is no HEX file at all
    HexLinearBases linearBases;  // up to a fault
    HexDataAfterEnd dataAfterEnd;
};

// Parses a whole HEX text held in memory.
HexParseResult ParseIntelHex(std::string_view text);

// Reads and parses a HEX file in pieces; a line is never held beyond
// kMaxHexLineLength characters. Fails with an Error only when the file cannot
// be read.
Expected<HexParseResult> ParseIntelHexFile(int fd, const std::string& path);

// The .bin length for a buffer whose last written byte is end − 1: the next
// multiple of 1024 above end (a whole 1024 more when end already is one).
std::uint32_t HexBinaryLength(std::uint32_t end);

// The buffer cut to HexBinaryLength(end) bytes; past the 128 KiB buffer the
// length is filled with zeros.
std::vector<std::uint8_t> HexBinaryOf(const HexImage& image);

}  // namespace tarvo
