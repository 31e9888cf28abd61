/*
 * Compares the generated rule lines with exact expected text for one and two ids, and checks the
 * error for an empty list. RuleLines strips the header first, so its wording can change without
 * breaking the line comparison.
 */
#include "usblink/udev_rule.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

namespace tarvo {
namespace {

// The lines of text that are not comments.
std::vector<std::string> RuleLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

struct RuleCase {
    const char* name;
    std::vector<UsbId> ids;
    std::vector<std::string> lines;

    // GoogleTest finds this through the argument's type and prints the case name instead of the
    // raw bytes of the struct.
    friend void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }
};

class UdevRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(UdevRule, HasOneUaccessLinePerIdInLowerCaseHex) {
    auto rule = FormatUdevRule(GetParam().ids);
    ASSERT_TRUE(rule) << rule.error().message;
    EXPECT_EQ(RuleLines(*rule), GetParam().lines);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(rule->rfind("# ", 0), 0u) << "starts with its comment header";
    EXPECT_EQ(rule->back(), '\n');
}

// The second case puts the larger vendor id first, so sorting the ids would fail it, and 0003 and
// 0001 check the zero padding.
INSTANTIATE_TEST_SUITE_P(
    Ids, UdevRule,
    ::testing::Values(
        RuleCase{
            "OneId",
            {{0xFFFF, 0xED06}},
            {R"(SUBSYSTEM=="usb", ATTRS{idVendor}=="ffff", ATTRS{idProduct}=="ed06", TAG+="uaccess")"}},
        RuleCase{
            "TwoIdsInTheirOrder",
            {{0x1A2B, 0x0003}, {0x0001, 0xC0DE}},
            {R"(SUBSYSTEM=="usb", ATTRS{idVendor}=="1a2b", ATTRS{idProduct}=="0003", TAG+="uaccess")",
             R"(SUBSYSTEM=="usb", ATTRS{idVendor}=="0001", ATTRS{idProduct}=="c0de", TAG+="uaccess")"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UdevRule, WithoutAnIdSaysWhatToSet) {
    auto rule = FormatUdevRule({});
    ASSERT_FALSE(rule);
    EXPECT_NE(rule.error().message.find("KAVRIN_USB_ID=VVVV:PPPP"), std::string::npos)
        << rule.error().message;
}

}  // namespace
}  // namespace tarvo
