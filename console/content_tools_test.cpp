/*
 * Checks that tool names match exactly, including case, and that opening a tool runs the callback
 * registered for it or returns false when there is none.
 */
#include "console/content_tools.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(ContentTools, NamesOnTheCommandLine) {
    EXPECT_EQ(ContentToolFromName("voice"), ContentTool::Voice);
    EXPECT_EQ(ContentToolFromName("headergen"), ContentTool::HeaderGeneration);
    EXPECT_EQ(ContentToolFromName("image"), ContentTool::Image);
    EXPECT_EQ(ContentToolFromName("Voice"), std::nullopt);
    EXPECT_EQ(ContentToolFromName(""), std::nullopt);
}

TEST(ContentTools, OpeningRunsOnlyTheRegisteredTool) {
    // The openers sit in one process-wide table, so this holds only while nothing has registered
    // an image tool earlier in the process.
    EXPECT_FALSE(OpenContentTool(ContentTool::Image));
    std::vector<ContentTool> opened;
    SetContentToolOpener(ContentTool::Image, [&] { opened.push_back(ContentTool::Image); });
    EXPECT_TRUE(HasContentToolOpener(ContentTool::Image));
    EXPECT_FALSE(HasContentToolOpener(ContentTool::Voice));
    EXPECT_TRUE(OpenContentTool(ContentTool::Image));
    EXPECT_FALSE(OpenContentTool(ContentTool::Voice));
    // Emptying the slot also drops the lambda, which refers to the local vector.
    SetContentToolOpener(ContentTool::Image, nullptr);
    EXPECT_FALSE(OpenContentTool(ContentTool::Image));
    EXPECT_EQ(opened, std::vector<ContentTool>{ContentTool::Image});
}

}  // namespace
}  // namespace tarvo
