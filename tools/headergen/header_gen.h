// The header tool's conversion behind the Convert button and `tarvo-cli
// headergen`: an optional Intel HEX to binary conversion, the option's checks,
// then the image (header block and payload). Progress and the reasons a
// conversion stops are report lines handed to a sink; nothing is printed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "formats/download_header.h"

namespace tarvo {

// The five conversion options, by their texts "-C", "-I", "-N", "-S", "-M".
enum class HeaderGenOption {
    kConvertWithOffset,     // -C: HEX input, binary written from byte A on
    kConvertWithoutOffset,  // -I: HEX input, whole binary
    kNoConvert,             // -N: binary input, whole file, code area
    kExternalFlash,         // -S: binary input, whole file, Serial or NAND flash
    kNoConvertWithOffset,   // -M: binary input, written from byte A on
};

const char* OptionText(HeaderGenOption option);
std::optional<HeaderGenOption> OptionFromText(std::string_view text);
// -C and -I take an Intel HEX input.
bool ConvertsHex(HeaderGenOption option);

enum class FlashChoice { kSerial, kNand };

struct HeaderGenRequest {
    std::string inputPath;
    HeaderGenOption option = HeaderGenOption::kConvertWithOffset;
    std::string addressText = "0x1000";
    FlashChoice flash = FlashChoice::kSerial;  // used by -S only
    LinkPort port = kPortUsb;
};

enum class HeaderGenOutcome {
    kDone,       // the image is written
    kStopped,    // a check stopped the conversion; the report says why
    kFileError,  // a file could not be opened, read or written
};

struct HeaderGenResult {
    HeaderGenOutcome outcome = HeaderGenOutcome::kDone;
    // kStopped: the report line that stopped the conversion, without " >> " and
    // its line end. kFileError: "Error opening input file." or "Error opening
    // output file." (or the reading and writing counterparts).
    std::string message;
    // Which file failed and why (the system's error text), when known.
    std::string detail;
};

// Receives each report line with its line end ("\r\n", or "\n" for the
// address limit line).
using ReportSink = std::function<void(const std::string& line)>;

// Runs one conversion. Outputs go beside the input: the .bin (HEX options) and
// the .hdr, each named by replacing the input path's last three characters.
// Both are written through temporary files (pending outputs, which an
// interrupt removes) and appear together only when the image is complete; a
// stopped or failed conversion leaves neither, and existing files of those
// names as they were. An output that is the input (by any path) stops the
// conversion before anything is written.
HeaderGenResult ConvertFirmware(const HeaderGenRequest& request, const ReportSink& report);

// The address text: "0x" (lower-case x) and hexadecimal digits of either
// case, read up to the first other character. Fails without a digit or when
// the value does not fit 32 bits.
std::optional<std::uint32_t> ParseAddressText(std::string_view text);

// The input path with its last three characters replaced by extension ("bin"
// or "hdr"); empty when the file name has fewer than three characters.
std::string DerivedOutputPath(const std::string& inputPath, std::string_view extension);

}  // namespace tarvo
