/*
 * Turns Intel HEX text into a memory image and notes the record count, the linear bases and any
 * data after the end record. Text arrives whole or in file pieces; a splitter joins it into lines,
 * and the parser takes them in order, because a base address record governs the records after it.
 * The first fault stops parsing, and the result still carries the image built up to there. The
 * last functions turn an image into a flat binary.
 */
#include "tools/headergen/intel_hex.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

#include "platform/file_io.h"
#include "platform/hex_digit.h"

namespace tarvo {

namespace {

// The cast matters: isalnum is undefined for negative values, which a plain char above 0x7F can
// be.
bool IsLetterOrDigit(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Lines that fail this test are skipped without a fault. ":G0" passes and is then reported as not
// hexadecimal, while ":-1" is skipped.
bool IsRecordLine(std::string_view line) {
    return line.size() >= 3 && line[0] == ':' && IsLetterOrDigit(line[1]) &&
           IsLetterOrDigit(line[2]);
}

// Collects lines from pieces of text, holding at most kMaxHexLineLength
// characters of one line, and hands each finished line to the parser.
class LineSplitter {
  public:
    explicit LineSplitter(IntelHexParser& parser) : parser_(parser) {}

    std::optional<HexError> Feed(std::string_view piece) {
        while (!piece.empty()) {
            std::size_t newline = piece.find('\n');
            // Without a line feed newline is npos, so the whole rest is kept until a later piece
            // or Finish completes the line.
            Keep(piece.substr(0, newline));
            if (newline == std::string_view::npos)
                break;
            if (auto fault = EndLine())
                return fault;
            piece.remove_prefix(newline + 1);
        }
        return std::nullopt;
    }

    // The last line when the text does not end with a line feed.
    std::optional<HexError> Finish() {
        if (current_.empty() && !tooLong_)
            return std::nullopt;
        return EndLine();
    }

  private:
    void Keep(std::string_view part) {
        // current_ never exceeds the limit, so this cannot wrap. A carriage return counts towards
        // the limit too.
        std::size_t room = kMaxHexLineLength - current_.size();
        if (part.size() > room) {
            tooLong_ = true;
            part = part.substr(0, room);
        }
        current_.append(part);
    }

    std::optional<HexError> EndLine() {
        // The parser sees current_ through a view, so it is cleared only after the call.
        auto fault = parser_.AddLine(current_, tooLong_);
        current_.clear();
        tooLong_ = false;
        return fault;
    }

    IntelHexParser& parser_;
    std::string current_;
    bool tooLong_ = false;
};

HexParseResult ResultOf(IntelHexParser& parser, const std::optional<HexError>& fault) {
    HexParseResult result;
    result.fault = fault;
    result.records = parser.records();
    result.linearBases = parser.linearBases();
    result.dataAfterEnd = parser.dataAfterEnd();
    result.image = parser.TakeImage();
    return result;
}

}  // namespace

// Counts every line, record or not, so that reported line numbers match the text. After a fault
// further calls do nothing and return no error, so the caller has to keep the first one.
std::optional<HexError> IntelHexParser::AddLine(std::string_view line, bool tooLong) {
    if (stopped_)
        return std::nullopt;
    ++lineNumber_;
    if (!tooLong && !line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (!IsRecordLine(line))
        return std::nullopt;
    ++records_;
    // Tested after the record check, so an overlong line that is no record is not a fault.
    std::optional<HexFault> fault = tooLong ? HexFault::kLineTooLong : AddRecord(line);
    if (!fault)
        return std::nullopt;
    stopped_ = true;
    if (*fault == HexFault::kAddress && addressFault_)
        return addressFault_;
    return HexError{*fault, lineNumber_};
}

HexError IntelHexParser::AddressFault(std::uint64_t address, std::size_t count) const {
    return HexError{HexFault::kAddress, lineNumber_, address, count, base_};
}

// Above the complexity ceiling: one check per record field in the record's own order.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
std::optional<HexFault> IntelHexParser::AddRecord(std::string_view line) {
    // ":" count(1) address(2) type(1) data(count) checksum(1), two digits a byte.
    const int countHigh = HexDigitValue(line[1]);
    const int countLow = HexDigitValue(line[2]);
    if (countHigh < 0 || countLow < 0)
        return HexFault::kNotHexadecimal;
    const std::size_t count =
        static_cast<std::size_t>(countHigh) * 16 + static_cast<std::size_t>(countLow);
    // The five are count, two address bytes, type and checksum. A count of 16 gives 21 bytes and
    // 43 characters; the largest count, 255, gives 260 bytes, the size of the array below.
    const std::size_t byteCount = count + 5;
    const std::size_t length = 1 + 2 * byteCount;
    // Checks the digits that are present before the length, so a short record with a bad digit is
    // reported as not hexadecimal.
    for (std::size_t i = 1; i < std::min(line.size(), length); ++i) {
        if (HexDigitValue(line[i]) < 0)
            return HexFault::kNotHexadecimal;
    }
    if (line.size() < length)
        return HexFault::kShortRecord;
    // Characters after the checksum are not part of the record and are ignored.

    std::array<std::uint8_t, 260> bytes{};
    unsigned sum = 0;
    for (std::size_t i = 0; i < byteCount; ++i) {
        bytes[i] = static_cast<std::uint8_t>(HexDigitValue(line[1 + 2 * i]) * 16 +
                                             HexDigitValue(line[2 + 2 * i]));
        sum += bytes[i];
    }
    // The checksum brings the sum of all bytes to a multiple of 256: in ":00000001FF", 1 + 255 =
    // 256.
    if ((sum & 0xFF) != 0)
        return HexFault::kChecksum;

    const std::uint32_t address = std::uint32_t{bytes[1]} << 8 | bytes[2];
    const std::uint8_t type = bytes[3];
    const std::uint8_t* data = &bytes[4];
    const std::uint64_t absolute = base_.address + address;
    // Other types store nothing and count as zero bytes, yet their address plus the base must
    // still lie within the buffer.
    const std::size_t dataCount = type == kHexData ? count : 0;
    if (absolute + dataCount > kHexBufferSize) {
        addressFault_ = AddressFault(absolute, dataCount);
        return HexFault::kAddress;
    }

    switch (type) {
        case kHexData:
            std::copy(data, data + count, image_.memory.begin() + static_cast<long>(absolute));
            // end is one past the highest byte stored, whatever the order of the records; an empty
            // data record does not move it.
            if (count > 0)
                image_.end = std::max(image_.end, static_cast<std::uint32_t>(absolute + count));
            // Line numbers start at 1, so 0 means no end record so far. Data after the end record
            // is still stored, and is noted here.
            if (dataAfterEnd_.endLine != 0) {
                if (dataAfterEnd_.count++ == 0)
                    dataAfterEnd_.firstLine = lineNumber_;
                dataAfterEnd_.lastLine = lineNumber_;
            }
            break;
        case kHexEndOfFile:
            if (dataAfterEnd_.endLine == 0)
                dataAfterEnd_.endLine = lineNumber_;
            break;  // reading goes on to the last line
        case kHexExtendedSegmentAddress:
        case kHexExtendedLinearAddress: {
            // With fewer than two data bytes, the value below would take in the checksum.
            if (count < 2)
                return HexFault::kNoAddressValue;
            const std::uint32_t value = std::uint32_t{data[0]} << 8 | data[1];
            const std::uint32_t unit =
                type == kHexExtendedLinearAddress ? kLinearAddressUnit : kSegmentAddressUnit;
            // Replaces the earlier base of either type; bases do not add up.
            base_ = HexBase{type, lineNumber_, value, std::uint64_t{value} * unit};
            if (type == kHexExtendedLinearAddress && value >= 1) {
                // The count goes on after the list is full, so it can exceed the number of listed
                // bases.
                if (linearBases_.count++ < kListedLinearBases)
                    linearBases_.listed.push_back(base_);
                linearBases_.lastLine = lineNumber_;
            }
            break;
        }
        default:
            break;
    }
    return std::nullopt;
}

HexParseResult ParseIntelHex(std::string_view text) {
    IntelHexParser parser;
    LineSplitter lines(parser);
    std::optional<HexError> fault = lines.Feed(text);
    if (!fault)
        fault = lines.Finish();
    return ResultOf(parser, fault);
}

// Reads from the descriptor's current position to its end. A failed read returns an Error, while a
// fault in the text returns a result with fault set.
Expected<HexParseResult> ParseIntelHexFile(int fd, const std::string& path) {
    IntelHexParser parser;
    LineSplitter lines(parser);
    std::array<char, 64 * 1024> piece;
    for (;;) {
        ssize_t n = ::read(fd, piece.data(), piece.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error{"cannot read " + path + ": " + ErrnoText(errno)};
        }
        if (n == 0)
            break;
        if (auto fault = lines.Feed({piece.data(), static_cast<std::size_t>(n)}))
            return ResultOf(parser, fault);
    }
    return ResultOf(parser, lines.Finish());
}

// Goes to the next multiple of 1024 above end: 1000 gives 1024, 1024 gives 2048 and 0 gives 1024.
std::uint32_t HexBinaryLength(std::uint32_t end) {
    return end + 1024 - end % 1024;
}

std::vector<std::uint8_t> HexBinaryOf(const HexImage& image) {
    std::vector<std::uint8_t> binary(HexBinaryLength(image.end), 0);
    // The rounded length can pass the end of memory; the copy then stops there and the remaining
    // bytes stay zero.
    const std::size_t kept = std::min(binary.size(), image.memory.size());
    std::copy_n(image.memory.begin(), kept, binary.begin());
    return binary;
}

}  // namespace tarvo
