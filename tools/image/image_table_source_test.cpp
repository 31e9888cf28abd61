/*
 * Runs the source writer against real files in a scratch folder and compares the bytes that reach
 * the disk. SourceFor performs a full run from Open to Close and returns the finished text, which
 * the tests compare whole or search for telling lines. The remaining tests cover the derived file
 * name and the moment at which the file becomes visible.
 */
#include "tools/image/image_table_source.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/scratch_folder.h"

namespace tarvo {
namespace {

using testing::ReadBytes;
using testing::ScratchFolder;

// What the three tables need for one image; its index comes from its position in the list.
struct Image {
    std::string name;
    std::string path;
    std::uint32_t start;
};

// Writes the source for the images in the calling order of a conversion run.
std::string SourceFor(const std::string& outputName, const std::vector<Image>& images) {
    // The same list is walked three times, once per table, so that entry k describes the same
    // image in each. The last flag is k + 1 == size, which leaves the final entry without a comma.
    ImageTableSource source;
    EXPECT_TRUE(source.Open(outputName));
    source.WriteEnumHead();
    for (std::size_t k = 0; k < images.size(); ++k)
        source.WriteEnumEntry(images[k].name, k + 1 == images.size());
    source.WriteFileInfoHead();
    for (std::size_t k = 0; k < images.size(); ++k)
        source.WriteFileInfoEntry(static_cast<int>(k), images[k].path, k + 1 == images.size());
    source.WriteFilePosHead();
    for (std::size_t k = 0; k < images.size(); ++k)
        source.WriteFilePosEntry(static_cast<int>(k), images[k].start, k + 1 == images.size());
    source.WriteFilePosTail();
    EXPECT_TRUE(source.Close());
    // Read as raw bytes, so the carriage returns stay visible to the comparisons.
    auto bytes = ReadBytes(ImageSourceFileNameOf(outputName));
    return std::string(bytes.begin(), bytes.end());
}

TEST(ImageTableSource, WritesTheThreeTablesWithCrLf) {
    ScratchFolder folder;
    // The expected text is given in full, since the closing brace of one table is written by the
    // head of the next: a missing or misplaced section call would show up here.
    const std::string text = SourceFor(
        folder / "Image.hdr",
        {{"LOGO", "C:\\img\\logo.bmp", 0x001009}, {"ICON", "C:\\img\\icon.bmp", 0x001010}});
    EXPECT_EQ(text,
              "enum {\r\n"
              "\tLOGO,\r\n"
              "\tICON\r\n"
              "};\r\n"
              "\r\n"
              "const struct _FileInfo {\r\n"
              "\tchar *FileName;\r\n"
              "} FileInfo[] = {\r\n"
              "\t/*  0*/ { \"C:\\img\\logo.bmp\" },\r\n"
              "\t/*  1*/ { \"C:\\img\\icon.bmp\" }\r\n"
              "};\r\n"
              "\r\n"
              "const unsigned char FilePos[] = {\r\n"
              "\t      //addrh addrm addrl\r\n"
              "\t/*  0*/ 0x00, 0x10, 0x09,\r\n"
              "\t/*  1*/ 0x00, 0x10, 0x10\r\n"
              "};\r\n");
}

TEST(ImageTableSource, SingleImageHasNoCommas) {
    ScratchFolder folder;
    const std::string text =
        SourceFor(folder / "one.hdr", {{"PHOTO", "/img/a \"q\" \\b.bmp", 0x0A0B0C}});
    EXPECT_NE(text.find("enum {\r\n\tPHOTO\r\n};"), std::string::npos) << text;
    // Quotes and backslashes of a path are written unchanged.
    EXPECT_NE(text.find("\t/*  0*/ { \"/img/a \"q\" \\b.bmp\" }\r\n};"), std::string::npos) << text;
    EXPECT_NE(text.find("\t/*  0*/ 0x0a, 0x0b, 0x0c\r\n};\r\n"), std::string::npos) << text;
}

TEST(ImageTableSource, IndexCommentIsRightAlignedInThreeColumns) {
    ScratchFolder folder;
    // With 1001 images the indexes run from 0 to 1000, enough to meet one, three and four digits.
    // Index 1000 is also the last entry, so its line is expected without a comma.
    std::vector<Image> images(1001, Image{"P", "p.bmp", 0xABCDEF});
    const std::string text = SourceFor(folder / "many.hdr", images);
    for (const char* line : {"\t/*  7*/ { \"p.bmp\" },\r\n", "\t/*123*/ 0xab, 0xcd, 0xef,\r\n",
                             "\t/*1000*/ 0xab, 0xcd, 0xef\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(ImageSourceFileNameOf, ReplacesEverythingAfterTheLastDotWithH) {
    // The dot is searched in the whole name, so with C:\data.old\img the cut falls inside the
    // folder name and the result is C:\data.h.
    const std::pair<const char*, const char*> cases[] = {
        {"Image.hdr", "Image.h"},         {"C:\\data.old\\img", "C:\\data.h"},
        {"/x/data.old/img", "/x/data.h"}, {"img", "h"},
        {"/x/out.v1.bin", "/x/out.v1.h"},
    };
    for (const auto& [output, source] : cases)
        EXPECT_EQ(ImageSourceFileNameOf(output), source) << output;
}

TEST(ImageTableSource, AppearsOnlyWhenClosedAndOpenFailsInAMissingFolder) {
    ScratchFolder folder;
    ImageTableSource source;
    ASSERT_TRUE(source.Open(folder / "Image.hdr"));
    // One section is enough here, because Close does not check that the tables are complete. The
    // file must be absent while the text is pending and present after the commit.
    source.WriteEnumHead();
    EXPECT_FALSE(std::filesystem::exists(folder / "Image.h"));
    ASSERT_TRUE(source.Close());
    EXPECT_TRUE(std::filesystem::exists(folder / "Image.h"));

    ImageTableSource missing;
    Status opened = missing.Open(folder / "no/such/Image.hdr");
    ASSERT_FALSE(opened);
    // The message has to name the derived .h path, which is the file that could not be created,
    // and not the output name passed in.
    EXPECT_NE(opened.error().message.find(folder / "no/such/Image.h"), std::string::npos);
}

}  // namespace
}  // namespace tarvo
