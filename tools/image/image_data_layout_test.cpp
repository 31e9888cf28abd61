/*
 * Checks the layout as a whole: start addresses, table bytes, header and trailing padding for one
 * set of options at a time, then the refusals. The parameterized test feeds each LayoutCase
 * through LayOutImageData and afterwards asks ImageDataPaddingFor about the bytes such a file
 * would hold. A separate test matches part of the error message, which shows that the intended
 * limit was the one that stopped the call.
 */
#include "tools/image/image_data_layout.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One set of inputs followed by the results expected for it. The starts are in bytes for Serial
// flash and in 512-byte units for NAND, as the layout returns them.
struct LayoutCase {
    const char* name;
    ImageDataOptions options;
    std::vector<std::uint64_t> sizes;
    std::vector<std::uint32_t> starts;
    Bytes table;
    DownloadHeader header;
    std::uint64_t padding;  // after the table and the images
};

class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, AssignsAddressesAndFillsTheHeader) {
    const LayoutCase& c = GetParam();
    auto layout = LayOutImageData(c.options, c.sizes);
    // Has to be an ASSERT, because the lines below dereference the result.
    ASSERT_TRUE(layout) << layout.error().message;
    EXPECT_EQ(layout->startAddresses, c.starts);
    EXPECT_EQ(layout->table, c.table);
    EXPECT_EQ(layout->header, c.header);
    // Adds the real image sizes, not whole NAND units, since the images lie back to back in the
    // file. For NandUart that is 6 + 700 = 706 bytes, and 1024 - 706 leaves 318 zeros.
    std::uint64_t written = layout->table.size();
    for (std::uint64_t size : c.sizes)
        written += size;
    EXPECT_EQ(ImageDataPaddingFor(written, c.options), c.padding);
}

// NandUnaligned in numbers: the table ends at 1023 + 9 = 1032, which lies in unit 2. The 513-byte
// image takes units 2 and 3, the 7-byte one unit 4, so the span ends at 5 * 512 = 2560. Less the
// start address 1023, that makes 1537 bytes, or 25 packets of 64.
INSTANTIATE_TEST_SUITE_P(
    Cases, Layout,
    ::testing::Values(
        // Serial flash: images follow the table byte by byte; L = 26 rounds to 64.
        LayoutCase{"SerialUsb",
                   {0x1000, false, false},
                   {7, 10},
                   {0x1009, 0x1010},
                   {0, 2, 0x00, 0x10, 0x09, 0x00, 0x10, 0x10, 0},
                   {'$', kPortUsb, kFlashSerial, 0x1000, 64, 1},
                   38},
        LayoutCase{"SerialUart",
                   {0x1000, false, true},
                   {7, 10},
                   {0x1009, 0x1010},
                   {0, 2, 0x00, 0x10, 0x09, 0x00, 0x10, 0x10, 0},
                   {'$', kPortUart, kFlashSerial, 0x1000, 1024, 1},
                   998},
        // NAND: units of 512 bytes; USB with NAND is neither rounded nor padded.
        LayoutCase{"NandUsb",
                   {0x200, true, false},
                   {700},
                   {1},
                   {0, 1, 0, 0, 1, 0},
                   {'$', kPortUsb, kFlashNand, 1, 1024, 16},
                   0},
        LayoutCase{"NandUart",
                   {0x200, true, true},
                   {700},
                   {1},
                   {0, 1, 0, 0, 1, 0},
                   {'$', kPortUart, kFlashNand, 1, 1024, 1},
                   318},
        // The first image shares the unit that holds the table's end; each
        // image then takes whole units.
        LayoutCase{"NandUnaligned",
                   {0x3FF, true, false},
                   {513, 7},
                   {2, 4},
                   {0, 2, 0, 0, 2, 0, 0, 4, 0},
                   {'$', kPortUsb, kFlashNand, 1, 2560 - 0x3FF, 25},
                   0},
        LayoutCase{"SerialHighAddressKeepsItsTopBitsInTheHeader",
                   {0xFFFFE0, false, false},
                   {7},
                   {0xFFFFE6},
                   {0, 1, 0xFF, 0xFF, 0xE6, 0},
                   {'$', kPortUsb, kFlashSerial, 0xFFFFE0, 64, 1},
                   51}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Layout, RefusesWhatTheTableOrHeaderCannotHold) {
    struct Case {
        ImageDataOptions options;
        std::vector<std::uint64_t> sizes;
        const char* hint;
    };
    // Each case trips a different check. The 65536 sizes are refused before an address is
    // assigned; the 5,000,000,000-byte image starts at unit 0, which the table can hold, so only
    // its span is too large.
    const Case cases[] = {
        // The second image would start at 0x1000000.
        {{0xFFFFF0, false, false}, {7, 7}, "24-bit"},
        {{0, false, false}, std::vector<std::uint64_t>(65536, 7), "65535"},
        {{0, true, false}, {5'000'000'000ull}, "4 GiB"},
    };
    for (const Case& c : cases) {
        auto layout = LayOutImageData(c.options, c.sizes);
        ASSERT_FALSE(layout) << c.hint;
        EXPECT_NE(layout.error().message.find(c.hint), std::string::npos) << layout.error().message;
    }
}

}  // namespace
}  // namespace tarvo
