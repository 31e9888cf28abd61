/*
 * Turns a firmware file, Intel HEX or binary, into a download image of header block and payload.
 * ConvertFirmware makes one Conversion per call, whose Run checks the request, lets
 * ConvertHexToBin make a binary from HEX input, and hands the file to read to WriteImage. The
 * binary waits in bin_ as a finished temporary file until WriteImage puts it and the image in
 * place in one commit. A failed step returns its result at once, and the callers pass it up
 * unchanged.
 */
#include "tools/headergen/header_gen.h"

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/file_identity.h"
#include "platform/file_io.h"
#include "tools/headergen/header_writer.h"
#include "tools/headergen/intel_hex.h"
#include "tools/headergen/report_lines.h"

namespace tarvo {

namespace {

// A code area image must end at or below 64 KiB.
constexpr std::uint64_t kCodeAreaEnd = 0x10000;
// Checked as a remainder: 0x1000 is 8 times 512 and passes, 0x1100 leaves 256 and stops the
// conversion.
constexpr std::uint32_t kTargetAlignment = 512;

struct OptionName {
    HeaderGenOption option;
    const char* text;
};
// Read in both directions, by OptionText and OptionFromText, so an option missing here has neither
// a text nor a way to be chosen by text.
constexpr std::array<OptionName, 5> kOptionNames = {{
    {HeaderGenOption::kConvertWithOffset, "-C"},
    {HeaderGenOption::kConvertWithoutOffset, "-I"},
    {HeaderGenOption::kNoConvert, "-N"},
    {HeaderGenOption::kExternalFlash, "-S"},
    {HeaderGenOption::kNoConvertWithOffset, "-M"},
}};

// A report line without " >> " and its line end, for the result's message.
std::string Bare(std::string line) {
    // Takes off "\r\n" as well as the lone "\n" of the address limit line.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.starts_with(" >> "))
        line.erase(0, 4);
    return line;
}

// Collects the conversion's report and its outcome.
class Conversion {
  public:
    // Both arguments are kept as references, so they must outlive the object.
    Conversion(const HeaderGenRequest& request, const ReportSink& report)
        : request_(request), report_(report) {}

    HeaderGenResult Run();

  private:
    void Report(const std::string& line) {
        // Calling an empty std::function throws, so a caller without a sink gets the result only.
        if (report_)
            report_(line);
    }
    // Appends the line that stops the conversion, and a detail line if any.
    HeaderGenResult Stop(const std::string& line, const std::string& detail = {}) {
        // The sink gets the line with its prefix and line end, then the detail as a line of its
        // own; the result carries the bare text.
        Report(line);
        if (!detail.empty())
            Report(" >> " + detail + "\r\n");
        return {HeaderGenOutcome::kStopped, Bare(line), detail};
    }
    // Unlike Stop, this sends nothing to the sink: a file error reaches the caller only through
    // the result.
    static HeaderGenResult FileError(const char* message, const Error& error) {
        return {HeaderGenOutcome::kFileError, message, error.message};
    }

    // Intel HEX to .bin; a result other than kDone stops the conversion.
    HeaderGenResult ConvertHexToBin(const std::string& binPath);
    HeaderGenResult ReportHexFault(const HexError& fault);
    HeaderGenResult WriteImage(int inputFd, const std::string& hdrPath, std::uint32_t address);
    std::string CodeAreaExcessText(std::uint64_t address, std::uint64_t length) const;

