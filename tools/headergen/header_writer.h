// The header tool's image writer: the 1024-byte header block, then the
// payload copied from the input file and padded with zeros to whole packets.
#pragma once

#include <cstdint>
#include <string>

#include "formats/download_header.h"
#include "platform/expected.h"
#include "platform/file_io.h"

namespace tarvo {

// The longest payload whose padded length still fits the 32-bit file_size.
inline constexpr std::uint64_t kMaxHeaderToolPayload = 0xFFFFFC00;

// Writes the header block for a payload of length bytes (start address and
// flash memory as given, file_size the length rounded up to whole packets of
// port) and then length bytes read from inputFd, which is positioned at the
// first byte to copy, followed by the zero bytes that fill the last packet.
// Fails when the input ends early, cannot be read, or the output cannot be
// written; the caller commits the output only on success.
Status WriteHeaderAndPayload(int inputFd, const std::string& inputPath, AtomicFileWriter& output,
                             std::uint64_t length, std::uint32_t startAddress,
                             std::uint8_t flashMemory, std::uint8_t port);

}  // namespace tarvo
