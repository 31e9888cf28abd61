/*
 * Checks how a set of encoded voice lengths, rates and bit counts becomes an address table, a
 * download header and a list of places. A parameterized test feeds each case to LayOutVoiceData
 * and compares all three results with hand-computed values; two plain tests cover the file count
 * overflowing its byte and data too long for the header. No files are touched: lengths are plain
 * numbers, so even a 4 GB input costs nothing.
 */
#include "tools/voice/voice_data_layout.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct LayoutCase {
    const char* label;
    std::vector<VoiceFileFacts> files;
    // Address at which the table begins; the first file follows it. With 0x10000 and a 14-byte
    // table, that file starts at 0x1000E.
    std::uint32_t start;
    bool save, nand, uart;
    Bytes tableStart;  // the table's first bytes; the rest of it is zero
    // Two bytes more than the entries need: 2 + 6 per file, or 2 + 9 with rate and bits saved, so
    // two files give 14 or 20. The NAND cases use a whole 512-byte sector.
    std::size_t tableLength;
    DownloadHeader header;
    // One per input file, empty ones included. On serial flash size is the length minus one, so
    // 1000 bytes give 999; on NAND it is the sector count.
    std::vector<VoiceFilePlace> places;
};

DownloadHeader Header(std::uint8_t port, std::uint8_t flash, std::uint32_t start,
                      std::uint32_t size, std::uint32_t packets) {
    // Assigns these five fields only; anything else in the header comes from the type's own
    // initialisation.
    DownloadHeader h;
    h.port = port;
    h.flash_memory = flash;
    h.start_address = start;
    h.file_size = size;
    h.packet_count = packets;
    return h;
}

// In 512-byte sectors these lengths take 2 and 6, which is where the NAND sizes below come from.
const std::vector<VoiceFileFacts> kTwo = {{1000, 8000, 4}, {3000, 16000, 3}};

class LayOut : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayOut, TableHeaderAndPlaces) {
    const LayoutCase& c = GetParam();
    auto layout = LayOutVoiceData(c.files, c.start, c.save, c.nand, c.uart);
    ASSERT_TRUE(layout) << layout.error().message;
    Bytes expected = c.tableStart;
    // Pads with zeros up to the full length, so the comparison also proves that the unused tail of
    // the table is zero.
    expected.resize(c.tableLength, 0);
    EXPECT_EQ(layout->table, expected);
    EXPECT_EQ(layout->header, c.header);
    // Must stop the test on a mismatch, because the loop indexes both lists by the expected count.
    ASSERT_EQ(layout->places.size(), c.places.size());
    for (std::size_t k = 0; k < c.places.size(); ++k) {
        EXPECT_EQ(layout->places[k].present, c.places[k].present) << k;
        EXPECT_EQ(layout->places[k].start, c.places[k].start) << k;
        EXPECT_EQ(layout->places[k].size, c.places[k].size) << k;
    }
}

