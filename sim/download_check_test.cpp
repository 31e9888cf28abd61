/*
 * Runs CheckDownload over a table of headers, links and payload lengths, and checks separately how
 * the end of a payload is derived. A row's header is encoded, brought to the row's length and
 * checked against its link and payload count; the row names a phrase from the one problem
 * expected, or none. One NAND header then goes through PayloadExtentOf for both links and through
 * DescribeHeader.
 */
#include "sim/download_check.h"

#include <gtest/gtest.h>

#include "formats/download_header.h"

namespace tarvo::sim {
namespace {

struct CheckCase {
    const char* name;
    DownloadHeader header;
    DownloadLink link;
    std::uint64_t payload;
    const char* problem;  // nullptr: consistent
    std::size_t headerBytes = 20;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const CheckCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<std::uint8_t> HeaderBytes(const DownloadHeader& header, std::size_t size) {
    auto encoded = EncodeDownloadHeader(header);
    std::vector<std::uint8_t> bytes(encoded.begin(), encoded.end());
    // A size below the encoded length drops the tail; the rows with 19 and 7 bytes get their cut
    // headers this way.
    bytes.resize(size);
    return bytes;
}

class CheckDownloadRule : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckDownloadRule, FindsWhatIsInconsistent) {
    const CheckCase& c = GetParam();
    auto problems = CheckDownload(HeaderBytes(c.header, c.headerBytes), c.link, c.payload);
    if (!c.problem) {
        // The message after << is evaluated only on failure, so front() is not called on an empty
        // list.
        EXPECT_TRUE(problems.empty()) << problems.front();
        return;
    }
    // Exactly one finding, so a faulty row must keep its other fields consistent: PacketCount
    // leaves 128 bytes alone and only turns 2 packets into 3.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
}

constexpr DownloadLink kUsb = DownloadLink::kUsb;
constexpr DownloadLink kSerial = DownloadLink::kSerial;

// Consistent packet counts are file_size over 64 on USB or over 1024 on serial, rounded up: 4000 /
// 64 gives 63. The names become test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckDownloadRule,
    ::testing::Values(
        CheckCase{"UsbPadded", {'$', 1, 2, 0, 128, 2}, kUsb, 128, nullptr},
        CheckCase{"UartPadded", {'$', 0, 1, 0, 2048, 2}, kSerial, 2048, nullptr},
        CheckCase{"EmptyPayload", {'$', 1, 1, 0, 0, 0}, kUsb, 0, nullptr},
        // The image tool's NAND example: file_size spans two sectors, 706 bytes follow.
        CheckCase{"NandShorter", {'$', 1, 3, 1, 1024, 16}, kUsb, 706, nullptr},
        // The voice tool with an unaligned NAND address: a little more follows.
        CheckCase{"NandLonger", {'$', 1, 3, 1, 4000, 63}, kUsb, 4300, nullptr},
        CheckCase{"NandFarTooLong", {'$', 1, 3, 1, 1024, 16}, kUsb, 2048, "more than file_size"},
        CheckCase{"NandEmpty", {'$', 1, 3, 1, 1024, 16}, kUsb, 0, "no payload"},
        CheckCase{"UsbUnpadded", {'$', 1, 2, 0, 100, 2}, kUsb, 100, "whole number of 64-byte"},
        CheckCase{"PacketCount", {'$', 1, 2, 0, 128, 3}, kUsb, 128, "packet_count 3"},
        CheckCase{"UartOverUsb", {'$', 0, 2, 0, 128, 2}, kUsb, 128, "port byte names UART"},
        CheckCase{"UsbOverUart", {'$', 1, 2, 0, 1024, 1}, kSerial, 1024, "port byte names USB"},
        CheckCase{"NoMark", {'#', 1, 2, 0, 128, 2}, kUsb, 128, "does not start with $"},
        CheckCase{"UnknownFlash", {'$', 1, 4, 0, 128, 2}, kUsb, 128, "unknown flash memory 4"},
        CheckCase{"ShortPayload", {'$', 0, 2, 0, 2048, 2}, kSerial, 1024, "file_size says 2048"},
        CheckCase{"ShortHeaderTransfer", {'$', 1, 2, 0, 128, 2}, kUsb, 128, "has 19 bytes", 19},
        CheckCase{"TruncatedHeader", {'$', 1, 2, 0, 128, 2}, kUsb, 0, "header has 7 bytes", 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PayloadExtent, OnlyUsbNandEndsWhenTheHostCloses) {
    auto nand = HeaderBytes({'$', 1, 3, 1, 1024, 16}, 20);
    PayloadExtent usb = PayloadExtentOf(nand, DownloadLink::kUsb);
    EXPECT_FALSE(usb.fixed);
    // 512 above the file_size of 1024; NandFarTooLong's 2048 bytes lie beyond it.
    EXPECT_EQ(usb.limit, 1536u);
    PayloadExtent serial = PayloadExtentOf(nand, DownloadLink::kSerial);
    EXPECT_TRUE(serial.fixed);
    EXPECT_EQ(serial.bytes, 1024u);
    EXPECT_EQ(DescribeHeader(nand),
              "mark=$ port=1 flash=3 start=0x00000001 file_size=1024 packet_count=16");
}

}  // namespace
}  // namespace tarvo::sim
