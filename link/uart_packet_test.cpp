/*
 * Pins the CRC to known values, then the packet layout byte by byte, and last the problem reported
 * for damage to the STX, the complement, the data and the CRC.
 */
#include "link/uart_packet.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "link/crc16_xmodem.h"

namespace tarvo {
namespace {

TEST(Crc16Xmodem, KnownValues) {
    std::string_view check = "123456789";
    EXPECT_EQ(
        Crc16Xmodem(std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())),
        0x31C3);
    // With a zero start value, zero bytes leave the CRC at zero.
    EXPECT_EQ(Crc16Xmodem(std::vector<std::uint8_t>(1024, 0)), 0x0000);
    EXPECT_EQ(Crc16Update(Crc16Update(0, '1'), '2'),
              Crc16Xmodem(std::vector<std::uint8_t>{'1', '2'}));
}

TEST(UartPacket, ShortBlockIsFilledWithZerosAndCarriesItsCrcHighByteFirst) {
    std::vector<std::uint8_t> data = {'1', '2', '3'};
    UartPacket packet = MakeUartPacket(255, data);
    EXPECT_EQ(packet[0], kUartStx);
    EXPECT_EQ(packet[1], 255);
    EXPECT_EQ(packet[2], 0);
    EXPECT_EQ(packet[3], '1');
    // Three data bytes take offsets 3 to 5, so offset 6 is the first fill byte.
    EXPECT_EQ(packet[6], 0);
    std::vector<std::uint8_t> block(1024, 0);
    std::copy(data.begin(), data.end(), block.begin());
    std::uint16_t crc = Crc16Xmodem(block);
    EXPECT_EQ(packet[1027], crc >> 8);
    EXPECT_EQ(packet[1028], crc & 0xFF);
    EXPECT_EQ(CheckUartPacket(packet), UartPacketProblem::kNone);
}

TEST(UartPacket, CheckNamesWhatIsWrong) {
    const UartPacket good = MakeUartPacket(7, std::vector<std::uint8_t>(1024, 0x5A));
    struct Case {
        std::size_t offset;
        UartPacketProblem problem;
    };
    for (Case c : {Case{0, UartPacketProblem::kNoStx}, Case{2, UartPacketProblem::kBadComplement},
                   Case{500, UartPacketProblem::kBadCrc}, Case{1028, UartPacketProblem::kBadCrc}}) {
        UartPacket bad = good;
        // One bit flips per case: at offset 2 the complement 248 becomes 249, and 7 + 249 no
        // longer gives 255.
        bad[c.offset] ^= 0x01;
        EXPECT_EQ(CheckUartPacket(bad), c.problem) << c.offset;
    }
}

}  // namespace
}  // namespace tarvo
