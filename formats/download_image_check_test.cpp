/*
 * Pins down which images may be sent and how a refusal is worded. A table of headers, links and
 * file sizes runs through CheckDownloadImage, each row either accepted or refused with a given
 * piece of text. Two separate tests then fix the full message for several faults at once and the
 * exact limits that AllowedPayload returns.
 */
#include "formats/download_image_check.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

constexpr DownloadLink kUsb = DownloadLink::kUsb;
constexpr DownloadLink kSerial = DownloadLink::kSerial;

struct ImageCase {
    const char* name;
    // The rows' brace lists give mark, port and flash memory first, and end with file_size and
    // packet_count.
    DownloadHeader header;
    DownloadLink link;
    std::uint64_t fileBytes;  // the header block included
    const char* problem;      // part of the error; nullptr: the image is sent
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ImageCase; without it a failing case would be printed as raw bytes.
void PrintTo(const ImageCase& c, std::ostream* out) {
    *out << c.name;
}

class ImageBeforeSending : public ::testing::TestWithParam<ImageCase> {};

// Rows match only a fragment of the error, so a row with a second, unintended fault would still
// pass; keep all other fields of a new refused row consistent.
TEST_P(ImageBeforeSending, IsRefusedWhenItDoesNotHoldWhatItsHeaderSays) {
    const ImageCase& c = GetParam();
    const Status st = CheckDownloadImage(c.header, c.link, c.fileBytes, "edogvoice.hdr");
    if (!c.problem) {
        EXPECT_TRUE(st) << st.error().message;
        return;
    }
    // Stops here if the image was accepted, because the lines below read an error that would not
    // exist.
    ASSERT_FALSE(st);
    // rfind from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(st.error().message.rfind("edogvoice.hdr is damaged: ", 0), 0u) << st.error().message;
    EXPECT_NE(st.error().message.find(c.problem), std::string::npos) << st.error().message;
}

// Each row's name becomes part of its test's name through the lambda at the end, so names must be
// unique and hold no spaces or punctuation. Some accepted rows sit inside or at a limit:
// NandUnpaddedLonger allows 4000 + 511 = 4511, rounded up to 4544, so 4300 bytes pass, and
// NandOverUartPadded holds exactly its maximum of 2048.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageBeforeSending,
    ::testing::Values(
        // A voice image cut after its header block: nothing would be sent.
        ImageCase{"HeaderBlockOnly",
                  {'$', 1, 2, 0, 30016, 469},
                  kUsb,
                  1024,
                  "it holds 0 payload bytes, its header says 30016"},
        ImageCase{"OnePacketShort",
                  {'$', 1, 2, 0, 30016, 469},
                  kUsb,
                  1024 + 30016 - 64,
                  "it holds 29952 payload bytes, its header says 30016"},
        ImageCase{"LongerThanItsHeader",
                  {'$', 0, 1, 0, 2048, 2},
                  kSerial,
                  1024 + 3072,
                  "it holds 3072 payload bytes, its header says 2048"},
        ImageCase{"PacketCountTooHigh",
                  {'$', 1, 2, 0, 128, 3},
                  kUsb,
                  1024 + 128,
                  "packet_count 3, file_size needs 2"},
        ImageCase{"PacketCountOfTheOtherPort",
                  {'$', 0, 2, 0, 2048, 32},
                  kSerial,
                  1024 + 2048,
                  "packet_count 32, file_size needs 2"},
        ImageCase{"FlashZero", {'$', 1, 0, 0, 128, 2}, kUsb, 1024 + 128, "unknown flash memory 0"},
        ImageCase{"FlashFour", {'$', 1, 4, 0, 128, 2}, kUsb, 1024 + 128, "unknown flash memory 4"},
        ImageCase{"UnpaddedSerialFlash",
                  {'$', 1, 2, 0, 100, 2},
                  kUsb,
                  1024 + 100,
                  "not a whole number of 64-byte packets"},
        ImageCase{"NandOverUsbWithoutPayload",
                  {'$', 1, 3, 0x40, 4608, 72},
                  kUsb,
                  1024,
                  "it holds 0 payload bytes, its header says 4608 (a NAND image holds at least 1)"},
        ImageCase{"NandFarTooLong",
                  {'$', 1, 3, 1, 1024, 16},
                  kUsb,
                  1024 + 2048,
                  "(a NAND image holds at most 1536)"},
        ImageCase{"ShorterThanItsHeaderBlock",
                  {'$', 1, 2, 0, 0, 0},
                  kUsb,
                  15,
                  "it has 15 bytes, less than its 1024-byte header block"},
        ImageCase{"UartImageOverUsb", {'$', 0, 2, 0, 1024, 1}, kUsb, 2048, "port byte names UART"},
        // What our own tools write.
        ImageCase{"PaddedUsb", {'$', 1, 2, 0, 30016, 469}, kUsb, 1024 + 30016, nullptr},
        ImageCase{"PaddedUart", {'$', 0, 1, 0x1000, 2048, 2}, kSerial, 1024 + 2048, nullptr},
        ImageCase{"EmptyPayload", {'$', 1, 1, 0, 0, 0}, kUsb, 1024, nullptr},
        ImageCase{"PortTwoIsUsb", {'$', 2, 2, 0, 128, 2}, kUsb, 1024 + 128, nullptr},
        // The image tool's NAND example: two sectors counted, 706 bytes follow.
        ImageCase{"NandUnpaddedShorter", {'$', 1, 3, 1, 1024, 16}, kUsb, 1024 + 706, nullptr},
        // The voice tool with an unaligned NAND address: a little more follows.
        ImageCase{"NandUnpaddedLonger", {'$', 1, 3, 1, 4000, 63}, kUsb, 1024 + 4300, nullptr},
        ImageCase{"NandOverUartPadded", {'$', 0, 3, 0x80, 1024, 1}, kSerial, 1024 + 2048, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Compares the whole message, so it also fixes the order of the problems and the separator. The
// mark, port and packet alignment are right and add nothing; 30016 / 64 gives the 469 packets.
// Flash memory 4 is not NAND, so the payload must match file_size exactly.
TEST(ImageBeforeSending, NamesEveryProblemAtOnce) {
    const Status st = CheckDownloadImage({'$', 1, 4, 0, 30016, 1}, kUsb, 1024, "edogmap.hdr");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message,
              "edogmap.hdr is damaged: unknown flash memory 4; packet_count 1, file_size needs "
              "469; it holds 0 payload bytes, its header says 30016");
}

TEST(AllowedPayload, NandCountsSectorsRoundedToTheLinksPackets) {
    const DownloadHeader nand{'$', 1, 3, 1, 1024, 16};
    EXPECT_EQ(AllowedPayload(nand, kUsb).least, 1u);
    EXPECT_EQ(AllowedPayload(nand, kUsb).most, 1536u);
    // The header still names a USB port here: the range follows the link passed in, so 1535 rounds
    // up to 2048 in 1024-byte packets.
    EXPECT_EQ(AllowedPayload(nand, kSerial).most, 2048u);
    const DownloadHeader padded{'$', 1, 2, 0, 128, 2};
    EXPECT_EQ(AllowedPayload(padded, kUsb).least, 128u);
    EXPECT_EQ(AllowedPayload(padded, kUsb).most, 128u);
    // A NAND header that announces no bytes does not demand the usual single byte.
    EXPECT_EQ(AllowedPayload({'$', 1, 3, 0, 0, 0}, kUsb).least, 0u);
}

}  // namespace
}  // namespace tarvo
