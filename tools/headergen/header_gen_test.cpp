/*
 * Checks ConvertFirmware through its report, its result and the files it leaves, then the two text
 * helpers for addresses and output paths. Most cases are table rows run by parameterized tests:
 * images that must come out, inputs that must stop, and report lines that must appear in order.
 * Each run uses its own ScratchFolder, with input built by PatternBytes, HexFileOf and HexRecord.
 * Convert gathers the reported lines so a test can compare them as one string. Report texts are
 * matched byte for byte, including whether a line ends in "\r\n" or "\n".
 */
#include "tools/headergen/header_gen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/scratch_folder.h"
#include "tools/headergen/hex_test_records.h"

namespace tarvo {
namespace {

using testing::HexFileOf;
using testing::HexRecord;
using testing::PatternBytes;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;

// One conversion's result together with the text it reported on the way.
struct ConversionRun {
    HeaderGenResult result;
    std::string report;
};

// Port and flash have defaults because only a part of the tests depends on them. The request takes
// them the other way round, flash before port.
ConversionRun Convert(const std::string& input, HeaderGenOption option, const std::string& address,
                      LinkPort port = kPortUsb, FlashChoice flash = FlashChoice::kSerial) {
    ConversionRun run;
    // Joins the lines as they come, without adding separators, since each line carries its own
    // end.
    run.result = ConvertFirmware({input, option, address, flash, port},
                                 [&run](const std::string& line) { run.report += line; });
    return run;
}

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Decodes the header from the front of an image, which must hold at least kDownloadHeaderSize
// bytes.
DownloadHeader HeaderOf(const std::vector<std::uint8_t>& image) {
    return DecodeDownloadHeader(
        std::span<const std::uint8_t, kDownloadHeaderSize>(image.data(), kDownloadHeaderSize));
}

// 0x4FFF data bytes from address 0: the highest at 0x4FFE, so a 0x5000-byte binary.
const std::vector<std::uint8_t>& FirmwareData() {
    // Built on the first call and shared by later ones, so a test that needs the padded binary
    // copies it before resizing.
    static const std::vector<std::uint8_t> data = PatternBytes(0x4FFF, 11);
    return data;
}

TEST(HeaderGen, ConvertsHexWithOffsetAndReportsEachStep) {
    ScratchFolder folder;
    // The comment line and the blank line hold no record; the conversion must pass over both
    // without a word in the report.
    WriteBytes(folder / "fw.hex", Bytes("; release build\r\n\r\n" + HexFileOf(FirmwareData())));
    ConversionRun run = Convert(folder / "fw.hex", HeaderGenOption::kConvertWithOffset, "0x1000");

    ASSERT_EQ(run.result.outcome, HeaderGenOutcome::kDone) << run.report;
    // Compares the whole report, so an extra, missing or reordered line fails here. The [0x5000]
    // is the size of the converted binary.
    EXPECT_EQ(run.report,
              " >> Checking Parameters :\r\n"
              " >> Convert flag\t\t\t[-C]\r\n"
              " >> Input Intel Hex/Bin File\t\t[" +
                  folder / "fw.hex" +
                  "]\r\n"
                  " >> Output Bin File with Header\t[" +
                  folder / "fw.hdr" +
                  "]\r\n"
                  " >> Target/Offset Address\t\t[0x1000]\r\n"
                  " >> Temp Bin Hex File\t\t[" +
                  folder / "fw.bin" +
                  "][0x5000]\r\n"
                  " >> All Process is Done !!!!\r\n");

    // The converted binary is the data plus zeros up to 0x5000; here that is a single zero byte.
    std::vector<std::uint8_t> binary = FirmwareData();
    binary.resize(0x5000, 0);
    EXPECT_EQ(ReadBytes(folder / "fw.bin"), binary);

    const std::vector<std::uint8_t> image = ReadBytes(folder / "fw.hdr");
    // The payload begins at byte 1024 and leaves out the first 0x1000 bytes of the binary: 0x5000
    // - 0x1000 = 0x4000.
    ASSERT_EQ(image.size(), 1024u + 0x4000u);
    // The last number counts blocks: over USB they are 64 bytes, so 0x4000 / 64 = 256.
    EXPECT_EQ(HeaderOf(image), (DownloadHeader{'$', kPortUsb, kFlashEFlash, 0x1000, 0x4000, 256}));
    EXPECT_TRUE(std::equal(binary.begin() + 0x1000, binary.end(), image.begin() + 1024));
}

struct ImageCase {
    // Becomes part of the test's name, so it must be unique in the table and use only letters,
    // digits and underscores.
    const char* name;
    HeaderGenOption option;
    bool hexInput;        // else a raw binary of rawSize pattern bytes
    std::size_t rawSize;  // HEX input: always FirmwareData(), a 0x5000-byte binary
    // The text as a user would type it, so parsing is covered as well.
    const char* address;
    LinkPort port;
    FlashChoice flash;
    std::size_t skip;  // first binary byte in the payload
    // Expected header. Its file_size counts the payload with the zero padding, not only the bytes
    // taken from the input.
    DownloadHeader header;
};

// Prints the case name in failures; the same is done for the other case types below.
void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << c.name;
}

class HeaderGenImages : public ::testing::TestWithParam<ImageCase> {};

// Builds the binary the conversion should arrive at, runs it, then checks the image in three
// parts: header, payload from c.skip on, and zero padding.
TEST_P(HeaderGenImages, HoldTheOptionsPartOfTheBinary) {
    const ImageCase& c = GetParam();
    ScratchFolder folder;
    std::vector<std::uint8_t> binary;
    std::string input;
    if (c.hexInput) {
        input = folder / "fw.hex";
        WriteBytes(input, Bytes(HexFileOf(FirmwareData())));
        binary = FirmwareData();
        // Matches the conversion's own fill, so the payload can be compared up to the end of the
        // binary.
        binary.resize(0x5000, 0);
    } else {
        input = folder / "fw.raw";
        binary = PatternBytes(c.rawSize, 5);
        WriteBytes(input, binary);
    }
    ConversionRun run = Convert(input, c.option, c.address, c.port, c.flash);
    ASSERT_EQ(run.result.outcome, HeaderGenOutcome::kDone) << run.report;
    // The .bin file is a product of HEX conversion; options that take a raw binary must not create
    // one.
    EXPECT_EQ(std::filesystem::exists(folder / "fw.bin"), c.hexInput);

    const std::vector<std::uint8_t> image = ReadBytes(folder / "fw.hdr");
    EXPECT_EQ(HeaderOf(image), c.header);
    ASSERT_EQ(image.size(), 1024u + c.header.file_size);
    // Bytes taken from the binary; the rest of the payload up to file_size is padding. N_padded
    // has n = 3000 and file_size 3008, which leaves 8 zeros.
    const std::size_t n = binary.size() - c.skip;
    EXPECT_TRUE(
        std::equal(binary.begin() + static_cast<long>(c.skip), binary.end(), image.begin() + 1024));
    EXPECT_TRUE(std::all_of(image.begin() + 1024 + static_cast<long>(n), image.end(),
                            [](std::uint8_t b) { return b == 0; }));
}

// The letters match the option texts -C, -I, -N, -S and -M.
constexpr auto kC = HeaderGenOption::kConvertWithOffset;
constexpr auto kI = HeaderGenOption::kConvertWithoutOffset;
constexpr auto kN = HeaderGenOption::kNoConvert;
constexpr auto kS = HeaderGenOption::kExternalFlash;
constexpr auto kM = HeaderGenOption::kNoConvertWithOffset;
constexpr auto kSerial = FlashChoice::kSerial;
constexpr auto kNand = FlashChoice::kNand;

// The payload is padded to whole blocks, 64 bytes over USB and 1024 over UART: 3000 bytes become
// 3008 (47 blocks) in N_padded, and 5000 become 5120 (5 blocks) in S_serial. -C and -M skip the
// binary up to the address, while -I, -N and -S only record it in the header. The flash choice
// counts for -S alone: N_padded asks for NAND and still gets kFlashEFlash. M_1200 shows that the
// offset needs 512-byte alignment, not 1 KiB: 0x1200 is 9 * 512. M_ends_at_64KiB touches the limit
// without passing it.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderGenImages,
    ::testing::Values(ImageCase{"C_uart",
                                kC,
                                true,
                                0,
                                "0x1000",
                                kPortUart,
                                kSerial,
                                0x1000,
                                {'$', kPortUart, kFlashEFlash, 0x1000, 0x4000, 16}},
                      ImageCase{"C_1400",
                                kC,
                                true,
                                0,
                                "0x1400",
                                kPortUsb,
                                kSerial,
                                0x1400,
                                {'$', kPortUsb, kFlashEFlash, 0x1400, 0x3C00, 240}},
                      ImageCase{"I_whole_binary",
                                kI,
                                true,
                                0,
                                "0x0",
                                kPortUsb,
                                kSerial,
                                0,
                                {'$', kPortUsb, kFlashEFlash, 0, 0x5000, 320}},
                      ImageCase{"I_address_without_skip",
                                kI,
                                true,
                                0,
                                "0x200",
                                kPortUart,
                                kSerial,
                                0,
                                {'$', kPortUart, kFlashEFlash, 0x200, 0x5000, 20}},
                      ImageCase{"N_padded",
                                kN,
                                false,
                                3000,
                                "0x0",
                                kPortUsb,
                                kNand,
                                0,
                                {'$', kPortUsb, kFlashEFlash, 0, 3008, 47}},
                      ImageCase{"N_any_address",
                                kN,
                                false,
                                0x30000,
                                "0x08000000",
                                kPortUart,
                                kSerial,
                                0,
                                {'$', kPortUart, kFlashEFlash, 0x08000000, 0x30000, 192}},
                      ImageCase{"S_serial",
                                kS,
                                false,
                                5000,
                                "0x10000",
                                kPortUart,
                                kSerial,
                                0,
                                {'$', kPortUart, kFlashSerial, 0x10000, 5120, 5}},
                      ImageCase{"S_nand_address_as_entered",
                                kS,
                                false,
                                100,
                                "0x40",
                                kPortUsb,
                                kNand,
                                0,
                                {'$', kPortUsb, kFlashNand, 0x40, 128, 2}},
                      ImageCase{"M_offset",
                                kM,
                                false,
                                0x3000,
                                "0x1000",
                                kPortUsb,
                                kSerial,
                                0x1000,
                                {'$', kPortUsb, kFlashEFlash, 0x1000, 0x2000, 128}},
                      ImageCase{"M_1200_is_nine_sectors",
                                kM,
                                false,
                                0x3000,
                                "0x1200",
                                kPortUsb,
                                kSerial,
                                0x1200,
                                {'$', kPortUsb, kFlashEFlash, 0x1200, 0x1E00, 120}},
                      ImageCase{"M_ends_at_64KiB",
                                kM,
                                false,
                                0x10000,
                                "0x200",
                                kPortUsb,
                                kSerial,
                                0x200,
                                {'$', kPortUsb, kFlashEFlash, 0x200, 0xFE00, 1016}},
                      ImageCase{"M_address_text_stops_at_a_non_digit",
                                kM,
                                false,
                                0x800,
                                "0x400 (boot)",
                                kPortUsb,
                                kSerial,
                                0x400,
                                {'$', kPortUsb, kFlashEFlash, 0x400, 0x400, 16}}),
    [](const auto& info) { return std::string(info.param.name); });

