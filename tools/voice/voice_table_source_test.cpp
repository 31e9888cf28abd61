/*
 * Checks the generated table source, once as a whole text byte for byte and then by picking out
 * the lines that matter for a missing place and for indexes of four digits.
 */
#include "tools/voice/voice_table_source.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// The two-wave example: hello.wav (8000 Hz, 4 bits, 1000 encoded bytes) and
// bye.wav (16000 Hz, 3 bits, 3000 bytes), Serial flash at 0x10000.
const char kTwoWaveSource[] =
    "enum {\r\n"
    "\tHELLO,\r\n"
    "\tBYE\r\n"
    "};\r\n"
    "\r\n"
    "const struct _FileInfo {\r\n"
    "\tchar         *FileName;\r\n"
    "\tunsigned int  Fs;\r\n"
    "\tunsigned char Nbit;\r\n"
    "} FileInfo[] = {\r\n"
    "\t/*  0*/ { \"HELLO.wav\", 8000, 4 },\r\n"
    "\t/*  1*/ { \"BYE.wav\", 16000, 3 }\r\n"
    "};\r\n"
    "\r\n"
    "const unsigned char FilePos[] = {\r\n"
    "\t      //addrh addrm addrl sizeh sizem sizel\r\n"
    "\t/*  0*/ 0x01, 0x00, 0x0e, 0x00, 0x03, 0xe7,\r\n"
    "\t/*  1*/ 0x01, 0x03, 0xf6, 0x00, 0x0b, 0xb7\r\n"
    "};\r\n";

TEST(VoiceTableSource, TwoWaveExampleByteForByte) {
    // The size field is one less than the encoded length: 1000 bytes give 999, or 0x0003e7, and
    // the second file starts at 0x1000E + 1000 = 0x103F6.
    EXPECT_EQ(VoiceTableSourceText({{"HELLO", "8000", "4", {true, 0x1000E, 999}},
                                    {"BYE", "16000", "3", {true, 0x103F6, 2999}}}),
              kTwoWaveSource);
}

// Returns the lines of text that contain part.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        // The text must end in CR LF, since the step past the line end relies on find succeeding.
        std::size_t end = text.find("\r\n", at);
        std::string line = text.substr(at, end - at);
        if (line.find(part) != std::string::npos)
            lines.push_back(line);
        at = end + 2;
    }
    return lines;
}

TEST(VoiceTableSource, EmptyLastFileKeepsTheCommaBeforeIt) {
    std::string text = VoiceTableSourceText(
        {{"MY VOICE", "-1", "4", {true, 0x81, 2}}, {"MY VOICE", "8000", "3", {false, 0, 0}}});
    EXPECT_EQ(LinesWith(text, "MY VOICE"),
              (std::vector<std::string>{"\tMY VOICE,", "\tMY VOICE",
                                        "\t/*  0*/ { \"MY VOICE.wav\", -1, 4 },",
                                        "\t/*  1*/ { \"MY VOICE.wav\", 8000, 3 }"}));
    // Just FilePos rows contain "0x". Entry 1 has no place and entry 0 is not the last, so its
    // comma stays.
    EXPECT_EQ(LinesWith(text, "0x"),
              (std::vector<std::string>{"\t/*  0*/ 0x00, 0x00, 0x81, 0x00, 0x00, 0x02,"}));
}

TEST(VoiceTableSource, WideIndexesTakeMoreRoom) {
    // 1001 entries make 1000 the last index, so neither of its rows ends in a comma.
    std::vector<VoiceSourceEntry> entries(1001, {"A", "8000", "4", {true, 1, 0}});
    std::string text = VoiceTableSourceText(entries);
    EXPECT_EQ(LinesWith(text, "/*1000*/"),
              (std::vector<std::string>{"\t/*1000*/ { \"A.wav\", 8000, 4 }",
                                        "\t/*1000*/ 0x00, 0x00, 0x01, 0x00, 0x00, 0x00"}));
    // Three digits fill the padded width exactly; the two hits are the FileInfo and FilePos rows.
    EXPECT_EQ(LinesWith(text, "/*999*/").size(), 2u);
}

}  // namespace
}  // namespace tarvo
