/*
 * Runs the HEX parser on texts built in memory and checks the buffer it fills, the lines it
 * reports and the length of the binary cut from it. Texts are put together from single records,
 * with bases, end records and damage added case by case. Where a suite takes a case struct, its
 * one test body parses that case and compares the result with the figures stored beside it. Line
 * numbers in the tables count every line of the text from 1, blank lines and comments included, so
 * a line added to a case shifts the figures after it.
 */
#include "tools/headergen/intel_hex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/file_io.h"
#include "tests/support/scratch_folder.h"
#include "tools/headergen/hex_test_records.h"

namespace tarvo {
namespace {

using testing::HexFileOf;
using testing::HexRecord;
using testing::PatternBytes;

// A chunk has to end inside the buffer, because HexOfChunks copies it into the expected image at
// this address without a check.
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
        // Each chunk has a seed of its own, 7, 8 and so on, to tell the chunks' contents apart.
        const std::vector<std::uint8_t> data = PatternBytes(chunk.size, seed++);
        // The copy overwrites and never grows the vector, so the caller must pass it at full
        // buffer size.
        std::copy(data.begin(), data.end(), expected.begin() + chunk.address);
        const std::uint32_t unit = kind == BaseRecord::kLinear ? 0x8000 : 0x10;
        // The division rounds down, so the base is never above the chunk. For 0x12345 the linear
        // kind gives value 2 and base 0x10000, leaving 0x2345 for the record address; the segment
        // kind gives 0x1234 and 0x12340, leaving 5.
        const std::uint32_t value = chunk.address / unit;
        const std::uint32_t base = value * unit;
        // The value goes out high byte first and must fit 16 bits; the largest one used, 0x1F00 in
        // segment units, does.
        text +=
            HexRecord(kind == BaseRecord::kLinear ? 0x04 : 0x02, 0,
                      {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}) +
            "\n";
        // A chunk whose size is no multiple of 32 ends in a shorter record: 300 bytes make nine
        // full records and one of 12.
        for (std::size_t at = 0; at < data.size(); at += 32) {
            const std::size_t n = std::min<std::size_t>(32, data.size() - at);
            // One base serves the whole chunk, so the remainder plus the offset must stay below
            // 0x10000 or the cast would wrap it. The linear chunk at 0x1F000 has base 0x18000 and
            // ends with a record at 0x7FE0.
            text += HexRecord(0x00, static_cast<std::uint16_t>(chunk.address - base + at),
                              {data.begin() + static_cast<long>(at),
                               data.begin() + static_cast<long>(at + n)}) +
                    "\n";
        }
    }
    // The end record has address 0 and so lies at the last chunk's base, which must be inside the
    // buffer too, since the parser checks this record's address as well.
    return text + ":00000001FF\n";
}

class HexRoundTrip : public ::testing::TestWithParam<BaseRecord> {};

TEST_P(HexRoundTrip, GivesBackEveryByteWrittenAndZerosElsewhere) {
    // The last chunk lies below the one before it, so the end checked further down has to come
    // from the highest address written, not the latest: 0x1F000 + 0x1000 = 0x20000.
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
    // Two layers are checked in turn: the outer result fails only when the file cannot be read,
    // while a damaged record shows up in the inner fault.
    ASSERT_FALSE(fromFile->fault);
    EXPECT_EQ(fromFile->image.memory, expected);
}

INSTANTIATE_TEST_SUITE_P(Bases, HexRoundTrip,
                         ::testing::Values(BaseRecord::kLinear, BaseRecord::kSegment));

// Value 1 gives base 0x8000, and record address 0x0010 puts the two bytes at 0x8010 and 0x8011, so
// the end is 0x8012. The text has no end-of-file record and still parses without a fault.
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
    // The lines ":", ": note" and ":-1" start with a colon but lack two letters or digits after
    // it, so they are no records. The 5000-character comment passes the line limit without a fault
    // for the same reason.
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
    // The five are three before the ignored types (data, end, data) plus types 3 and 5, which
    // count as records although they write nothing.
    EXPECT_EQ(parsed.records, 5u);
    // Only the bytes 1, 2, 3 and 4 were written, all nonzero, so the zeros number exactly four
    // fewer than the buffer size.
    EXPECT_EQ(std::count(parsed.image.memory.begin(), parsed.image.memory.end(), 0),
              kHexBufferSize - 4);
}

// A record line with its line feed.
std::string Line(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data) {
    return HexRecord(type, address, data) + "\n";
}
// The address field is 0, so the record's absolute address equals the base in effect; the address
// fault cases rely on this.
const std::string kEnd = ":00000001FF\n";

