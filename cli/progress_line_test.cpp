/*
 * Checks the text functions of the progress line against fixed results, with no terminal involved.
 * The small formatters are tested at their rounding limits and with zero and negative input.
 * ProgressLine is tested twice: a table compares whole lines at chosen widths, and a sweep checks
 * only the width over a wide range of columns. Wide characters are in most of the labels, so that
 * a mix-up of bytes and columns shows.
 */
#include "cli/progress_line.h"

#include <gtest/gtest.h>

namespace tarvo::cli {
namespace {

TEST(DisplayWidth, CountsWideCharactersTwice) {
    EXPECT_EQ(DisplayWidth(""), 0u);
    EXPECT_EQ(DisplayWidth("voice"), 5u);
    EXPECT_EQ(DisplayWidth("语音文件"), 8u);
    EXPECT_EQ(DisplayWidth("caf\xc3\xa9"), 4u);
    // 0xff starts no sequence, and 0xe8 announces three bytes where the text ends, so each counts
    // alone.
    EXPECT_EQ(DisplayWidth("a\xff\xe8"), 3u);  // broken sequences: a column a byte
}

TEST(RateText, KilobytesASecondWithTheUnit) {
    struct Case {
        double bytesPerSecond;
        const char* text;
    };
    // 9.94 and 9.96 lie on either side of the switch to whole numbers. 20 << 20 is 20480 KB/s,
    // past the limit for MB/s.
    const Case cases[] = {
        {0, "0.0 KB/s"},          {512, "0.5 KB/s"},       {9.94 * 1024, "9.9 KB/s"},
        {9.96 * 1024, "10 KB/s"}, {11520, "11 KB/s"},      {389 * 1024, "389 KB/s"},
        {1000000, "977 KB/s"},    {20 << 20, "20.0 MB/s"}, {-5, "0.0 KB/s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RateText(c.bytesPerSecond), c.text) << c.bytesPerSecond;
}

TEST(TimeLeftText, MinutesAndSecondsThenHours) {
    struct Case {
        double seconds;
        const char* text;
    };
    // 0.2 and 59.5 show the rounding up, the latter carrying into the minutes. 3723 is 3600 + 2 *
    // 60 + 3.
    const Case cases[] = {
        {0, "0:00 left"},    {0.2, "0:01 left"},     {42, "0:42 left"}, {59.5, "1:00 left"},
        {725, "12:05 left"}, {3723, "1:02:03 left"}, {-3, "0:00 left"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeLeftText(c.seconds), c.text) << c.seconds;
}

TEST(RateOf, BytesASecondOnceTimeHasPassed) {
    // No elapsed time gives no rate, which avoids a division by zero.
    EXPECT_EQ(RateOf(1000, 0), std::nullopt);
    EXPECT_EQ(RateOf(389 * 1024, 1000), 389.0 * 1024);
    EXPECT_EQ(RateOf(1000, 500), 2000.0);
}

// A label of four wide characters takes 8 columns, and all three figures are present, so the
// column count alone decides what gives way.
ProgressFigures Download() {
    return {"语音文件", 42, 1234 << 10, 2900 << 10, 389 * 1024, 42};
}

TEST(ProgressLine, FitsTheTerminalsWidth) {
    struct Case {
        const char* name;
        ProgressFigures figures;
        std::size_t columns;
        std::string line;  // without the padding to columns - 1
    };
    // At 40 columns room is 39. Label, brackets, smallest bar and all figures need 57, without the
    // time 47, without the rate 38, which fits; the bar then gets 11 cells, 4 of them filled. In
    // the wide label case 7 columns remain for the label, so three characters take 6 and the bar
    // gains the spare one.
    const Case cases[] = {
        {"80_everything", Download(), 80,
         "语音文件 [" + std::string(13, '#') + std::string(19, '.') +
             "]  42% 1234K/2900K 389 KB/s 0:42 left"},
        {"200_bar_at_its_widest", Download(), 200,
         "语音文件 [" + std::string(21, '#') + std::string(29, '.') +
             "]  42% 1234K/2900K 389 KB/s 0:42 left"},
        {"40_time_and_rate_give_way", Download(), 40,
         "语音文件 [" + std::string(4, '#') + std::string(7, '.') + "]  42% 1234K/2900K"},
        {"50_time_gives_way", Download(), 50,
         "语音文件 [" + std::string(5, '#') + std::string(7, '.') + "]  42% 1234K/2900K 389 KB/s"},
        {"percent_only",
         {"voice data", 100, 0, 0, std::nullopt, std::nullopt},
         40,
         "voice data [" + std::string(21, '#') + "] 100%"},
        {"label_cut",
         {"a very long label for a stage", 42, 0, 0, std::nullopt, std::nullopt},
         30,
         "a very long [####......]  42%"},
        {"wide_label_cut_whole_characters",
         {"语音文件语音文件", 0, 0, 0, std::nullopt, std::nullopt},
         26,
         "语音文 [...........]   0%"},
        {"narrower_than_the_bar", Download(), 12, " [####....."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = ProgressLine(c.figures, c.columns);
        // Compares the visible part first; the next two checks prove that only spaces follow and
        // that they reach exactly columns - 1.
        EXPECT_EQ(line.substr(0, c.line.size()), c.line);
        EXPECT_EQ(line.find_first_not_of(' ', c.line.size()), std::string::npos) << line;
        EXPECT_EQ(DisplayWidth(line), c.columns - 1) << line;
    }
}

// No width, however narrow or wide, makes a line that wraps.
TEST(ProgressLine, NeverTakesTheLastColumn) {
    // Starts at 1, where the line is empty, because columns - 1 would wrap at 0. The 3e4 seconds
    // print as 8:20:00, so the longer form with hours is covered too.
    for (std::size_t columns = 1; columns <= 220; ++columns) {
        for (unsigned percent : {0u, 42u, 100u})
            EXPECT_EQ(DisplayWidth(
                          ProgressLine({"语音文件", percent, 1 << 20, 2 << 20, 1e6, 3e4}, columns)),
                      columns - 1)
                << columns;
    }
}

}  // namespace
}  // namespace tarvo::cli