// An input that must be refused, with the line that says why.
struct StopCase {
    const char* name;
    HeaderGenOption option;
    std::string input;  // file content
    const char* address;
    // The complete line as reported, with its prefix and line end.
    std::string stopLine;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class HeaderGenStops : public ::testing::TestWithParam<StopCase> {};

// A stop must name its reason in both the report and the result, leave out the "Done" line and
// leave no output behind.
TEST_P(HeaderGenStops, ReportWhyAndWriteNoImage) {
    const StopCase& c = GetParam();
    ScratchFolder folder;
    // Raw binaries go in under the same .hex name; the option decides how the content is read, not
    // the extension.
    WriteBytes(folder / "fw.hex", Bytes(c.input));
    ConversionRun run = Convert(folder / "fw.hex", c.option, c.address);
    EXPECT_EQ(run.result.outcome, HeaderGenOutcome::kStopped);
    EXPECT_NE(run.report.find(c.stopLine), std::string::npos) << run.report;
    EXPECT_EQ(run.report.find("All Process is Done"), std::string::npos) << run.report;
    // The result's message is the reported line without its decoration. Most lines have " >> " in
    // front and "\r\n" behind; the address limit line has only a "\n" behind, hence the second
    // form.
    EXPECT_EQ(" >> " + run.result.message + "\r\n" == c.stopLine ||
                  run.result.message + "\n" == c.stopLine,
              true)
        << run.result.message;
    // The converted binary is put in place only together with the image.
    EXPECT_FALSE(std::filesystem::exists(folder / "fw.hdr"));
    EXPECT_FALSE(std::filesystem::exists(folder / "fw.bin"));
    // Looks for leftover temporary files, which carry ".part" in their names.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
}

std::string Hex0x5000() {
    return HexFileOf(FirmwareData());
}
// Pattern bytes as a string, the form in which the tables keep file content.
std::string Raw(std::size_t size) {
    std::vector<std::uint8_t> bytes = PatternBytes(size, 9);
    return {bytes.begin(), bytes.end()};
}
// Bytes of a binary file without a ":" anywhere.
std::string NoRecords() {
    // The pattern may contain the ":" that starts a HEX record. Replacing it leaves a file in
    // which no record can begin, so the missing record is reported and not a malformed one.
    std::string bytes = Raw(3000);
    std::replace(bytes.begin(), bytes.end(), ':', '.');
    return bytes;
}
// Data at 0x10000: end 0x10001, so a 0x10400-byte binary.
std::string HexPast64KiB() {
    // The type 04 record holds 2, and this conversion counts it in 32 KiB units: 2 * 0x8000 =
    // 0x10000. No end-of-file record follows, and the conversion still gets as far as the limit
    // check.
    return HexRecord(0x04, 0, {0x00, 0x02}) + "\n" + HexRecord(0x00, 0, {0x42}) + "\n";
}

// Reported for address text that does not parse. The spelling has to match the converter's text
// exactly.
const std::string kHexMessage = " >> Enter the Hexdecimal String As Parameter....\r\n";
const std::string kAlignment = " >> Download_Target_Address Check Error ..Exit.\r\n";
// Unlike its neighbours it has no " >> " in front and ends in "\n" alone; the Stops test and the
// expected lines below depend on that.
const std::string kMaxAddress = "Max_Address_Chips Error ..Exit.\n";
// Intel HEX end-of-file record: no data, address 0, type 01. Its checksum FF brings the byte sum
// to 0x100, whose low byte is 0.
const std::string kEnd = ":00000001FF\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderGenStops,
    ::testing::Values(StopCase{"upper_case_X", kC, Hex0x5000(), "0X1000", kHexMessage},
                      StopCase{"no_prefix", kN, Raw(100), "1000", kHexMessage},
                      StopCase{"no_digit", kN, Raw(100), "0x", kHexMessage},
                      StopCase{"no_digit_before_other_text", kS, Raw(100), "0xg1", kHexMessage},
                      StopCase{"over_32_bits", kN, Raw(100), "0x100000000", kHexMessage},
                      StopCase{"C_not_512_aligned", kC, Hex0x5000(), "0x1300", kAlignment},
                      StopCase{"M_not_512_aligned", kM, Raw(0x3000), "0x1300", kAlignment},
                      StopCase{"M_offset_past_the_input", kM, Raw(0x1000), "0x1200",
                               " >> Input file size check error ..Exit.\r\n"},
                      StopCase{"M_one_byte_past_64KiB", kM, Raw(0x10001), "0x200", kMaxAddress},
                      StopCase{"C_binary_past_64KiB", kC, HexPast64KiB(), "0x1000", kMaxAddress},
                      StopCase{"I_binary_past_64KiB", kI, HexPast64KiB(), "0x0", kMaxAddress},
                      StopCase{"checksum", kC, HexRecord(0, 0, {1}) + "\n:0100000001FF\n", "0x0",
                               " >> Hex Checksum Error at line 2 ..Exit.\r\n"},
                      StopCase{"garbage_record", kI, "; hi\n:1x2y3z\n", "0x0",
                               " >> Hex Record Error at line 2 ..Exit.\r\n"},
                      StopCase{"short_record", kI, ":10000000AABB\n", "0x0",
                               " >> Hex Record Error at line 1 ..Exit.\r\n"},
                      StopCase{"binary_given_as_hex", kI, NoRecords(), "0x0",
                               " >> No Intel HEX record in the input file ..Exit.\r\n"},
                      StopCase{
                          "address_outside_the_buffer", kC,
                          HexRecord(0x02, 0, {0x20, 0x00}) + "\n" + HexRecord(0, 0, {1}) + "\n",
                          "0x0", " >> Address Check Error!\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A conversion whose explanatory lines matter, whether it ends with an image or stops.
struct ReportCase {
    const char* name;
    HeaderGenOption option;
    std::string input;  // file content
    const char* address;
    HeaderGenOutcome outcome;
    // Report text expected in this order; "@" stands for the input path.
    std::vector<std::string> lines;
};

void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

class HeaderGenReport : public ::testing::TestWithParam<ReportCase> {};

// Looks for the expected pieces one after another. Text between them is allowed, so a case lists
// only the lines it is about.
TEST_P(HeaderGenReport, SaysWhereHexDataLandsAndWhyALimitIsPassed) {
    const ReportCase& c = GetParam();
    ScratchFolder folder;
    const std::string input = folder / "fw.hex";
    WriteBytes(input, Bytes(c.input));
    ConversionRun run = Convert(input, c.option, c.address);
    EXPECT_EQ(run.result.outcome, c.outcome) << run.report;
    // Where the next search starts.
    std::size_t at = 0;
    // Taken by value because the placeholder is replaced in the copy; the table itself stays
    // unchanged.
    for (std::string line : c.lines) {
        if (const std::size_t path = line.find('@'); path != std::string::npos)
            line.replace(path, 1, input);
        const std::size_t found = run.report.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\nin:\n"
                                            << run.report;
        // Moving past the match is what enforces the order; it also keeps one stretch of the
        // report from satisfying two expectations.
        at = found + line.size();
    }
}

// One record as a complete line, so records can be strung together and their line numbers counted.
std::string Line(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data) {
    return HexRecord(type, address, data) + "\n";
}

const std::string kDone = " >> All Process is Done !!!!\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderGenReport,
    ::testing::Values(
        ReportCase{"linear_base_and_a_record_after_the_end",
                   kI,
                   HexFileOf({1, 2, 3}) + Line(4, 0, {0, 1}) + Line(0, 0x10, {9}) + kEnd,
                   "0x0",
                   HeaderGenOutcome::kDone,
                   {" >> Extended linear address 0x0001 at line 3: data placed from 0x8000 here "
                    "(32 KiB units); standard tools place it from 0x10000\r\n",
                    " >> Data record at line 4 after the end-of-file record (line 2): converted, "
                    "where standard tools stop at that record\r\n",
                    "][0x8400]\r\n", kDone}},
        ReportCase{"repeated_linear_bases",
                   kI,
                   [] {
                       std::string text;
                       for (int i = 0; i < 20; ++i)
                           text += Line(4, 0, {0, 1}) + Line(0, 0, {1});
                       return text;
                   }(),
                   "0x0",
                   HeaderGenOutcome::kDone,
                   {" >> Extended linear address 0x0001 at line 31: data placed from 0x8000 here "
                    "(32 KiB units); standard tools place it from 0x10000\r\n"
                    " >> 4 more extended linear address records of value 1 or more, the last at "
                    "line 39, all in 32 KiB units\r\n"
                    " >> Temp Bin Hex File",
                    kDone}},
        ReportCase{"records_after_the_end",
                   kC,
                   HexFileOf(PatternBytes(0x1800)) + HexFileOf(PatternBytes(20), 0x2000),
                   "0x1000",
                   HeaderGenOutcome::kDone,
                   {" >> 2 data records at lines 386 to 387 after the end-of-file record (line "
                    "385): converted, where standard tools stop at that record\r\n",
                    "][0x2400]\r\n", kDone}},
        ReportCase{"I_data_fills_64KiB",
                   kI,
                   HexFileOf(PatternBytes(0x10000)),
                   "0x0",
                   HeaderGenOutcome::kStopped,
                   {"][0x10400]\r\n",
                    kMaxAddress +
                        " >> image end 0x10400 (address 0x0 + length 0x10400) is above the limit "
                        "0x10000; the HEX data ends at 0x10000, on a 1 KiB boundary, so the binary "
                        "gets a whole 1 KiB more (0x10400 bytes)\r\n"}},
        ReportCase{"C_data_fills_64KiB",
                   kC,
                   HexFileOf(PatternBytes(0x10000)),
                   "0x1000",
                   HeaderGenOutcome::kStopped,
                   {kMaxAddress + " >> image end 0x10400 (address 0x1000 + length 0xF400) is "
                                  "above the limit 0x10000; the HEX data ends at 0x10000"}},
        ReportCase{"C_data_one_byte_short_of_64KiB",
                   kC,
                   HexFileOf(PatternBytes(0xFFFF)),
                   "0x1000",
                   HeaderGenOutcome::kDone,
                   {"][0x10000]\r\n", kDone}},
        ReportCase{"I_data_past_64KiB_by_a_linear_base",
                   kI,
                   HexPast64KiB(),
                   "0x0",
                   HeaderGenOutcome::kStopped,
                   {" >> Extended linear address 0x0002 at line 1: data placed from 0x10000 here "
                    "(32 KiB units); standard tools place it from 0x20000\r\n",
                    kMaxAddress + " >> image end 0x10400 (address 0x0 + length 0x10400) is above "
                                  "the limit 0x10000\r\n"}},
        ReportCase{"M_one_byte_past_64KiB",
                   kM,
                   Raw(0x10001),
                   "0x200",
                   HeaderGenOutcome::kStopped,
                   {kMaxAddress + " >> image end 0x10001 (address 0x200 + length 0xFE01) is "
                                  "above the limit 0x10000\r\n"}},
        ReportCase{"data_outside_the_buffer_by_a_linear_base",
                   kC,
                   Line(4, 0, {0, 3}) + Line(0, 0x7FF8, PatternBytes(16)),
                   "0x1000",
                   HeaderGenOutcome::kStopped,
                   {" >> Extended linear address 0x0003 at line 1: data placed from 0x18000",
                    " >> Address Check Error!\r\n"
                    " >> @ line 2: data at 0x1FFF8 to 0x20007 does not fit the 128 KiB "
                    "conversion buffer (base 0x18000: extended linear address 0x0003 of line 1 "
                    "in 32 KiB units; standard tools would place it at 0x37FF8)\r\n"}},
        ReportCase{"record_outside_the_buffer_by_a_segment_base",
                   kI,
                   Line(2, 0, {0x30, 0x00}) + Line(0, 0x10, {1}),
                   "0x0",
                   HeaderGenOutcome::kStopped,
                   {" >> Address Check Error!\r\n"
                    " >> @ line 2: data byte at 0x30010 lies outside the 128 KiB conversion "
                    "buffer (base 0x30000: extended segment address 0x3000 of line 1 in 16-byte "
                    "units)\r\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty path stops before the parameter lines, so the whole report is this one line.
TEST(HeaderGen, NoInputPathReportsCannotOpenFileOnly) {
    ConversionRun run = Convert("", kC, "0x1000");
    EXPECT_EQ(run.result.outcome, HeaderGenOutcome::kStopped);
    EXPECT_EQ(run.report, " >> Cannot open file!\r\n");
}

// The two ways of reading report a missing file differently. Options that convert HEX stop and
// explain it in the report; options that take a raw binary return a file error, with the message
// and the path in the result for the caller to show.
TEST(HeaderGen, MissingInputsAreNamed) {
    ScratchFolder folder;
    ConversionRun hex = Convert(folder / "gone.hex", kC, "0x1000");
    EXPECT_EQ(hex.result.outcome, HeaderGenOutcome::kStopped);
    EXPECT_NE(
        hex.report.find(" >> Cannot open input(1) file.\r\n >> cannot open " + folder / "gone.hex"),
        std::string::npos)
        << hex.report;

    ConversionRun raw = Convert(folder / "gone.bin", kN, "0x0");
    EXPECT_EQ(raw.result.outcome, HeaderGenOutcome::kFileError);
    EXPECT_EQ(raw.result.message, "Error opening input file.");
    EXPECT_NE(raw.result.detail.find(folder / "gone.bin"), std::string::npos);

    // A directory exists but cannot serve as an input file, so it must end in the same message as
    // a missing one.
    std::filesystem::create_directory(folder / "dir.bin");
    ConversionRun dir = Convert(folder / "dir.bin", kS, "0x0");
    EXPECT_EQ(dir.result.message, "Error opening input file.");
    EXPECT_FALSE(std::filesystem::exists(folder / "dir.hdr"));
}

TEST(HeaderGen, AnOutputThatCannotBeCreatedIsAnOutputError) {
    // A readable file in a folder nobody may create files in, root included.
    ConversionRun run = Convert("/proc/version", kN, "0x0");
    EXPECT_EQ(run.result.outcome, HeaderGenOutcome::kFileError);
    EXPECT_EQ(run.result.message, "Error opening output file.");
    // The output path replaces the last three characters of the input path, here "ion", so
    // "/proc/version" becomes "/proc/vershdr".
    EXPECT_NE(run.result.detail.find("/proc/vershdr"), std::string::npos) << run.result.detail;
}

// Someone who retries with a bad address must not lose the image that worked before.
TEST(HeaderGen, AStoppedConversionLeavesTheEarlierImageAsItWas) {
    ScratchFolder folder;
    WriteBytes(folder / "fw.raw", PatternBytes(0x3000));
    ASSERT_EQ(Convert(folder / "fw.raw", kM, "0x1000").result.outcome, HeaderGenOutcome::kDone);
    const std::vector<std::uint8_t> before = ReadBytes(folder / "fw.hdr");

    // 0x1300 is not a multiple of 512, so this second run stops after the first has written its
    // image.
    ConversionRun stopped = Convert(folder / "fw.raw", kM, "0x1300");
    EXPECT_EQ(stopped.result.outcome, HeaderGenOutcome::kStopped);
    EXPECT_EQ(ReadBytes(folder / "fw.hdr"), before);
}

// Covers both outputs: with -C the derived .bin path equals the input, and with -N the derived
// .hdr path does.
TEST(HeaderGen, RefusesToWriteOverItsInput) {
    ScratchFolder folder;
    const std::vector<std::uint8_t> hex = Bytes(HexFileOf({1, 2, 3}));
    const std::vector<std::uint8_t> raw = PatternBytes(3000);
    WriteBytes(folder / "fw.bin", hex);  // a HEX file named like its own binary
    WriteBytes(folder / "old.hdr", raw);
    for (auto [name, option] : {std::pair{"fw.bin", kC}, std::pair{"old.hdr", kN}}) {
        ConversionRun run = Convert(folder / name, option, "0x0");
        EXPECT_EQ(run.result.outcome, HeaderGenOutcome::kStopped) << name;
        EXPECT_NE(run.report.find(" >> Output file would replace the input file ..Exit.\r\n"),
                  std::string::npos)
            << run.report;
    }
    // The refusal has to come before anything is written, so both inputs must still hold their
    // original bytes.
    EXPECT_EQ(ReadBytes(folder / "fw.bin"), hex);
    EXPECT_EQ(ReadBytes(folder / "old.hdr"), raw);
}

TEST(HeaderGenNames, AddressTextAndOutputPaths) {
    // Parsing needs a lower-case "0x" at the very start and at least one hex digit, and ends at
    // the first character that is not one: "0x10zz" gives 0x10. The limit is on the value and not
    // on the digit count, so leading zeros are fine while 0x100000000 yields nothing.
    const std::pair<const char*, std::optional<std::uint32_t>> addresses[] = {
        {"0x1000", 0x1000},
        {"0xabcDEF", 0xABCDEF},
        {"0x10zz", 0x10},
        {"0x0", 0},
        {"0x00000000FFFFFFFF", 0xFFFFFFFF},
        {"0x100000000", std::nullopt},
        {"0X1", std::nullopt},
        {" 0x1", std::nullopt},
        {"0x", std::nullopt}};
    for (const auto& [text, value] : addresses)
        EXPECT_EQ(ParseAddressText(text), value) << text;

    // The last three characters are swapped without looking for a dot, so "fw.h" keeps only its
    // "f". A file name shorter than three characters gives an empty path; for "dir/xy" the cut
    // would otherwise reach into the directory part.
    const std::pair<const char*, const char*> paths[] = {
        {"dir/fw.hex", "dir/fw.bin"},
        {"FW.HEX", "FW.bin"},
        {"a.b/x.ihx", "a.b/x.bin"},
        {"fw.h", "fbin"},  // the last three characters, whatever they are
        {"dir/xy", ""},
        {"ab", ""}};
    for (const auto& [input, bin] : paths)
        EXPECT_EQ(DerivedOutputPath(input, "bin"), bin) << input;
}

}  // namespace
}  // namespace tarvo
