/*
 * Runs ParseStartAddress over a table of texts, each paired with its address or with nothing where
 * the text must be refused.
 */
#include "tools/voice/voice_run_settings.h"

#include <gtest/gtest.h>

#include <optional>

namespace tarvo {
namespace {

struct AddressCase {
    std::string text;
    std::optional<std::uint32_t> address;  // none: refused
};

class StartAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(StartAddress, ReadsHexUpToTheFirstOtherCharacter) {
    auto address = ParseStartAddress(GetParam().text);
    // ASSERT ends the case on a mismatch, so below both sides hold a value or neither does.
    ASSERT_EQ(address.has_value(), GetParam().address.has_value())
        << GetParam().text << ": " << (address ? "" : address.error().message);
    if (address)
        EXPECT_EQ(*address, *GetParam().address);
    else
        EXPECT_NE(address.error().message.find(GetParam().text), std::string::npos);
}

// "0xzz" gives 0 because no digit follows the x, so just the leading 0 is read. FFFFFFFF and
// 100000000 lie on either side of the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartAddress,
    ::testing::Values(AddressCase{"0", 0}, AddressCase{"10000", 0x10000},
                      AddressCase{"0x1F000", 0x1F000}, AddressCase{" 1f000 kb", 0x1F000},
                      AddressCase{"0x", 0}, AddressCase{"0xzz", 0},
                      AddressCase{"FFFFFFFF", 0xFFFFFFFFu}, AddressCase{"000000010", 0x10},
                      AddressCase{"100000000", std::nullopt}, AddressCase{"", std::nullopt},
                      AddressCase{"zz", std::nullopt}, AddressCase{"-10", std::nullopt}));

}  // namespace
}  // namespace tarvo
