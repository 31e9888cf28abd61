// The two pumps that make a USB pipe look like a file descriptor: each runs
// on its own thread between the library's end of a SOCK_SEQPACKET socket
// pair (the caller holds the other end) and one bulk endpoint of the device.
//
// Host to device ("PIPE00"): every message the caller writes becomes one OUT
// transfer, so a write of 64, 20 or 2048 bytes reaches the device as one
// transfer of that size. Device to host ("PIPE01"): every IN transfer (up to
// 64 bytes) becomes one message, so one read gets one transfer. Writes and
// transfers of zero bytes carry nothing and are passed over.
//
// Neither waits without bound: an OUT transfer that the device does not take
// within kOutTransferTimeoutMs ends the pump, and the IN pump asks for data in
// slices of kInSliceMs and looks between them whether the caller closed its
// end. When a pump ends for the device's sake (gone, stalled, failed) it
// closes its end: the caller's next write fails with EPIPE and its reads see
// the end of the file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvo {

inline constexpr unsigned kOutTransferTimeoutMs = 5000;
inline constexpr unsigned kInSliceMs = 200;
inline constexpr std::size_t kInTransferSize = 64;
// The largest write a pipe is sure to take in one piece: the caller's end
// gets the smallest send buffer the kernel allows, which holds two 2048-byte
// writes and refuses single writes above about 4.5 KiB (EMSGSIZE).
inline constexpr std::size_t kLargestOutWrite = 4096;

enum class TransferResult {
    kDone,      // all of it (OUT) or a transfer of some length (IN)
    kTimedOut,  // not done within the time given; transferred says how much went
    kGone,      // the device was unplugged
    kFailed,    // a stall or any other error of the endpoint
};

struct TransferOutcome {
    TransferResult result = TransferResult::kFailed;
    std::size_t transferred = 0;
};

// One bulk endpoint of the claimed device; Transfer may be called from
// several threads at once. An IN endpoint may keep a request that timed out
// outstanding for the next call, so that nothing the device sends between two
// calls is lost.
class BulkEndpoint {
  public:
    virtual ~BulkEndpoint() = default;
    virtual TransferOutcome Transfer(std::uint8_t* data, std::size_t length,
                                     unsigned timeoutMs) = 0;
};

enum class PumpEnd {
    kCallerClosed,  // the caller closed its end (after everything it wrote went out)
    kDeviceGone,
    kDeviceFailed,  // a transfer stalled or failed, or a write was too large
};

// The caller's end of a new pipe: the smallest send buffer, so a write
// returns when the device has taken all but the last two or three writes (the
// OUT pump reads the next as soon as a transfer ends, so the device never
// waits for the host). Returns false with errno set.
bool PrepareCallerEnd(int callerFd);

// Run until the pipe ends; fd is the library's end, closed by the caller of
// these functions afterwards.
PumpEnd RunOutPump(int fd, BulkEndpoint& endpoint);
PumpEnd RunInPump(int fd, BulkEndpoint& endpoint);

}  // namespace tarvo
