/*
 * Pins down the byte layout of the package table and the XOR that scrambles entry data, working
 * purely in memory. Tables are encoded and decoded again, or given to the validator with offsets
 * set by hand. The XOR is compared with a plain byte-by-byte form of the same rule, which guards
 * its block-wise loop.
 */
#include "package/package_format.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tarvo {
namespace {

TEST(IsPlainFileName, AcceptsOnlyNamesWithoutFolderParts) {
    // Three dots pass because only the exact names "." and ".." are refused.
    for (const char* good : {"edogvoice.hdr", "a", "...", "name with space", "x.y.z"})
        EXPECT_TRUE(IsPlainFileName(good)) << good;
    for (const char* bad : {"", ".", "..", "..\\evil", "../evil", "a/b", "a\\b", "c:x", "/abs"})
        EXPECT_FALSE(IsPlainFileName(bad)) << bad;
}

TEST(PackageTable, EncodeDecodeRoundTripsWithDataOffsets) {
    PackageTable table;
    // The zero data offsets are placeholders: the encoder does not store them and the decoder
    // works them out from the sizes.
    table[0] = {"edogvoice.hdr", 5, 0};
    table[1] = {std::string(28, 'n'), 0x01020304, 0};  // 28 characters, no terminator
    table[2] = {"s", 0, 0};
    auto bytes = EncodePackageTable(table);
    ASSERT_TRUE(bytes);
    // Entry 1 starts at byte 32 and its size follows the 28-byte name, so the size fills bytes 60
    // to 63, lowest byte first.
    EXPECT_EQ((*bytes)[60], 0x04);  // entry 1 size, little-endian
    EXPECT_EQ((*bytes)[63], 0x01);
    PackageTable decoded = DecodePackageTable(*bytes);
    EXPECT_EQ(decoded[0].name, "edogvoice.hdr");
    EXPECT_EQ(decoded[1].name, std::string(28, 'n'));
    EXPECT_EQ(decoded[2].name, "s");
    EXPECT_EQ(decoded[0].dataOffset, 96u);
    EXPECT_EQ(decoded[1].dataOffset, 101u);
    EXPECT_EQ(decoded[2].dataOffset, 101u + 0x01020304u);
}

TEST(PackageTable, EncodeRefusesNamesThatCannotBeStored) {
    for (const std::string& bad : {std::string(29, 'n'), std::string("../x"), std::string()}) {
        PackageTable table;
        table[0].name = bad;
        table[1].name = "b";
        table[2].name = "c";
        EXPECT_FALSE(EncodePackageTable(table)) << bad;
    }
}

TEST(PackageTable, ValidationFindsDataPastTheEndAndBadNames) {
    PackageTable table;
    table[0] = {"a", 10, 96};
    table[1] = {"b", 10, 106};
    table[2] = {"c", 10, 116};
    // Entry 2 ends at 116 + 10 = 126, and an end equal to the package size is allowed. With 125
    // bytes only that entry falls short.
    EXPECT_TRUE(ValidatePackageTable(table, 126, "p"));
    auto truncated = ValidatePackageTable(table, 125, "p");
    ASSERT_FALSE(truncated);
    EXPECT_NE(truncated.error().message.find("entry 2 (c)"), std::string::npos);
    table[1].name = "..";
    EXPECT_FALSE(ValidatePackageTable(table, 126, "p"));
}

TEST(ScrambleWithKey, MatchesTheBytewiseRuleAtEveryPhaseLengthAndAlignment) {
    // Lengths around the 64-byte blocks the XOR works in, data starting off
    // any alignment, and the bytes around the data left alone.
    Key key;
    for (std::size_t i = 0; i < kKeySize; ++i)
        key[i] = static_cast<std::uint8_t>(0x10 + i * 7);
    for (std::uint64_t phase : {0u, 1u, 15u, 16u, 33u}) {
        for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 100u, 128u, 1000u}) {
            for (std::size_t start : {0u, 1u, 9u}) {
                std::vector<std::uint8_t> buffer(start + length + 8);
                for (std::size_t i = 0; i < buffer.size(); ++i)
                    buffer[i] = static_cast<std::uint8_t>(i * 3);
                std::vector<std::uint8_t> expected = buffer;
                for (std::size_t i = 0; i < length; ++i)
                    expected[start + i] ^= key[(phase + i) % 16];
                ScrambleWithKey(std::span(buffer).subspan(start, length), key, phase);
                // Comparing whole buffers also catches a write before start or into the 8 bytes
                // after the data.
                EXPECT_EQ(buffer, expected)
                    << "phase " << phase << " length " << length << " start " << start;
            }
        }
    }
}

}  // namespace
}  // namespace tarvo
