// The 1029-byte packet of the UART download and the control bytes around it:
// STX, block number, its complement, 1024 data bytes (a short last block
// filled with 0x00) and the CRC-16/XMODEM of the data, high byte first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarvo {

inline constexpr std::uint8_t kUartStx = 0x02;
inline constexpr std::uint8_t kUartEot = 0x04;
inline constexpr std::uint8_t kUartAck = 0x06;
inline constexpr std::uint8_t kUartNak = 0x15;
inline constexpr std::uint8_t kUartStartRequest = 'C';
inline constexpr std::uint8_t kUartQuit = 'q';
inline constexpr char kUartUpgradeCommand[] = "upgrade\r";  // 8 bytes sent

inline constexpr std::size_t kUartBlockSize = 1024;
inline constexpr std::size_t kUartPacketLength = 3 + kUartBlockSize + 2;  // 1029

using UartPacket = std::array<std::uint8_t, kUartPacketLength>;

// Builds the packet for block number blockNumber from up to 1024 data bytes.
UartPacket MakeUartPacket(std::uint8_t blockNumber, std::span<const std::uint8_t> data);

enum class UartPacketProblem { kNone, kNoStx, kBadComplement, kBadCrc };

// Checks a received packet's framing and CRC (not its block number, which
// the receiver compares with the one it expects).
UartPacketProblem CheckUartPacket(std::span<const std::uint8_t, kUartPacketLength> packet);

}  // namespace tarvo
