/*
 * Tells a finished payload from an interrupted one by its sizes alone.
 */
#include "sim/usb_payload_end.h"

#include "link/usb_download_session.h"

namespace tarvo::sim {
namespace {

constexpr std::uint64_t kSectorSlack = 511;

}  // namespace

bool UnfixedPayloadIsWhole(std::uint64_t fileSize, std::uint64_t payloadBytes,
                           std::uint64_t lastTransferBytes) {
    if (payloadBytes >= fileSize)
        return true;
    // An empty payload has a last transfer of 0 bytes, which the next test would take for a short
    // final write.
    if (payloadBytes == 0)
        return false;
    if (lastTransferBytes < kUsbPayloadChunk)
        return true;
    return payloadBytes % kUsbPayloadChunk == 0 && payloadBytes + kSectorSlack >= fileSize;
}

}  // namespace tarvo::sim
