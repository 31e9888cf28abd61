/*
 * Builds and checks the fixed-size packets of the UART download; both functions take the CRC over
 * the same 1024 data bytes, so a packet built here passes the check unchanged.
 */
#include "link/uart_packet.h"

#include <algorithm>

#include "link/crc16_xmodem.h"

namespace tarvo {

UartPacket MakeUartPacket(std::uint8_t blockNumber, std::span<const std::uint8_t> data) {
    UartPacket packet{};
    packet[0] = kUartStx;
    packet[1] = blockNumber;
    packet[2] = static_cast<std::uint8_t>(255 - blockNumber);
    // The array starts zeroed, so a short block needs no separate fill; data beyond 1024 bytes is
    // dropped.
    std::copy_n(data.begin(), std::min(data.size(), kUartBlockSize), packet.begin() + 3);
    std::uint16_t crc = Crc16Xmodem(std::span(packet).subspan(3, kUartBlockSize));
    packet[3 + kUartBlockSize] = static_cast<std::uint8_t>(crc >> 8);
    packet[4 + kUartBlockSize] = static_cast<std::uint8_t>(crc & 0xFF);
    return packet;
}

UartPacketProblem CheckUartPacket(std::span<const std::uint8_t, kUartPacketLength> packet) {
    if (packet[0] != kUartStx)
        return UartPacketProblem::kNoStx;
    // The cast brings the int sum back to a byte; block 7 carries 248, and 7 + 248 is 255.
    if (static_cast<std::uint8_t>(packet[1] + packet[2]) != 0xFF)
        return UartPacketProblem::kBadComplement;
    std::uint16_t crc = Crc16Xmodem(packet.subspan(3, kUartBlockSize));
    std::uint16_t carried =
        static_cast<std::uint16_t>((packet[3 + kUartBlockSize] << 8) | packet[4 + kUartBlockSize]);
    return crc == carried ? UartPacketProblem::kNone : UartPacketProblem::kBadCrc;
}

}  // namespace tarvo
