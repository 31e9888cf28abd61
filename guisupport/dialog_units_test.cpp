/*
 * Checks the three dialog unit conversions against tables of values. A case struct carries the
 * inputs and the exact result expected, a parameterised test compares the two, and a PrintTo
 * overload shows the inputs when a case fails. A new case needs just another entry in its table.
 */
#include "guisupport/dialog_units.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tarvo {
namespace {

struct BaseCase {
    int lettersWidth, fontHeight;
    DialogBaseUnits expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BaseCase; without it a failure would show the case as raw bytes.
void PrintTo(const BaseCase& c, std::ostream* out) {
    *out << c.lettersWidth << " wide, " << c.fontHeight << " high";
}

class BaseUnitsTest : public ::testing::TestWithParam<BaseCase> {};

TEST_P(BaseUnitsTest, AverageOfTheLettersRoundedAndTheHeight) {
    const BaseCase& c = GetParam();
    EXPECT_EQ(BaseUnitsFromTextExtent(c.lettersWidth, c.fontHeight), c.expected);
}

// Half of 52 is added before the division: 337 becomes 363 / 52 = 6, while 338 becomes 364 / 52 =
// 7.
INSTANTIATE_TEST_SUITE_P(Fonts, BaseUnitsTest,
                         ::testing::Values(BaseCase{312, 12, {6, 12}},  // 6 pixels a letter
                                           BaseCase{337, 13, {6, 13}},  // 6.48: down
                                           BaseCase{338, 13, {7, 13}},  // 6.5: up
                                           BaseCase{353, 13, {7, 13}}, BaseCase{0, 0, {0, 0}}));

struct UnitsCase {
    DialogBaseUnits units;
    int x, y, width, height;
    PixelRect expected;
};

void PrintTo(const UnitsCase& c, std::ostream* out) {
    *out << c.units.x << "x" << c.units.y << ": " << c.x << "," << c.y << "," << c.width << ","
         << c.height;
}

class DialogUnitsTest : public ::testing::TestWithParam<UnitsCase> {};

TEST_P(DialogUnitsTest, ConvertsEdgeByEdgeRoundingHalfAway) {
    const UnitsCase& c = GetParam();
    EXPECT_EQ(DialogUnitsToPixels(c.units, c.x, c.y, c.width, c.height), c.expected);
}

constexpr DialogBaseUnits k6x12{6, 12};
constexpr DialogBaseUnits k7x13{7, 13};

// The negative case pins rounding away from zero: x runs from -4.5 to -1.5, that is -5 to -2, and
// y from -7.5 to -4.5, that is -8 to -5, so both sides are 3.
INSTANTIATE_TEST_SUITE_P(
    Controls, DialogUnitsTest,
    ::testing::Values(UnitsCase{k6x12, 267, 169, 56, 34, {401, 254, 84, 51}},  // the update button
                      UnitsCase{k6x12, 0, 161, 258, 25, {0, 242, 387, 37}},    // the update choice
                      UnitsCase{k6x12, 8, 194, 221, 16, {12, 291, 332, 24}},   // the status line
                      UnitsCase{k6x12, 63, 170, 32, 11, {95, 255, 48, 17}},    // a check box
                      UnitsCase{k6x12, 0, 0, 348, 432, {0, 0, 522, 648}},      // the whole template
                      UnitsCase{k6x12, -3, -5, 2, 2, {-5, -8, 3, 3}},
                      // A wider font widens every control with it.
                      UnitsCase{k7x13, 7, 272, 63, 10, {12, 442, 111, 16}},  // "Temp file clean"
                      UnitsCase{k7x13, 0, 0, 514, 288, {0, 0, 900, 468}},    // the wave list dialog
                      UnitsCase{k7x13, 101, 0, 27, 8, {177, 0, 47, 13}}));   // "Address"

struct CentreCase {
    int screenWidth, screenHeight, windowWidth, windowHeight;
    int left, top;
};

void PrintTo(const CentreCase& c, std::ostream* out) {
    *out << c.screenWidth << "x" << c.screenHeight;
}

class CentreTest : public ::testing::TestWithParam<CentreCase> {};

TEST_P(CentreTest, HalvesEachSideTruncating) {
    const CentreCase& c = GetParam();
    CentredOrigin origin =
        CentreOnScreen(c.screenWidth, c.screenHeight, c.windowWidth, c.windowHeight);
    EXPECT_EQ(origin.left, c.left);
    EXPECT_EQ(origin.top, c.top);
}

// Both sizes are halved before subtracting: 1080 and 353 give 540 - 176 = 364, where halving the
// difference, 727, would give 363.
INSTANTIATE_TEST_SUITE_P(Screens, CentreTest,
                         ::testing::Values(CentreCase{1920, 1080, 500, 353, 710, 364},
                                           CentreCase{1025, 769, 500, 353, 262, 208},
                                           CentreCase{800, 600, 500, 353, 150, 124},
                                           // narrower than the window: the left edge is negative
                                           CentreCase{400, 300, 500, 353, -50, -26}));

}  // namespace
}  // namespace tarvo
