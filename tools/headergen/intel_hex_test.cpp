#include "tools/headergen/intel_hex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "platform/file_io.h"
#include "tests/support/scratch_folder.h"
#include "tools/headergen/hex_test_records.h"

namespace tarvo {
namespace {

using testing::HexFileOf;
using testing::HexRecord;
using testing::PatternBytes;

struct Chunk {
    std::uint32_t address;  // absolute
    std::size_t size;
};

enum class BaseRecord { kLinear, kSegment };

// A HEX text for chunks spread over the buffer: before each chunk a base
// record that brings its address within reach of the 16-bit record address.
std::string HexOfChunks(const std::vector<Chunk>& chunks, BaseRecord kind,
                        std::vector<std::uint8_t>& expected) {
    std::string text = "; made by the test\n";
    std::uint32_t seed = 7;
    for (const Chunk& chunk : chunks) {
        const std::vector<std::uint8_t> data = PatternBytes(chunk.size, seed++);
        std::copy(data.begin(), data.end(), expected.begin() + chunk.address);
        const std::uint32_t unit = kind == BaseRecord::kLinear ? 0x8000 : 0x10;
        const std::uint32_t value = chunk.address / unit;
        const std::uint32_t base = value * unit;
        text +=
            HexRecord(kind == BaseRecord::kLinear ? 0x04 : 0x02, 0,
                      {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}) +
            "\n";
        for (std::size_t at = 0; at < data.size(); at += 32) {
            const std::size_t n = std::min<std::size_t>(32, data.size() - at);
            text += HexRecord(0x00, static_cast<std::uint16_t>(chunk.address - base + at),
                              {data.begin() + static_cast<long>(at),
                               data.begin() + static_cast<long>(at + n)}) +
                    "\n";
        }
    }
    return text + ":00000001FF\n";
}

class HexRoundTrip : public ::testing::TestWithParam<BaseRecord> {};

TEST_P(HexRoundTrip, GivesBackEveryByteWrittenAndZerosElsewhere) {
    const std::vector<Chunk> chunks = {
        {0x00000, 300}, {0x04FF0, 16}, {0x08000, 0x1000}, {0x1F000, 0x1000}, {0x12345, 77}};
    std::vector<std::uint8_t> expected(kHexBufferSize, 0);
    const std::string text = HexOfChunks(chunks, GetParam(), expected);

    HexParseResult parsed = ParseIntelHex(text);
    ASSERT_FALSE(parsed.fault) << "line " << parsed.fault->line;
    EXPECT_EQ(parsed.image.memory, expected);
    EXPECT_EQ(parsed.image.end, 0x20000u);

    // The same text in lower case with CR LF line ends, read from a file in pieces.
    std::string lower;
    for (char c : text) {
        if (c == '\n')
            lower += '\r';
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    testing::ScratchFolder folder;
    testing::WriteBytes(folder / "fw.hex", {lower.begin(), lower.end()});
    auto fd = OpenForReading(folder / "fw.hex");
    ASSERT_TRUE(fd);
    auto fromFile = ParseIntelHexFile(fd->get(), folder / "fw.hex");
    ASSERT_TRUE(fromFile) << fromFile.error().message;
    ASSERT_FALSE(fromFile->fault);
    EXPECT_EQ(fromFile->image.memory, expected);
}

INSTANTIATE_TEST_SUITE_P(Bases, HexRoundTrip,
                         ::testing::Values(BaseRecord::kLinear, BaseRecord::kSegment));

TEST(IntelHex, ExtendedLinearAddressCountsIn32KiBUnits) {
    const std::string text =
        HexRecord(0x04, 0, {0x00, 0x01}) + "\n" + HexRecord(0x00, 0x0010, {0xAB, 0xCD}) + "\n";
    HexParseResult parsed = ParseIntelHex(text);
    ASSERT_FALSE(parsed.fault);
    EXPECT_EQ(parsed.image.memory[0x8010], 0xAB);
    EXPECT_EQ(parsed.image.memory[0x8011], 0xCD);
    EXPECT_EQ(parsed.image.end, 0x8012u);
}

TEST(IntelHex, SkipsLinesThatAreNotRecordsAndReadsPastTheEndRecord) {
    const std::string longComment(5000, '#');
    const std::string text = "firmware build 12\n\n" + longComment + "\n:\n: note\n:-1\n" +
                             HexRecord(0x00, 0x0100, {1, 2, 3}) + "\n:00000001FF\n" +
                             HexRecord(0x00, 0x0200, {4}) + "\n" +
                             HexRecord(0x03, 0, {0, 0, 0, 0}) + "\n" +
                             HexRecord(0x05, 0, {0, 0, 0, 0});  // no final line feed
    HexParseResult parsed = ParseIntelHex(text);
    ASSERT_FALSE(parsed.fault) << "line " << parsed.fault->line;
    EXPECT_EQ(parsed.image.memory[0x100], 1);
    EXPECT_EQ(parsed.image.memory[0x102], 3);
    EXPECT_EQ(parsed.image.memory[0x200], 4);
    EXPECT_EQ(parsed.image.end, 0x201u);
    EXPECT_EQ(parsed.records, 5u);
    EXPECT_EQ(std::count(parsed.image.memory.begin(), parsed.image.memory.end(), 0),
              kHexBufferSize - 4);
}

struct FaultCase {
    const char* name;
    std::string text;
    HexFault fault;
    std::size_t line;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class HexFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(HexFaults, StopWithTheLineNumber) {
    const FaultCase& c = GetParam();
    HexParseResult parsed = ParseIntelHex(c.text);
    ASSERT_TRUE(parsed.fault) << c.name;
    EXPECT_EQ(parsed.fault->fault, c.fault) << c.name;
    EXPECT_EQ(parsed.fault->line, c.line) << c.name;
}

std::string GoodLine() {
    return HexRecord(0x00, 0, {0x11, 0x22}) + "\n";
}

// A record with one character replaced.
std::string Damaged(std::string record, std::size_t at, char c) {
    record[at] = c;
    return record + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HexFaults,
    ::testing::Values(
        FaultCase{"checksum", "; c\n" + GoodLine() + ":0200000011230A\n", HexFault::kChecksum, 3},
        FaultCase{"data byte changed", GoodLine() + Damaged(HexRecord(0, 2, {1, 2, 3}), 10, '9'),
                  HexFault::kChecksum, 2},
        FaultCase{"letter in data", Damaged(HexRecord(0, 0, {1, 2, 3}), 11, 'G'),
                  HexFault::kNotHexadecimal, 1},
        FaultCase{"letters as count", ":zz0000000102\n", HexFault::kNotHexadecimal, 1},
        FaultCase{"space inside", Damaged(HexRecord(0, 0, {1, 2}), 4, ' '),
                  HexFault::kNotHexadecimal, 1},
        FaultCase{"shorter than its count", GoodLine() + ":0400000011223344\n",
                  HexFault::kShortRecord, 2},
        FaultCase{"cut header", ":0200\n", HexFault::kShortRecord, 1},
        FaultCase{"record line too long", ":10" + std::string(2000, '0') + "\n",
                  HexFault::kLineTooLong, 1},
        FaultCase{"data past the buffer",
                  HexRecord(0x04, 0, {0, 3}) + "\n" + HexRecord(0, 0x7FFF, {1, 2}) + "\n",
                  HexFault::kAddress, 2},
        FaultCase{"address above the buffer", HexRecord(0x04, 0, {0, 5}) + "\n" + ":00000001FF\n",
                  HexFault::kAddress, 2},
        FaultCase{"segment base above the buffer",
                  HexRecord(0x02, 0, {0x30, 0x00}) + "\n" + HexRecord(0, 0, {1}) + "\n",
                  HexFault::kAddress, 2},
        FaultCase{"linear record without its value", HexRecord(0x04, 0, {0x01}) + "\n",
                  HexFault::kNoAddressValue, 1}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST(IntelHex, TheLastBufferByteIsWritableAndTheOneAfterIsNot) {
    const std::string base = HexRecord(0x04, 0, {0, 3}) + "\n";  // 0x18000
    HexParseResult last = ParseIntelHex(base + HexRecord(0, 0x7FFF, {0x5A}) + "\n");
    ASSERT_FALSE(last.fault);
    EXPECT_EQ(last.image.memory[0x1FFFF], 0x5A);
    EXPECT_EQ(last.image.end, 0x20000u);
    HexParseResult past = ParseIntelHex(base + HexRecord(0, 0x8000, {0x5A}) + "\n");
    ASSERT_TRUE(past.fault);
    EXPECT_EQ(past.fault->fault, HexFault::kAddress);
}

struct LengthCase {
    std::uint32_t lastByte;  // address of the highest data byte
    std::uint32_t length;
};

void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << "highest byte at " << c.lastByte;
}

class HexBinaryLengthRule : public ::testing::TestWithParam<LengthCase> {};

TEST_P(HexBinaryLengthRule, RoundsPastTheEndToTheNextKiB) {
    const LengthCase& c = GetParam();
    const std::string text = HexFileOf({0xEE}, static_cast<std::uint16_t>(c.lastByte));
    HexParseResult parsed = ParseIntelHex(text);
    ASSERT_FALSE(parsed.fault);
    std::vector<std::uint8_t> binary = HexBinaryOf(parsed.image);
    ASSERT_EQ(binary.size(), c.length);
    EXPECT_EQ(binary[c.lastByte], 0xEE);
    EXPECT_TRUE(std::all_of(binary.begin() + c.lastByte + 1, binary.end(),
                            [](std::uint8_t b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Cases, HexBinaryLengthRule,
                         ::testing::Values(LengthCase{0x4FFE, 0x5000}, LengthCase{0x4FFF, 0x5400},
                                           LengthCase{0x0000, 0x0400}, LengthCase{0x03FF, 0x0800}));

TEST(IntelHex, BinaryOfNoDataIsOneKiBAndOfAFullBufferRunsPastItInZeros) {
    EXPECT_EQ(HexBinaryOf(ParseIntelHex("; nothing\n:00000001FF\n").image),
              std::vector<std::uint8_t>(1024, 0));

    HexImage full;
    std::fill(full.memory.begin(), full.memory.end(), 0x77);
    full.end = kHexBufferSize;
    std::vector<std::uint8_t> binary = HexBinaryOf(full);
    ASSERT_EQ(binary.size(), kHexBufferSize + 1024u);
    EXPECT_EQ(std::count(binary.begin(), binary.end(), 0x77), kHexBufferSize);
    EXPECT_EQ(std::count(binary.begin(), binary.end(), 0), 1024);
}

}  // namespace
}  // namespace tarvo
