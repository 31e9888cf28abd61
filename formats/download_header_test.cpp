/*
 * Checks the download header from its byte layout up to whole image files. Tables of cases cover
 * the rounding to packets and the logged lines, while the file tests write into a scratch folder
 * and read back what is there. Expected bytes, sizes and texts are written out as literals for the
 * layout, rounding and log checks, so a mistake made alike in encoding and decoding would still be
 * noticed.
 */
#include "formats/download_header.h"

#include <gtest/gtest.h>

#include "tests/support/scratch_folder.h"

namespace tarvo {
namespace {

using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;

TEST(DownloadHeader, EncodesUnalignedLittleEndianFields) {
    // Every byte of the three 32-bit values is different, so a swapped or misplaced byte cannot go
    // unseen.
    DownloadHeader header{'$', kPortUsb, kFlashNand, 0x11223344, 0xA0B0C0D0, 0x01020304};
    auto bytes = EncodeDownloadHeader(header);
    const EncodedDownloadHeader expected = {'$',  1,    3,    0x44, 0x33, 0x22, 0x11, 0xD0,
                                            0xC0, 0xB0, 0xA0, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(bytes, expected);
    // Decoding the same bytes must give back an equal header, compared field by field by the
    // defaulted operator.
    EXPECT_EQ(DecodeDownloadHeader(bytes), header);
}

// The inputs of FillDownloadHeader, then the two values it has to derive from them.
struct FillCase {
    std::uint64_t payload;
    std::uint8_t port;
    std::uint8_t flash;
    PacketPadding padding;
    std::uint32_t fileSize;
    std::uint32_t packets;
};

class FillRule : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillRule, RoundsToWholePackets) {
    const FillCase& c = GetParam();
    // The start address is the same for every memory, NAND included, which shows that filling
    // stores it without scaling.
    DownloadHeader h = FillDownloadHeader(c.payload, c.port, c.flash, 0x40, c.padding);
    EXPECT_EQ(h.mark, '$');
    EXPECT_EQ(h.port, c.port);
    EXPECT_EQ(h.flash_memory, c.flash);
    EXPECT_EQ(h.start_address, 0x40u);
    EXPECT_EQ(h.file_size, c.fileSize);
    EXPECT_EQ(h.packet_count, c.packets);
}

// Covers an exact fit, one byte over and nothing at all: 1025 bytes over UART need 2 packets and
// are stored as 2048, while 0 bytes need none. Unpadded, 100 bytes over USB still count as 2
// packets but keep their length of 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, FillRule,
    ::testing::Values(
        FillCase{100, kPortUart, kFlashSerial, PacketPadding::kPadToPackets, 1024, 1},
        FillCase{100, kPortUsb, kFlashSerial, PacketPadding::kPadToPackets, 128, 2},
        FillCase{2048, kPortUart, kFlashEFlash, PacketPadding::kPadToPackets, 2048, 2},
        FillCase{2048, kPortUsb, kFlashEFlash, PacketPadding::kPadToPackets, 2048, 32},
        FillCase{0, kPortUsb, kFlashSerial, PacketPadding::kPadToPackets, 0, 0},
        FillCase{0, kPortUart, kFlashSerial, PacketPadding::kPadToPackets, 0, 0},
        FillCase{1025, kPortUart, kFlashSerial, PacketPadding::kPadToPackets, 2048, 2},
        // USB images for NAND from the image and voice tools stay unpadded.
        FillCase{100, kPortUsb, kFlashNand, PacketPadding::kNoPadding, 100, 2},
        FillCase{4608, kPortUsb, kFlashNand, PacketPadding::kNoPadding, 4608, 72}));

// A header with the lines it must produce, in the order they are logged.
struct LogCase {
    DownloadHeader header;
    std::vector<std::string> lines;
};

class LogLines : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogLines, AreTheFiveWorkflowLines) {
    EXPECT_EQ(DownloadHeaderLogLines(GetParam().header), GetParam().lines);
}

