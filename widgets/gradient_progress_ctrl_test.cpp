/*
 * Checks the gradient bar by rendering it to an image and comparing pixels, and checks the
 * percentage text and colour conversion directly. TealBar supplies a bar whose size and colours
 * give whole-pixel bands, so BandColor can predict the colour of a filled column exactly. The
 * pixel tests leave the percentage hidden, apart from the one that looks for the text itself. Each
 * test builds its own bar, so no state carries over.
 */
#include "widgets/gradient_progress_ctrl.h"

#include <gtest/gtest.h>

#include <QImage>
#include <ostream>

namespace tarvo {
namespace {

// The bands have no red, so this strongly red colour cannot be mistaken for one of them.
const QColor kBackground(200, 10, 10);

// A 256 × 20 bar from RGB(0,128,128) to RGB(0,0,128): 128 bands of 2 pixels,
// the green channel falling by one per band.
struct TealBar {
    CGradientProgressCtrl bar;
    TealBar() {
        bar.resize(256, 20);
        bar.SetStartColor(QColor(0, 128, 128));
        bar.SetEndColor(QColor(0, 0, 128));
        bar.SetBkColor(kBackground);
    }
    QImage Render() { return bar.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

QColor BandColor(int x) {
    // Integer division gives both pixels of a band the same colour: x 128 and 129 both yield green
    // 64.
    return QColor(0, 128 - x / 2, 128);
}

TEST(GradientProgressCtrl, FullBarShowsAll128BandsAndNoBackground) {
    TealBar t;
    t.bar.SetPos(100);
    QImage image = t.Render();
    // The top, middle and bottom rows show that the bands span the full height.
    for (int y : {0, 10, 19})
        for (int x = 0; x < 256; ++x)
            ASSERT_EQ(image.pixelColor(x, y), BandColor(x)) << "x " << x << " y " << y;
}

TEST(GradientProgressCtrl, PositionZeroShowsOnlyBackground) {
    TealBar t;
    t.bar.ShowPercent(false);
    t.bar.SetPos(0);
    QImage image = t.Render();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 256; ++x)
            ASSERT_EQ(image.pixelColor(x, y), kBackground) << "x " << x << " y " << y;
}

TEST(GradientProgressCtrl, BandCrossingTheFilledWidthIsDrawnWholeThenBackground) {
    // 50 of 100 fills 128 pixels; band 64 (pixels 128-129) is the first whose
    // right edge lies beyond that, so the background starts at 130.
    TealBar t;
    t.bar.SetPos(50);
    QImage image = t.Render();
    for (int x = 0; x < 130; ++x)
        ASSERT_EQ(image.pixelColor(x, 5), BandColor(x)) << x;
    for (int x = 130; x < 256; ++x)
        ASSERT_EQ(image.pixelColor(x, 5), kBackground) << x;
}

TEST(GradientProgressCtrl, PositionOutsideTheRangeShowsOnlyButtonFace) {
    // These are the nearest positions outside the default range of 0 to 100.
    for (int position : {-1, 101}) {
        TealBar t;
        t.bar.SetPos(position);
        QImage image = t.Render();
        QColor face = t.bar.palette().color(QPalette::Button);
        EXPECT_EQ(image.pixelColor(0, 0), face) << position;
        EXPECT_EQ(image.pixelColor(255, 19), face) << position;
        EXPECT_EQ(image.pixelColor(128, 10), face) << position;
    }
}

TEST(GradientProgressCtrl, PositionAtANonZeroLowerEndClearsTheTextArea) {
    TealBar t;
    t.bar.SetRange(50, 100);  // also moves the position to 50
    EXPECT_EQ(t.bar.GetPos(), 50);
    QImage image = t.Render();
    // Position 50 of 100 fills 128 pixels, so the left edge keeps its first band. The centre would
    // belong to band 64, but the cleared text area covers it.
    EXPECT_EQ(image.pixelColor(0, 10), BandColor(0));
    EXPECT_EQ(image.pixelColor(128, 10), kBackground);
}

TEST(GradientProgressCtrl, EqualColoursFillTheFilledPartInThatColour) {
    CGradientProgressCtrl bar;
    bar.resize(100, 10);
    bar.SetStartColor(Qt::green);
    bar.SetEndColor(Qt::green);
    bar.SetBkColor(kBackground);
    bar.SetPos(30);
    QImage image = bar.grab().toImage();
    // 30 of 100 in 100 pixels fills columns 0 to 29, so these two checks sit on either side of the
    // boundary.
    EXPECT_EQ(image.pixelColor(29, 5), QColor(Qt::green));
    EXPECT_EQ(image.pixelColor(30, 5), kBackground);
}

struct PercentCase {
    int position;
    int upper;
    bool show;
    const char* suffix;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PercentCase. It makes a failing case readable instead of a dump of bytes.
void PrintTo(const PercentCase& c, std::ostream* out) {
    *out << c.position << "/" << c.upper << (c.show ? " shown" : " hidden") << " '" << c.suffix
         << "'";
}

class PercentTextTest : public ::testing::TestWithParam<PercentCase> {};

TEST_P(PercentTextTest, FormatsTheRoundedPercentageAndSuffix) {
    const PercentCase& c = GetParam();
    CGradientProgressCtrl bar;
    // The range must be set first, because SetRange would move the position back to 0.
    bar.SetRange(0, c.upper);
    bar.SetPos(c.position);
    bar.ShowPercent(c.show);
    bar.SetSuffixText(QString::fromUtf8(c.suffix));
    EXPECT_EQ(bar.PercentText(), QString::fromUtf8(c.expected));
}

// The two eighths are exact ties, 12.5 and 37.5, and both go to the even neighbour. The last case
// has an upper end of 0, which must give 0% rather than a division by zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, PercentTextTest,
    ::testing::Values(PercentCase{42, 100, true, "", "42%"},
                      PercentCase{42, 100, true, "voice1.WAV", "42% : voice1.WAV"},
                      PercentCase{42, 100, false, "x", ""},
                      PercentCase{1, 8, true, "", "12%"},  // 12.5 rounds to even
                      PercentCase{3, 8, true, "", "38%"}, PercentCase{0, 0, true, "", "0%"}));

TEST(GradientProgressCtrl, PercentTextIsDrawnInTheTextColourWhenShown) {
    auto textPixels = [](bool show) {
        TealBar t;
        t.bar.resize(256, 30);
        t.bar.SetTextColor(QColor(255, 255, 0));
        t.bar.ShowPercent(show);
        t.bar.SetPos(42);
        QImage image = t.Render();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += image.pixelColor(x, y).red() > 150 && image.pixelColor(x, y).green() > 150;
        return count;
    };
    // The bound is loose because the number of pixels depends on the font.
    EXPECT_GT(textPixels(true), 10);
    EXPECT_EQ(textPixels(false), 0);
}

TEST(GradientProgressCtrl, ColorRefIsBlueGreenRed) {
    EXPECT_EQ(ColorFromColorRef(0xFF0000), QColor(0, 0, 255));
    EXPECT_EQ(ColorFromColorRef(0x808000), QColor(0, 128, 128));
    EXPECT_EQ(ColorFromColorRef(0x008000), QColor(0, 128, 0));
}

}  // namespace
}  // namespace tarvo
