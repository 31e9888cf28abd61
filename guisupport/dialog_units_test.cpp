#include "guisupport/dialog_units.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tarvo {
namespace {

struct UnitsCase {
    int x, y, width, height;
    PixelRect expected;
};

void PrintTo(const UnitsCase& c, std::ostream* out) {
    *out << c.x << "," << c.y << "," << c.width << "," << c.height;
}

class DialogUnitsTest : public ::testing::TestWithParam<UnitsCase> {};

TEST_P(DialogUnitsTest, ConvertsEdgeByEdgeRoundingHalfAway) {
    const UnitsCase& c = GetParam();
    EXPECT_EQ(DialogUnitsToPixels(c.x, c.y, c.width, c.height), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    MainWindowControls, DialogUnitsTest,
    ::testing::Values(UnitsCase{267, 169, 56, 34, {401, 254, 84, 51}},  // the update button
                      UnitsCase{0, 161, 258, 25, {0, 242, 387, 37}},    // the update choice group
                      UnitsCase{8, 194, 221, 16, {12, 291, 332, 24}},   // the status line
                      UnitsCase{63, 170, 32, 11, {95, 255, 48, 17}},    // a check box
                      UnitsCase{0, 0, 348, 432, {0, 0, 522, 648}},      // the whole template
                      UnitsCase{-3, -5, 2, 2, {-5, -8, 3, 3}}));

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

INSTANTIATE_TEST_SUITE_P(Screens, CentreTest,
                         ::testing::Values(CentreCase{1920, 1080, 500, 353, 710, 364},
                                           CentreCase{1025, 769, 500, 353, 262, 208},
                                           CentreCase{800, 600, 500, 353, 150, 124},
                                           // narrower than the window: the left edge is negative
                                           CentreCase{400, 300, 500, 353, -50, -26}));

}  // namespace
}  // namespace tarvo
