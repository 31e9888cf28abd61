/*
 * Computes the checksum bit by bit without a table, and its running value lets data be fed in
 * pieces.
 */
#include "link/crc16_xmodem.h"

namespace tarvo {

std::uint16_t Crc16Update(std::uint16_t crc, std::uint8_t byte) {
    // The byte enters at the high end because the loop shifts bits out there.
    crc = static_cast<std::uint16_t>(crc ^ (static_cast<std::uint16_t>(byte) << 8));
    for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                             : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

std::uint16_t Crc16Xmodem(std::span<const std::uint8_t> data) {
    std::uint16_t crc = 0;
    for (std::uint8_t byte : data)
        crc = Crc16Update(crc, byte);
    return crc;
}

}  // namespace tarvo
