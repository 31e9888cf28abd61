/*
 * Turns the encoded lengths of the listed files into the address table, a place per file and the
 * download header, without opening any file. The table's length is needed first, because the first
 * file starts behind the table. One pass then moves the position p on by each file's size, counted
 * in bytes for serial flash and in sectors for NAND, and the final p gives the span for the size
 * check and the header.
 */
#include "tools/voice/voice_data_layout.h"

#include <cstdlib>
#include <limits>

namespace tarvo {

namespace {

// Stores the high byte first and drops everything above 24 bits: 0x012345 becomes 01 23 45.
void PutBe24(std::vector<std::uint8_t>& table, std::size_t at, std::uint64_t value) {
    table[at] = static_cast<std::uint8_t>(value >> 16);
    table[at + 1] = static_cast<std::uint8_t>(value >> 8);
    table[at + 2] = static_cast<std::uint8_t>(value);
}

// Rounds up: 512 bytes take 1 sector, 513 take 2, and 0 take none.
std::uint64_t SectorsOf(std::uint64_t length) {
    return (length + kNandSectorSize - 1) / kNandSectorSize;
}

}  // namespace

int DecimalValueOf(const std::string& text) {
    return std::atoi(text.c_str());
}

std::uint64_t VoiceTableLength(std::size_t fileCount, bool saveFreqNBit, bool nandFlash) {
    // One of the 2 extra bytes is the file count in front. Three files with rate and bits need 9 *
    // 3 + 2 = 29 bytes, which NAND rounds up to 512.
    std::uint64_t length = (saveFreqNBit ? 9u : 6u) * std::uint64_t{fileCount} + 2;
    if (nandFlash)
        length = SectorsOf(length) * kNandSectorSize;
    return length;
}

Expected<VoiceDataLayout> LayOutVoiceData(const std::vector<VoiceFileFacts>& files,
                                          std::uint32_t startAddress, bool saveFreqNBit,
                                          bool nandFlash, bool uartPort) {
    VoiceDataLayout layout;
    const std::uint64_t tableLength = VoiceTableLength(files.size(), saveFreqNBit, nandFlash);
    layout.table.assign(tableLength, 0);
    layout.table[0] = static_cast<std::uint8_t>(files.size());

    // Positions are kept in 64 bits so a start address near the top of the
    // 32-bit range cannot wrap; the table keeps the low 24 bits as the device
    // expects.
    std::uint64_t p = nandFlash ? (std::uint64_t{startAddress} + tableLength) / kNandSectorSize
                                : std::uint64_t{startAddress} + tableLength;
    std::size_t at = 1;
    for (const VoiceFileFacts& file : files) {
        VoiceFilePlace place;
        const std::uint64_t length = file.encodedLength;
        if (length > 0) {
            std::uint64_t storedStart, storedSize, advance;
            if (nandFlash) {
                advance = SectorsOf(length);
                // The table holds the sector plus 1 and the count minus 1, while place keeps the
                // plain values. With p = 1, a file of 1000 bytes stores 2 and 1, and its place is
                // 1 and 2.
                storedStart = p + 1;
                storedSize = advance - 1;
                place = {true, static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(advance)};
            } else {
                advance = length;
                storedStart = p;
                storedSize = length - 1;
                place = {true, static_cast<std::uint32_t>(p),
                         static_cast<std::uint32_t>(length - 1)};
            }
            PutBe24(layout.table, at, storedStart);
            PutBe24(layout.table, at + 3, storedSize);
            at += 6;
            p += advance;
        }
        if (saveFreqNBit) {
            // Low byte first, unlike the addresses: 8000 is 0x1F40 and is stored as 40 1F.
            layout.table[at] = static_cast<std::uint8_t>(file.freq);
            layout.table[at + 1] = static_cast<std::uint8_t>(file.freq >> 8);
            layout.table[at + 2] = static_cast<std::uint8_t>(file.nbit);
            at += 3;
        }
        // Added for empty files too, so places and files match by index.
        layout.places.push_back(place);
    }

    // The payload span from the start address to the end of the last file
    // (for NAND to the end of its last sector).
    const std::uint64_t span = nandFlash ? p * kNandSectorSize - startAddress : p - startAddress;
    const std::uint8_t port = uartPort ? kPortUart : kPortUsb;
    const PacketPadding padding =
        (!uartPort && nandFlash) ? PacketPadding::kNoPadding : PacketPadding::kPadToPackets;
    const std::uint64_t packet = PacketSizeFor(port);
    const std::uint64_t padded = (span + packet - 1) / packet * packet;
    // The padded size is compared because rounding up to a packet can carry a span that still fits
    // past 32 bits.
    if (padded > std::numeric_limits<std::uint32_t>::max() ||
        (nandFlash && p > std::numeric_limits<std::uint32_t>::max()))
        return Error{"the voice data (" + std::to_string(span) +
                     " bytes from the start address) is too large for a download image "
                     "(at most 4 GiB); use fewer or shorter wave files"};
    layout.header =
        FillDownloadHeader(span, port, nandFlash ? kFlashNand : kFlashSerial,
                           nandFlash ? startAddress / kNandSectorSize : startAddress, padding);
    return layout;
}

}  // namespace tarvo
