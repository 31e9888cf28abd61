// tarvo-cli headergen as a user runs it: the report on stdout, the reason a
// conversion stopped on stderr, the exit code.
#include <gtest/gtest.h>

#include <filesystem>

#include "formats/download_header.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"
#include "tools/headergen/hex_test_records.h"

namespace tarvo {
namespace {

using testing::HexFileOf;
using testing::HexRecord;
using testing::PatternBytes;
using testing::ReadBytes;
using testing::RunProgram;
using testing::ScratchFolder;
using testing::WriteBytes;

// No --address is given with -C, yet the report and the header both hold 0x1000, the address where
// the data of the HEX file begins. The output names follow the input: fw.hex gives fw.bin and
// fw.hdr in the same folder.
TEST(CliHeaderGen, ConvertsAHexFileAndPrintsTheReport) {
    ScratchFolder folder;
    const std::vector<std::uint8_t> code = PatternBytes(0x27FF, 4);  // 0x1000..0x37FE
    const std::string hex = HexFileOf(code, 0x1000);
    WriteBytes(folder / "fw.hex", {hex.begin(), hex.end()});

    auto result = RunProgram("tarvo-cli", {"headergen", "-C", folder / "fw.hex", "--port", "uart"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Stdout is compared whole, tabs included, so changing one character of the report fails here.
    // 0x3800 is the binary's size counted from address 0: the data ends after 0x37FF bytes, and
    // that goes up to the next 1 KiB boundary.
    EXPECT_EQ(result.out,
              " >> Checking Parameters :\n"
              " >> Convert flag\t\t\t[-C]\n"
              " >> Input Intel Hex/Bin File\t\t[" +
                  folder / "fw.hex" +
                  "]\n"
                  " >> Output Bin File with Header\t[" +
                  folder / "fw.hdr" +
                  "]\n"
                  " >> Target/Offset Address\t\t[0x1000]\n"
                  " >> Temp Bin Hex File\t\t[" +
                  folder / "fw.bin" +
                  "][0x3800]\n"
                  " >> All Process is Done !!!!\n");
    auto header = ReadDownloadHeader(folder / "fw.hdr");
    ASSERT_TRUE(header) << header.error().message;
    // The length 0x2800 is the 0x3800 bytes of the binary less the 0x1000 below the target
    // address. The last field is 0x2800 / 1024 = 10 for this UART image; the USB headers checked
    // in these tests hold the length divided by 64 instead.
    EXPECT_EQ(*header, (DownloadHeader{'$', kPortUart, kFlashEFlash, 0x1000, 0x2800, 10}));
    const std::vector<std::uint8_t> image = ReadBytes(folder / "fw.hdr");
    std::vector<std::uint8_t> payload = code;
    payload.push_back(0);  // the binary's byte 0x37FF, which no record wrote
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin() + 1024, image.end()), payload);
}

// Without --port the header says USB. The 1000 input bytes are filled up to 1024, which makes 1024
// / 64 = 16 in the last field, and the address 0x40 goes into the header as given.
TEST(CliHeaderGen, ExternalFlashImageForNand) {
    ScratchFolder folder;
    WriteBytes(folder / "data.raw", PatternBytes(1000));
    auto result = RunProgram("tarvo-cli", {"headergen", "-S", folder / "data.raw", "--flash",
                                           "nand", "--address", "0x40"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto header = ReadDownloadHeader(folder / "data.hdr");
    ASSERT_TRUE(header);
    EXPECT_EQ(*header, (DownloadHeader{'$', kPortUsb, kFlashNand, 0x40, 1024, 16}));
}

TEST(CliHeaderGen, AStoppedConversionExitsWithOneAndSaysWhy) {
    ScratchFolder folder;
    WriteBytes(folder / "boot.raw", PatternBytes(0x10001));
    auto result =
        RunProgram("tarvo-cli", {"headergen", "-M", folder / "boot.raw", "--address", "0x200"});
    EXPECT_EQ(result.exitCode, 1);
    // The file is one byte longer than 0x10000. With -M its first 0x200 bytes lie below the
    // address, so the length is 0x10001 - 0x200 = 0xFE01, and adding the address gives the end
    // 0x10001 again.
    const std::string numbers =
        "image end 0x10001 (address 0x200 + length 0xFE01) is above the limit 0x10000";
    // The same numbers must appear on both streams, on a line of their own in the report and in
    // brackets on stderr. Matching the end of stdout also proves that no later step was reported
    // after the stop.
    EXPECT_TRUE(
        result.out.ends_with(" >> Target/Offset Address\t\t[0x200]\n"
                             "Max_Address_Chips Error ..Exit.\n >> " +
                             numbers + "\n"))
        << result.out;
    EXPECT_EQ(result.err, "tarvo-cli: Max_Address_Chips Error ..Exit. (" + numbers + ")\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "boot.hdr"));
}

// One HEX text and what the program must make of it. The expected stdout is searched for as a
// part, since the full report holds the scratch folder's path, while stderr must match exactly.
struct HexReportCase {
    const char* name;
    const char* option;
    std::string hex;
    int exitCode;
    std::string out;  // part of stdout
    std::string err;  // stderr
};

// GoogleTest finds this by the parameter's type, so it has to stay in the same namespace as the
// struct. Without it a failure would print the raw bytes of the struct instead of the case's name.
void PrintTo(const HexReportCase& c, std::ostream* os) {
    *os << c.name;
}

class CliHeaderGenHexReport : public ::testing::TestWithParam<HexReportCase> {};

// What a HEX file holds that other tools read differently shows in the
// report on stdout, with native line ends, whether the conversion succeeds
// or not.
TEST_P(CliHeaderGenHexReport, ShowsWhereDataLandsAndWhyItIsRefused) {
    const HexReportCase& c = GetParam();
    ScratchFolder folder;
    WriteBytes(folder / "fw.hex", {c.hex.begin(), c.hex.end()});
    auto result = RunProgram("tarvo-cli", {"headergen", c.option, folder / "fw.hex"});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    EXPECT_EQ(result.err, c.err);
    // The header file must exist exactly when the expected exit code is 0, so a refused conversion
    // that still leaves fw.hdr fails too.
    EXPECT_EQ(std::filesystem::exists(folder / "fw.hdr"), c.exitCode == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliHeaderGenHexReport,
    ::testing::Values(
        HexReportCase{"linear_base_and_data_after_the_end", "-I",
                      HexRecord(0x04, 0, {0x00, 0x01}) + "\r\n" + HexFileOf({1, 2}, 0x0100) +
                          HexFileOf({3}, 0x0200),
                      0,
                      " >> Target/Offset Address\t\t[0x0]\n"
                      " >> Extended linear address 0x0001 at line 1: data placed from 0x8000 here "
                      "(32 KiB units); standard tools place it from 0x10000\n"
                      " >> Data record at line 4 after the end-of-file record (line 3): converted, "
                      "where standard tools stop at that record\n"
                      " >> Temp Bin Hex File\t\t[",
                      ""},
        HexReportCase{"data_fills_64KiB", "-I", HexFileOf(PatternBytes(0x10000)), 1,
                      "Max_Address_Chips Error ..Exit.\n"
                      " >> image end 0x10400 (address 0x0 + length 0x10400) is above the limit "
                      "0x10000; the HEX data ends at 0x10000, on a 1 KiB boundary, so the binary "
                      "gets a whole 1 KiB more (0x10400 bytes)\n",
                      "tarvo-cli: Max_Address_Chips Error ..Exit. (image end 0x10400 (address "
                      "0x0 + length 0x10400) is above the limit 0x10000; the HEX data ends at "
                      "0x10000, on a 1 KiB boundary, so the binary gets a whole 1 KiB more "
                      "(0x10400 bytes))\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliHeaderGen, AnInputThatCannotBeOpenedIsNamedOnStderr) {
    ScratchFolder folder;
    auto result = RunProgram("tarvo-cli", {"headergen", "-N", folder / "missing.bin"});
    EXPECT_EQ(result.exitCode, 1);
    // The fixed start of the message and the path are checked separately, which leaves the wording
    // between and after them free to change.
    EXPECT_TRUE(result.err.starts_with("tarvo-cli: Error opening input file."));
    EXPECT_NE(result.err.find(folder / "missing.bin"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("Done"), std::string::npos);
}

// Mistakes in the arguments give 2, where a conversion that fails gives 1. In order: no mode
// option, two modes at once, no input file, an unknown port, and a flash type that -S does not
// take. No fw.hex is created, so the arguments have to be refused before a missing input could end
// the run with 1.
TEST(CliHeaderGen, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"headergen", "fw.hex"},
        {"headergen", "-C", "-I", "fw.hex"},
        {"headergen", "-C"},
        {"headergen", "-C", "fw.hex", "--port", "serial"},
        {"headergen", "-S", "fw.raw", "--flash", "eflash"},
    };
    for (const auto& args : cases) {
        auto result = RunProgram("tarvo-cli", args);
        EXPECT_EQ(result.exitCode, 2) << args.size() << " " << result.err;
    }
}

}  // namespace
}  // namespace tarvo
