/*
 * Checks channel scaling against worked values, and feeds parsed masks straight into
 * ColourOfPixel, so that a wrong shift or width would also show as a wrong colour.
 */
#include "tools/image/bitmap_bitfields.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(ScaleChannel, RepeatsNarrowChannelsAndKeepsTheTopOfWideOnes) {
    struct Case {
        std::uint32_t value;
        unsigned bits;
        std::uint32_t scaled;
    };
    // The three bits 101 repeat to 10110110, so 0x5 gives 0xB6. The ten-bit 0x1FF just loses its
    // low two bits and gives 0x7F, with no rounding up.
    const Case cases[] = {
        {0x00, 5, 0x00},   {0x1F, 5, 0xFF},   {0x10, 5, 0x84},    {0x01, 5, 0x08},
        {0x3F, 6, 0xFF},   {0x20, 6, 0x82},   {0x01, 6, 0x04},    {0x1, 1, 0xFF},
        {0x5, 3, 0xB6},    {0xA, 4, 0xAA},    {0xAB, 8, 0xAB},    {0x3FF, 10, 0xFF},
        {0x200, 10, 0x80}, {0x1FF, 10, 0x7F}, {0xFFFF, 16, 0xFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScaleChannel(c.value, c.bits), c.scaled)
            << c.value << " of " << c.bits << " bits";
}

TEST(FieldsOfMasks, FindsEachChannel) {
    auto fields = FieldsOfMasks(0xF800, 0x07E0, 0x001F, 16);
    ASSERT_TRUE(fields) << fields.error().message;
    EXPECT_EQ(fields->red.shift, 11u);
    EXPECT_EQ(fields->red.bits, 5u);
    EXPECT_EQ(fields->green.shift, 5u);
    EXPECT_EQ(fields->green.bits, 6u);
    EXPECT_EQ(fields->blue.shift, 0u);
    EXPECT_EQ(fields->blue.bits, 5u);
    // Red and blue are all ones here and green is zero.
    EXPECT_EQ(ColourOfPixel(0xF81F, *fields), 0xFF00FFu);
}

}  // namespace
}  // namespace tarvo