struct NoteCase {
    const char* name;
    std::string text;
    // Extended linear address records of value 1 or more: line, value, base here.
    std::vector<std::array<std::uint64_t, 3>> linearBases;
    HexDataAfterEnd dataAfterEnd;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// place of the whole struct.
void PrintTo(const NoteCase& c, std::ostream* os) {
    *os << c.name;
}

class HexNotes : public ::testing::TestWithParam<NoteCase> {};

// Records that other tools read differently are noted; the data is still
// converted exactly as before.
TEST_P(HexNotes, NameTheLinesOfLinearBasesAndOfDataAfterTheEnd) {
    const NoteCase& c = GetParam();
    HexParseResult parsed = ParseIntelHex(c.text);
    ASSERT_FALSE(parsed.fault) << "line " << parsed.fault->line;
    std::vector<std::array<std::uint64_t, 3>> bases;
    for (const HexBase& base : parsed.linearBases.listed) {
        EXPECT_EQ(base.type, kHexExtendedLinearAddress);
        bases.push_back({base.line, base.value, base.address});
    }
    EXPECT_EQ(bases, c.linearBases);
    // The total equals the listed number only because no case has more than kListedLinearBases
    // such records; the test with 40 of them covers the other side.
    EXPECT_EQ(parsed.linearBases.count, bases.size());
    EXPECT_EQ(parsed.linearBases.lastLine, bases.empty() ? 0 : bases.back()[0]);
    EXPECT_EQ(parsed.dataAfterEnd.endLine, c.dataAfterEnd.endLine);
    EXPECT_EQ(parsed.dataAfterEnd.count, c.dataAfterEnd.count);
    EXPECT_EQ(parsed.dataAfterEnd.firstLine, c.dataAfterEnd.firstLine);
    EXPECT_EQ(parsed.dataAfterEnd.lastLine, c.dataAfterEnd.lastLine);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HexNotes,
    ::testing::Values(
        NoteCase{"plain_file", HexFileOf({1, 2, 3}), {}, {2, 0, 0, 0}},
        NoteCase{"no_end_record", Line(0, 0, {1}), {}, {}},
        NoteCase{"linear_zero_and_segment_bases",
                 Line(4, 0, {0, 0}) + Line(0, 0, {1}) + Line(2, 0, {0x10, 0}) + kEnd,
                 {},
                 {4, 0, 0, 0}},
        NoteCase{"linear_bases_one_and_three",
                 "; two blocks\n" + Line(4, 0, {0, 1}) + Line(0, 0x10, {1}) + Line(4, 0, {0, 0}) +
                     Line(4, 0, {0, 3}) + Line(0, 0, {2}) + kEnd,
                 {{2, 1, 0x8000}, {5, 3, 0x18000}},
                 {7, 0, 0, 0}},
        NoteCase{"repeated_linear_base",
                 Line(4, 0, {0, 2}) + Line(0, 0, {1}) + Line(4, 0, {0, 2}) + Line(0, 1, {2}),
                 {{1, 2, 0x10000}, {3, 2, 0x10000}},
                 {}},
        NoteCase{"one_data_record_after_the_end",
                 Line(0, 0, {1}) + kEnd + "\n" + Line(0, 0x100, {2}),
                 {},
                 {2, 1, 4, 4}},
        NoteCase{"a_second_file_after_the_end",
                 HexFileOf({1, 2}) + Line(4, 0, {0, 1}) + Line(0, 0, {3}) + Line(0, 1, {4}) + kEnd +
                     Line(0, 2, {5}),
                 {{3, 1, 0x8000}},
                 {2, 3, 4, 7}},
        NoteCase{"only_other_records_after_the_end",
                 Line(0, 0, {1}) + kEnd + Line(4, 0, {0, 0}) + Line(5, 0, {0, 0, 0, 0}),
                 {},
                 {2, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that repeats such records keeps the first ones and counts the rest,
// so the notes stay small whatever the file holds.
TEST(IntelHex, ManyLinearBasesAreCountedPastTheFirstOnes) {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += Line(4, 0, {0, static_cast<std::uint8_t>(1 + i % 3)}) + Line(0, 0, {1});
    HexParseResult parsed = ParseIntelHex(text);
    ASSERT_FALSE(parsed.fault);
    ASSERT_EQ(parsed.linearBases.listed.size(), kListedLinearBases);
    EXPECT_EQ(parsed.linearBases.listed.back().line, 2 * kListedLinearBases - 1);
    EXPECT_EQ(parsed.linearBases.count, 40u);
    EXPECT_EQ(parsed.linearBases.lastLine, 79u);
    EXPECT_EQ(parsed.image.memory[0x8000], 1);
    EXPECT_EQ(parsed.image.memory[0x18000], 1);
}

struct AddressFaultCase {
    const char* name;
    std::string text;
    std::size_t line;
    std::uint64_t address;  // where the record would go
    std::size_t count;      // its data bytes (0 for other record types)
    HexBase base;
};

void PrintTo(const AddressFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class HexAddressFaults : public ::testing::TestWithParam<AddressFaultCase> {};

// Checks the details that AddressFaultText turns into words; HexFaults compares only the kind of
// fault and its line.
TEST_P(HexAddressFaults, GiveTheComputedAddressAndTheBaseRecord) {
    const AddressFaultCase& c = GetParam();
    HexParseResult parsed = ParseIntelHex(c.text);
    ASSERT_TRUE(parsed.fault);
    EXPECT_EQ(parsed.fault->fault, HexFault::kAddress);
    EXPECT_EQ(parsed.fault->line, c.line);
    EXPECT_EQ(parsed.fault->address, c.address);
    EXPECT_EQ(parsed.fault->count, c.count);
    EXPECT_EQ(parsed.fault->base.type, c.base.type);
    EXPECT_EQ(parsed.fault->base.line, c.base.line);
    EXPECT_EQ(parsed.fault->base.value, c.base.value);
    EXPECT_EQ(parsed.fault->base.address, c.base.address);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HexAddressFaults,
    ::testing::Values(AddressFaultCase{"data_across_the_end_by_a_linear_base",
                                       Line(4, 0, {0, 3}) + Line(0, 0x7FF8, PatternBytes(16)),
                                       2,
                                       0x1FFF8,
                                       16,
                                       {kHexExtendedLinearAddress, 1, 3, 0x18000}},
                      AddressFaultCase{"end_record_beyond_a_linear_base",
                                       Line(0, 0, {1}) + Line(4, 0, {0, 5}) + kEnd,
                                       3,
                                       0x28000,
                                       0,
                                       {kHexExtendedLinearAddress, 2, 5, 0x28000}},
                      AddressFaultCase{"end_record_above_a_linear_base",
                                       Line(4, 0, {0, 4}) + ":00000101FE\n",
                                       2,
                                       0x20001,
                                       0,
                                       {kHexExtendedLinearAddress, 1, 4, 0x20000}},
                      AddressFaultCase{"data_by_a_segment_base",
                                       Line(2, 0, {0x20, 0x00}) + Line(0, 0, {1}),
                                       2,
                                       0x20000,
                                       1,
                                       {kHexExtendedSegmentAddress, 1, 0x2000, 0x20000}}),
    [](const auto& info) { return std::string(info.param.name); });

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
    // A valid line put before a damaged one moves the expected fault to a later line, which shows
    // that lines are counted.
    return HexRecord(0x00, 0, {0x11, 0x22}) + "\n";
}

// A record with one character replaced.
std::string Damaged(std::string record, std::size_t at, char c) {
    // The index counts characters of the record: the colon is 0, the count 1 and 2, the address 3
    // to 6, the type 7 and 8, and data starts at 9. It must lie inside the record. Index 10 is
    // thus the second digit of the first data byte.
    record[at] = c;
    return record + "\n";
}

// In the first case the bytes 02, 11, 23 and 0A sum to 0x40 instead of 0. The letters "zz" make
// the line a record but are no hexadecimal digits. ":0400000011223344" holds its four data bytes
// but no checksum byte, and that too is a short record. In "data past the buffer" the first byte
// would still fit at 0x1FFFF, but the second would go to 0x20000.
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
        // GoogleTest accepts only letters, digits and underscores in these names, while the case
        // names here contain spaces.
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST(IntelHex, TheLastBufferByteIsWritableAndTheOneAfterIsNot) {
    const std::string base = HexRecord(0x04, 0, {0, 3}) + "\n";  // 0x18000
    // 0x18000 + 0x7FFF is 0x1FFFF, the last index of the buffer; record address 0x8000 below gives
    // 0x20000, one past it.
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
    // The cast limits cases to highest bytes below 0x10000; a larger address would need a base
    // record.
    const std::string text = HexFileOf({0xEE}, static_cast<std::uint16_t>(c.lastByte));
    HexParseResult parsed = ParseIntelHex(text);
    ASSERT_FALSE(parsed.fault);
    std::vector<std::uint8_t> binary = HexBinaryOf(parsed.image);
    ASSERT_EQ(binary.size(), c.length);
    EXPECT_EQ(binary[c.lastByte], 0xEE);
    EXPECT_TRUE(std::all_of(binary.begin() + c.lastByte + 1, binary.end(),
                            [](std::uint8_t b) { return b == 0; }));
}

// The end is one above the highest byte. 0x4FFE gives end 0x4FFF and length 0x5000, while 0x4FFF
// gives end 0x5000, already a multiple of 1024, and so a further 1024 bytes: 0x5400.
INSTANTIATE_TEST_SUITE_P(Cases, HexBinaryLengthRule,
                         ::testing::Values(LengthCase{0x4FFE, 0x5000}, LengthCase{0x4FFF, 0x5400},
                                           LengthCase{0x0000, 0x0400}, LengthCase{0x03FF, 0x0800}));

TEST(IntelHex, BinaryOfNoDataIsOneKiBAndOfAFullBufferRunsPastItInZeros) {
    // With no data the end is 0, which counts as a multiple of 1024, so the binary is 1024 zeros
    // and not empty.
    EXPECT_EQ(HexBinaryOf(ParseIntelHex("; nothing\n:00000001FF\n").image),
              std::vector<std::uint8_t>(1024, 0));

    // Built by hand instead of parsed. Its end of 0x20000 is a multiple of 1024, so the binary is
    // 1024 bytes longer than the buffer and that tail has to be zeros.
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