    const HeaderGenRequest& request_;
    const ReportSink& report_;
    // The file the payload comes from, as the report names it.
    std::string inputPath_;
    // The converted binary of a HEX input: complete but not yet in place. It
    // is put in place together with the image, so a conversion that stops
    // after the HEX conversion leaves neither.
    std::optional<AtomicFileWriter> bin_;
    // Where the HEX input's data ends (the highest address written plus one).
    std::optional<std::uint32_t> hexEnd_;
};

// Checks that need no file contents come first, so a bad request ends before an output is created.
HeaderGenResult Conversion::Run() {
    const std::string& input = request_.inputPath;
    if (input.empty())
        return Stop(" >> Cannot open file!\r\n");
    const std::string binPath = DerivedOutputPath(input, "bin");
    const std::string hdrPath = DerivedOutputPath(input, "hdr");
    // Testing hdrPath covers binPath too, since both are empty under the same condition, a file
    // name below three characters.
    if (hdrPath.empty())
        return Stop(" >> Cannot open file!\r\n",
                    input + ": the file name is too short to name the outputs after it");

    Report(" >> Checking Parameters :\r\n");
    Report(FormatReport(" >> Convert flag\t\t\t[%s]\r\n", OptionText(request_.option)));
    Report(FormatReport(" >> Input Intel Hex/Bin File\t\t[%s]\r\n", input.c_str()));
    Report(FormatReport(" >> Output Bin File with Header\t[%s]\r\n", hdrPath.c_str()));
    Report(FormatReport(" >> Target/Offset Address\t\t[%s]\r\n", request_.addressText.c_str()));

    // Parsed for every option, so a malformed address also stops -N and -S, which skip the
    // alignment and code area checks.
    const std::optional<std::uint32_t> address = ParseAddressText(request_.addressText);
    if (!address)
        return Stop(" >> Enter the Hexdecimal String As Parameter....\r\n");

    // Outputs are told apart from the input by the file, not by the name: a
    // link named like an output leads to the input as well.
    const bool hex = ConvertsHex(request_.option);
    // The .bin name matters only for HEX input; with the other options no .bin is written, and an
    // input that is itself named .bin is fine.
    if (IsSameFile(hdrPath, input) || (hex && IsSameFile(binPath, input)))
        return Stop(" >> Output file would replace the input file ..Exit.\r\n",
                    input + ": rename the input so that its outputs get names of their own");
    // One file cannot hold both the binary and the image.
    if (hex && IsSameFile(binPath, hdrPath))
        return Stop(" >> Output file would replace the input file ..Exit.\r\n",
                    binPath + " and " + hdrPath + " are one file; remove the link between them");

    // A folder under an output's name would be found only when the outputs
    // are put in place, after the work.
    for (const std::string& output : {hdrPath, hex ? binPath : std::string()}) {
        // The error_code overload does not throw; a path that cannot be examined counts as no
        // folder here, and the failure is left to the opening of the output.
        std::error_code ignored;
        if (!output.empty() && std::filesystem::is_directory(output, ignored))
            return FileError("Error opening output file.",
                             Error{output + " is a folder; rename or remove it"});
    }

    inputPath_ = input;
    if (hex) {
        HeaderGenResult converted = ConvertHexToBin(binPath);
        if (converted.outcome != HeaderGenOutcome::kDone)
            return converted;
        // From here on messages name the .bin by its final path, although its bytes are still in
        // the temporary file.
        inputPath_ = binPath;
    }

    // The converted binary is read back from its temporary file.
    auto inputFd = OpenForReading(bin_ ? bin_->tempPath() : inputPath_);
    if (!inputFd)
        return FileError("Error opening input file.", inputFd.error());
    // The descriptor stays owned by inputFd here; WriteImage only borrows it.
    return WriteImage(inputFd->get(), hdrPath, *address);
}

// Works out which part of the input is the payload, checks it against the option's limits, writes
// header and payload to a pending file and commits all outputs.
HeaderGenResult Conversion::WriteImage(int inputFd, const std::string& hdrPath,
                                       std::uint32_t address) {
    auto inputSize = FileSizeOf(inputFd, inputPath_);
    if (!inputSize)
        return FileError("Error opening input file.", inputSize.error());
    auto output = AtomicFileWriter::Create(hdrPath);
    if (!output)
        return FileError("Error opening output file.", output.error());

    std::uint8_t flash = kFlashEFlash;
    // Number of bytes at the start of the input that are left out of the payload.
    std::uint64_t skip = 0;
    switch (request_.option) {
        case HeaderGenOption::kNoConvert:
            break;
        case HeaderGenOption::kExternalFlash:
            flash = request_.flash == FlashChoice::kNand ? kFlashNand : kFlashSerial;
            break;
        case HeaderGenOption::kConvertWithOffset:
        case HeaderGenOption::kConvertWithoutOffset:
        case HeaderGenOption::kNoConvertWithOffset:
            // With address 0x1000 and a 0x2400 byte input, -C and -M skip 0x1000 bytes, leaving
            // 0x1400 that end at 0x2400; -I keeps all 0x2400, which end at 0x3400.
            skip = request_.option == HeaderGenOption::kConvertWithoutOffset ? 0 : address;
            if (address % kTargetAlignment != 0)
                return Stop(" >> Download_Target_Address Check Error ..Exit.\r\n");
            // Must come before the subtractions below, which are unsigned and would wrap to a huge
            // length. An input of exactly skip bytes passes with length 0.
            if (*inputSize < skip)
                return Stop(" >> Input file size check error ..Exit.\r\n");
            // The sum is made in 64 bits and cannot wrap for a high 32-bit address. An image
            // ending exactly at 0x10000 is accepted.
            if (address + (*inputSize - skip) > kCodeAreaEnd)
                return Stop("Max_Address_Chips Error ..Exit.\n",
                            CodeAreaExcessText(address, *inputSize - skip));
            break;
    }
    const std::uint64_t length = *inputSize - skip;
    // For -N and -S this is the only size limit.
    if (length > kMaxHeaderToolPayload)
        return Stop(" >> Input file size check error ..Exit.\r\n",
                    inputPath_ + " is too large for a download image");
    // The payload is read from the descriptor's current position, so it has to stand at the first
    // byte to keep.
    if (::lseek(inputFd, static_cast<off_t>(skip), SEEK_SET) < 0)
        return FileError("Error reading input file.",
                         Error{"cannot read " + inputPath_ + ": " + ErrnoText(errno)});
    // One call both reads and writes, so the start of the error text decides which side is named.
    // Rewording "cannot write" in the writer's errors would turn write failures into read failures
    // here.
    if (auto st = WriteHeaderAndPayload(inputFd, inputPath_, *output, length, address, flash,
                                        request_.port);
        !st)
        return FileError(st.error().message.starts_with("cannot write")
                             ? "Error writing output file."
                             : "Error reading input file.",
                         st.error());
    // The pointers refer to the local output and to bin_, which both live past the commit. The
    // .bin goes ahead of the image.
    std::vector<AtomicFileWriter*> outputs = {&*output};
    if (bin_)
        outputs.insert(outputs.begin(), &*bin_);
    if (auto st = AtomicFileWriter::CommitAll(outputs); !st)
        return FileError("Error writing output file.", st.error());
    // Sent only after the commit, so this line means that the outputs are in place.
    Report(" >> All Process is Done !!!!\r\n");
    return {};
}

// The numbers behind "Max_Address_Chips Error"; when only the whole 1 KiB that
// the .bin length rule adds to HEX data ending on a 1 KiB boundary made the
// image too long, that too.
std::string Conversion::CodeAreaExcessText(std::uint64_t address, std::uint64_t length) const {
    const std::uint64_t end = address + length;
    std::string text = FormatReport(
        "image end 0x%llX (address 0x%llX + length 0x%llX) is above the limit 0x%llX",
        static_cast<unsigned long long>(end), static_cast<unsigned long long>(address),
        static_cast<unsigned long long>(length), static_cast<unsigned long long>(kCodeAreaEnd));
    // Example: HEX data ending at 0x10000 gives a binary of 0x10400 bytes. With -C at 0x1000 the
    // length is 0xF400 and the end 0x10400, exactly 1024 above the limit, so the note is added.
    // hexEnd_ is empty for binary input, which never gets the note.
    if (hexEnd_ && *hexEnd_ % 1024 == 0 && end <= kCodeAreaEnd + 1024)
        text += FormatReport(
            "; the HEX data ends at 0x%X, on a 1 KiB boundary, so the binary gets a whole 1 KiB "
            "more (0x%X bytes)",
            *hexEnd_, HexBinaryLength(*hexEnd_));
    return text;
}

// Parses the HEX input and leaves the finished binary in bin_. Failures here, file errors
// included, go through Stop, so they appear in the report and give kStopped rather than
// kFileError.
HeaderGenResult Conversion::ConvertHexToBin(const std::string& binPath) {
    const std::string& input = request_.inputPath;
    auto inputFd = OpenForReading(input);
    if (!inputFd)
        return Stop(" >> Cannot open input(1) file.\r\n", inputFd.error().message);
    // Only success matters; the size itself is not used.
    if (auto size = FileSizeOf(inputFd->get(), input); !size)
        return Stop(" >> Cannot open input(1) file.\r\n", size.error().message);
    // Created before parsing, so an output that cannot be created is noticed before the whole
    // input is read.
    auto binFile = AtomicFileWriter::Create(binPath);
    if (!binFile)
        return Stop(" >> Cannot open output file.\r\n", binFile.error().message);

    auto parsed = ParseIntelHexFile(inputFd->get(), input);
    if (!parsed)
        return Stop(" >> Cannot open input(1) file.\r\n", parsed.error().message);
    // Records taken as they are but read differently by other tools.
    for (const std::string& line : LinearBasesReportLines(parsed->linearBases))
        Report(line);
    if (const std::string line = DataAfterEndReportLine(parsed->dataAfterEnd); !line.empty())
        Report(line);
    // Comes after the lines above, so those remarks are reported even when a faulty record then
    // stops the conversion.
    if (parsed->fault)
        return ReportHexFault(*parsed->fault);
    // A file without a single record (a binary, say) would become an image of
    // zeros; a HEX file with only its end record still gives its 1024 zeros.
    if (parsed->records == 0)
        return Stop(" >> No Intel HEX record in the input file ..Exit.\r\n",
                    input +
                        " has no line starting with \":\" and a record; is it a binary file? "
                        "Use -N, -S or -M for binary files");

    const std::vector<std::uint8_t> binary = HexBinaryOf(parsed->image);
    if (auto st = binFile->Write(binary); !st)
        return Stop(" >> Cannot open output file.\r\n", st.error().message);
    // Has to be done before Run opens the temporary file by its path to read the binary back.
    if (auto st = binFile->Finish(); !st)
        return Stop(" >> Cannot open output file.\r\n", st.error().message);
    // Moved into the member so that the pending file outlives this function and can be committed
    // with the image.
    bin_.emplace(std::move(*binFile));
    hexEnd_ = parsed->image.end;
    Report(
        FormatReport(" >> Temp Bin Hex File\t\t[%s][0x%zx]\r\n", binPath.c_str(), binary.size()));
    // The default result is kDone, which tells Run to go on.
    return {};
}

// Turns a parser fault into a stop. The detail names the file and line, which matters most for
// address faults, whose report line has no line number.
HeaderGenResult Conversion::ReportHexFault(const HexError& fault) {
    const std::string where = request_.inputPath + " line " + std::to_string(fault.line);
    switch (fault.fault) {
        case HexFault::kAddress:
            return Stop(" >> Address Check Error!\r\n", where + ": " + AddressFaultText(fault));
        case HexFault::kNotHexadecimal:
            return Stop(FormatReport(" >> Hex Record Error at line %zu ..Exit.\r\n", fault.line),
                        where + ": a character of the record is not a hexadecimal digit");
        case HexFault::kShortRecord:
            return Stop(FormatReport(" >> Hex Record Error at line %zu ..Exit.\r\n", fault.line),
                        where + ": the record is shorter than its byte count");
        case HexFault::kChecksum:
            return Stop(FormatReport(" >> Hex Checksum Error at line %zu ..Exit.\r\n", fault.line),
                        where + ": the record's checksum does not match; the file is damaged");
        case HexFault::kLineTooLong:
            return Stop(FormatReport(" >> Hex Record Error at line %zu ..Exit.\r\n", fault.line),
                        where + ": the record line is longer than " +
                            std::to_string(kMaxHexLineLength) + " characters");
        case HexFault::kNoAddressValue:
            return Stop(FormatReport(" >> Hex Record Error at line %zu ..Exit.\r\n", fault.line),
                        where + ": the extended address record lacks its two address bytes");
    }
    // Reached only by a fault value without a case above; it still stops the conversion, with the
    // line number but no detail.
    return Stop(FormatReport(" >> Hex Record Error at line %zu ..Exit.\r\n", fault.line));
}

}  // namespace

const char* OptionText(HeaderGenOption option) {
    for (const OptionName& name : kOptionNames) {
        if (name.option == option)
            return name.text;
    }
    // An empty text rather than null, because Run formats the result with %s.
    return "";
}

// The match is exact and case-sensitive: "-c" or "C" gives no option.
std::optional<HeaderGenOption> OptionFromText(std::string_view text) {
    for (const OptionName& name : kOptionNames) {
        if (text == name.text)
            return name.option;
    }
    return std::nullopt;
}

bool ConvertsHex(HeaderGenOption option) {
    return option == HeaderGenOption::kConvertWithOffset ||
           option == HeaderGenOption::kConvertWithoutOffset;
}

// Reads digit by digit: "0x12g4" stops at the g and gives 0x12, while "0X12" fails at the prefix.
std::optional<std::uint32_t> ParseAddressText(std::string_view text) {
    if (!text.starts_with("0x"))
        return std::nullopt;
    text.remove_prefix(2);
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            break;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Tested after each digit, so value stays far below the 64-bit range however long the text
        // is. "0x100000000" fails at its ninth digit, but leading zeros do no harm.
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
        ++digits;
    }
    // Tells "0x" or "0xg", which have no digit, from "0x0", a valid zero.
    if (digits == 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Cuts by length and does not look for a dot: "v/fw.hex" gives "v/fw.bin", but "v/fw.ihex" gives
// "v/fw.ibin".
std::string DerivedOutputPath(const std::string& inputPath, std::string_view extension) {
    const std::size_t slash = inputPath.find_last_of('/');
    const std::size_t nameLength =
        slash == std::string::npos ? inputPath.size() : inputPath.size() - slash - 1;
    // With a shorter name the cut would reach into the separator or the folder's name. Exactly
    // three characters pass: "v/abc" gives "v/bin".
    if (nameLength < 3)
        return {};
    return inputPath.substr(0, inputPath.size() - 3) + std::string(extension);
}

// The Conversion lives for this one call, so no pending file or HEX end carries over to the next.
HeaderGenResult ConvertFirmware(const HeaderGenRequest& request, const ReportSink& report) {
    return Conversion(request, report).Run();
}

}  // namespace tarvo