// Worked sizes for kTwo: the serial table and data take 14 + 4000 = 4014 bytes, which round up to
// 4032 (63 packets of 64) for USB or 4096 (4 packets of 1024) for UART. NAND takes 1 + 2 + 6
// sectors, or 4608 bytes. Addresses and sizes are stored high byte first, rates low byte first:
// 8000 is 0x1F40 and appears as 0x40, 0x1F.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayOut,
    ::testing::Values(
        LayoutCase{"serial_usb",
                   kTwo,
                   0x10000,
                   false,
                   false,
                   false,
                   {2, 0x01, 0x00, 0x0E, 0x00, 0x03, 0xE7, 0x01, 0x03, 0xF6, 0x00, 0x0B, 0xB7},
                   14,
                   Header(kPortUsb, kFlashSerial, 0x10000, 4032, 63),
                   {{true, 0x1000E, 999}, {true, 0x103F6, 2999}}},
        // NAND stores the first sector + 1 and the sector count - 1; the
        // source gets the sector and count. USB + NAND is not padded.
        LayoutCase{"nand_usb",
                   kTwo,
                   0x10000,
                   false,
                   true,
                   false,
                   {2, 0x00, 0x00, 0x82, 0x00, 0x00, 0x01, 0x00, 0x00, 0x84, 0x00, 0x00, 0x05},
                   512,
                   Header(kPortUsb, kFlashNand, 0x80, 4608, 72),
                   {{true, 0x81, 2}, {true, 0x83, 6}}},
        LayoutCase{"save_freq_nbit",
                   kTwo,
                   0x10000,
                   true,
                   false,
                   false,
                   {2, 0x01, 0x00, 0x14, 0x00, 0x03, 0xE7, 0x40, 0x1F, 4, 0x01, 0x03, 0xFC, 0x00,
                    0x0B, 0xB7, 0x80, 0x3E, 3},
                   20,
                   Header(kPortUsb, kFlashSerial, 0x10000, 4032, 63),
                   {{true, 0x10014, 999}, {true, 0x103FC, 2999}}},
        LayoutCase{"serial_uart",
                   kTwo,
                   0x10000,
                   false,
                   false,
                   true,
                   {2, 0x01, 0x00, 0x0E, 0x00, 0x03, 0xE7, 0x01, 0x03, 0xF6, 0x00, 0x0B, 0xB7},
                   14,
                   Header(kPortUart, kFlashSerial, 0x10000, 4096, 4),
                   {{true, 0x1000E, 999}, {true, 0x103F6, 2999}}},
        // An empty encoded file has no start and size, only its rate and bits.
        LayoutCase{"empty_file",
                   {{0, 8000, 4}, {10, 8000, 3}},
                   0,
                   true,
                   false,
                   false,
                   {2, 0x40, 0x1F, 4, 0x00, 0x00, 0x14, 0x00, 0x00, 0x09, 0x40, 0x1F, 3},
                   20,
                   Header(kPortUsb, kFlashSerial, 0, 64, 1),
                   {{false, 0, 0}, {true, 0x14, 9}}},
        // Addresses keep their low 24 bits in the table, rates their low 16.
        LayoutCase{"wide_values",
                   {{5, 70000, 4}},
                   0x12FFFFF0,
                   true,
                   false,
                   false,
                   {1, 0xFF, 0xFF, 0xFB, 0x00, 0x00, 0x04, 0x70, 0x11, 4},
                   11,
                   Header(kPortUsb, kFlashSerial, 0x12FFFFF0, 64, 1),
                   {{true, 0x12FFFFFB, 4}}},
        // A NAND start inside a sector: start_address is shifted right by 9
        // and file_size is the span from the start address.
        LayoutCase{"nand_unaligned",
                   {{1, 8000, 4}},
                   0x10100,
                   false,
                   true,
                   true,
                   {1, 0x00, 0x00, 0x82, 0x00, 0x00, 0x00},
                   512,
                   Header(kPortUart, kFlashNand, 0x80, 1024, 1),
                   {{true, 0x81, 1}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(LayOut, CountByteHoldsTheCountModulo256) {
    std::vector<VoiceFileFacts> files(257, VoiceFileFacts{2, 8000, 4});
    auto layout = LayOutVoiceData(files, 0, false, false, false);
    ASSERT_TRUE(layout);
    // The table still has room for all 257 entries; only the count byte wraps, from 257 to 1.
    EXPECT_EQ(layout->table.size(), 6u * 257 + 2);
    EXPECT_EQ(layout->table[0], 1);
}

TEST(LayOut, RefusesDataBeyondTheHeaderFields) {
    // Each length fits in 32 bits, but their sum, 0x1000000F0, does not.
    std::vector<VoiceFileFacts> files = {{0xFFFFFFF0ull, 8000, 4}, {0x100, 8000, 4}};
    auto layout = LayOutVoiceData(files, 0, false, false, false);
    ASSERT_FALSE(layout);
    EXPECT_NE(layout.error().message.find("too large"), std::string::npos);
}

}  // namespace
}  // namespace tarvo
