// Whether a USB payload without a fixed end was whole when the host closed
// PIPE00. A NAND image over USB is left unpadded by the tools, and its header
// counts file_size in whole 512-byte sectors, so the bytes that follow can be
// up to 511 fewer than file_size (or a few more). The host writes the payload
// in pieces of 2048 bytes, only the last one shorter.
#pragma once

#include <cstdint>

namespace tarvo::sim {

// The payload (payloadBytes in all, lastTransferBytes in its last transfer)
// is whole when it reached fileSize; or when its last transfer was shorter
// than a full write (a host sends its last piece short unless the payload is
// a whole number of full writes); or when it is a whole number of full writes
// and reached fileSize - 511. Anything else was cut short.
bool UnfixedPayloadIsWhole(std::uint64_t fileSize, std::uint64_t payloadBytes,
                           std::uint64_t lastTransferBytes);

}  // namespace tarvo::sim