// The NAND case expects 0x40 * 512 = 0x8000. Memory 4 in the last case is not NAND, so its address
// is logged as stored, and the largest 32-bit size shows that the number is printed unsigned.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogLines,
    ::testing::Values(
        LogCase{{'$', 1, 2, 0x1000, 128, 2},
                {"-> port: USB", "-> flash memory: Serial", "-> start address: 0x00001000",
                 "-> file size: 128", "-> packet count: 2"}},
        LogCase{{'$', 0, 1, 0, 1024, 1},
                {"-> port: UART", "-> flash memory: e-flash", "-> start address: 0x00000000",
                 "-> file size: 1024", "-> packet count: 1"}},
        // NAND start addresses are sectors of 512 bytes.
        LogCase{{'$', 1, 3, 0x40, 4608, 72},
                {"-> port: USB", "-> flash memory: NAND", "-> start address: 0x00008000",
                 "-> file size: 4608", "-> packet count: 72"}},
        // Any nonzero port is USB; an unknown memory repeats the port line.
        LogCase{{'$', 2, 4, 0xABCDEF01, 4294967295u, 0},
                {"-> port: USB", "-> port: USB", "-> start address: 0xabcdef01",
                 "-> file size: 4294967295", "-> packet count: 0"}}));

TEST(ReadDownloadHeader, ReadsOnlyTheFirstFifteenBytes) {
    ScratchFolder folder;
    DownloadHeader header = FillDownloadHeader(100, kPortUsb, kFlashSerial, 7);
    auto bytes = MakeHeaderBlock(header);
    bytes[15] = 0xFF;  // never interpreted
    // Leaves a file of 16 bytes, far short of a full header block, which must still be accepted
    // because only 15 are needed.
    bytes.resize(15 + 1);
    WriteBytes(folder / "img", bytes);
    auto read = ReadDownloadHeader(folder / "img");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, header);
}

TEST(ReadDownloadHeader, RefusesShortFilesAndAWrongMark) {
    ScratchFolder folder;
    // All 14 bytes are "$", so the mark is right and only the length can be the reason for
    // refusal.
    WriteBytes(folder / "short", std::vector<std::uint8_t>(14, '$'));
    // Long enough for a header, so here only the first byte can be the reason.
    std::vector<std::uint8_t> wrongMark(1024, 0);
    wrongMark[0] = '#';
    WriteBytes(folder / "mark", wrongMark);

    auto shortRead = ReadDownloadHeader(folder / "short");
    ASSERT_FALSE(shortRead);
    EXPECT_NE(shortRead.error().message.find("too short"), std::string::npos);
    auto markRead = ReadDownloadHeader(folder / "mark");
    ASSERT_FALSE(markRead);
    EXPECT_NE(markRead.error().message.find("\"$\""), std::string::npos);
    EXPECT_FALSE(ReadDownloadHeader(folder / "missing"));
}

TEST(WriteDownloadImage, PadsThePayloadWithZerosToFileSize) {
    ScratchFolder folder;
    std::vector<std::uint8_t> payload(100, 0xAB);
    // UART packets hold 1024 bytes, so a payload of 100 gets a file_size of 1024 and 924 bytes of
    // padding.
    DownloadHeader header = FillDownloadHeader(payload.size(), kPortUart, kFlashSerial, 0);
    ASSERT_TRUE(WriteDownloadImage(folder / "img", header, payload));
    auto image = ReadBytes(folder / "img");
    ASSERT_EQ(image.size(), 1024u + 1024u);
    const auto encoded = EncodeDownloadHeader(header);
    EXPECT_TRUE(std::equal(encoded.begin(), encoded.end(), image.begin()));
    EXPECT_TRUE(
        std::all_of(image.begin() + 15, image.begin() + 1024, [](auto b) { return b == 0; }));
    // The payload starts right after the block and ends at 1024 + 100 = 1124; everything from
    // there on is padding.
    EXPECT_TRUE(
        std::all_of(image.begin() + 1024, image.begin() + 1124, [](auto b) { return b == 0xAB; }));
    EXPECT_TRUE(std::all_of(image.begin() + 1124, image.end(), [](auto b) { return b == 0; }));
}

// file_size is 0 here and does not exceed the payload, so no padding is written and the file ends
// with the block.
TEST(WriteDownloadImage, EmptyPayloadGivesABareHeaderBlock) {
    ScratchFolder folder;
    DownloadHeader header = FillDownloadHeader(0, kPortUsb, kFlashSerial, 0);
    ASSERT_TRUE(WriteDownloadImage(folder / "img", header, {}));
    EXPECT_EQ(ReadBytes(folder / "img").size(), 1024u);
}

}  // namespace
}  // namespace tarvo
