/*
 * Turns the sizes of converted images into flash start addresses, the big-endian image table and
 * the download header. LayOutImageData walks the sizes once with a running position, counted in
 * bytes for Serial flash and in 512-byte units for NAND, and measures the span from where that
 * position ends. ImageDataPaddingFor then tells the writer of the file how many zeros to append,
 * so its choice of packet size has to agree with the one behind the header.
 */
#include "tools/image/image_data_layout.h"

#include <cstdio>
#include <limits>

namespace tarvo {

namespace {

std::string Hex(std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// The division drops the remainder, so a multiple of the unit stays as it is: 26 with unit 64
// gives 89 / 64 * 64 = 64, and 64 gives 64 again. The unit must not be zero.
std::uint64_t RoundUp(std::uint64_t value, std::uint64_t unit) {
    return (value + unit - 1) / unit * unit;
}

}  // namespace

Expected<ImageDataLayout> LayOutImageData(const ImageDataOptions& options,
                                          std::span<const std::uint64_t> convertedSizes) {
    const std::size_t count = convertedSizes.size();
    if (count > kMaxImageCount)
        return Error{std::to_string(count) + " images are listed; an image data file holds at " +
                     "most 65535. Split the list into several files."};

    // Summed in 64 bits, because a 32-bit address near its maximum plus the table would wrap
    // round.
    const std::uint64_t tableEnd = std::uint64_t{options.address} + ImageTableSize(count);
    std::uint64_t running = options.nand ? tableEnd / kNandSectorSize : tableEnd;
    ImageDataLayout layout;
    layout.table.reserve(ImageTableSize(count));
    layout.table.push_back(static_cast<std::uint8_t>(count >> 8));
    layout.table.push_back(static_cast<std::uint8_t>(count));
    for (std::size_t k = 0; k < count; ++k) {
        // Tested before the narrowing cast below, and for starts only: the last image may run past
        // the limit.
        if (running > kMaxTableAddress)
            return Error{"image " + std::to_string(k + 1) + " of " + std::to_string(count) +
                         " would start at " +
                         Hex(options.nand ? running * kNandSectorSize : running) +
                         (options.nand ? " (unit " + Hex(running) + ")" : std::string()) +
                         ", beyond the 24-bit addresses of the image table. Choose a lower "
                         "start address or fewer images."};
        const auto start = static_cast<std::uint32_t>(running);
        layout.startAddresses.push_back(start);
        layout.table.push_back(static_cast<std::uint8_t>(start >> 16));
        layout.table.push_back(static_cast<std::uint8_t>(start >> 8));
        layout.table.push_back(static_cast<std::uint8_t>(start));
        // A partly filled NAND unit counts as a whole one, so 700 bytes advance the position by 2.
        running += options.nand ? (convertedSizes[k] + kNandSectorSize - 1) / kNandSectorSize
                                : convertedSizes[k];
    }
    layout.table.push_back(0);

    const std::uint64_t end = options.nand ? running * kNandSectorSize : running;
    const std::uint64_t span = end - options.address;
    const std::uint8_t port = options.uart ? kPortUart : kPortUsb;
    const bool padded = options.uart || !options.nand;
    // The limit is tested on the rounded size, since a span just under 4 GiB can round up to 4
    // GiB, which no longer fits 32 bits. The header call still gets the unrounded span along with
    // the padding mode.
    const std::uint64_t stored = padded ? RoundUp(span, PacketSizeFor(port)) : span;
    if (stored > std::numeric_limits<std::uint32_t>::max())
        return Error{"the images span " + std::to_string(stored) +
                     " bytes, more than an image data file can describe (4 GiB). Split the "
                     "list into several files."};
    layout.header =
        FillDownloadHeader(span, port, options.nand ? kFlashNand : kFlashSerial,
                           options.nand ? options.address >> 9 : options.address,
                           padded ? PacketPadding::kPadToPackets : PacketPadding::kNoPadding);
    return layout;
}

std::uint64_t ImageDataPaddingFor(std::uint64_t bytesAfterHeader, const ImageDataOptions& options) {
    // The exact opposite of the padded condition in LayOutImageData; change both together.
    if (!options.uart && options.nand)
        return 0;
    const std::uint64_t unit = options.uart ? kUartPacketSize : kUsbPacketSize;
    return RoundUp(bytesAfterHeader, unit) - bytesAfterHeader;
}

}  // namespace tarvo
