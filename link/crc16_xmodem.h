// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final
// XOR. Guards every 1024-byte block of the UART download.
#pragma once

#include <cstdint>
#include <span>

namespace tarvo {

// Advances the CRC by one byte.
std::uint16_t Crc16Update(std::uint16_t crc, std::uint8_t byte);

// The CRC of data, starting from 0.
std::uint16_t Crc16Xmodem(std::span<const std::uint8_t> data);

}  // namespace tarvo
