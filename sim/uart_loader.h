// The loader side of the UART download, apart from its transport: it takes
// the text command "upgrade" and a carriage return, asks for the transfer with
// "C" until the first packet arrives, checks each 1029-byte packet (STX, block
// number 0 first and counting with wrap at 255, its complement, CRC-16/XMODEM),
// answers ACK or NAK, and ends on EOT (followed by 0x00 and "q"). Time comes
// in from the caller so the rules can be driven without waiting.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/uart_packet.h"
#include "sim/flash_recorder.h"

namespace tarvo::sim {

struct UartLoaderOptions {
    bool neverSendStartRequest = false;      // never send "C"
    std::optional<std::uint32_t> nakEvery;   // NAK every Nth packet that arrives
    std::optional<std::uint32_t> stopAfter;  // go silent after N packets
    std::uint64_t startRequestIntervalMs = 100;
    unsigned startRequestLimit = 600;      // then back to the command prompt
    std::uint64_t packetTimeoutMs = 1000;  // a packet that stalls this long is refused
    std::uint64_t idleTimeoutMs = 5000;    // no packet for this long ends the transfer
    unsigned badPacketLimit = 10;          // bad packets in a row that end the transfer
};

class UartLoader {
  public:
    using Notify = std::function<void(const std::string&)>;

    UartLoader(UartLoaderOptions options, FlashRecorder& flash, Notify notify);

    // Bytes from the host; returns what the loader sends back.
    std::vector<std::uint8_t> OnReceived(std::span<const std::uint8_t> bytes, std::uint64_t nowMs);
    // Timed work (repeating "C", giving up on a stalled packet).
    std::vector<std::uint8_t> OnTick(std::uint64_t nowMs);
    // The simulator stops or the line goes: a transfer in progress is
    // recorded as interrupted, for the reason given.
    void OnStopping(const std::string& why);
    // When OnTick next has work to do.
    std::optional<std::uint64_t> NextTickMs() const;

  private:
    enum class Stage { kCommand, kAwaitFirstPacket, kReceiving, kFinishing };

    void OnCommandByte(std::uint8_t byte, std::uint64_t nowMs, std::vector<std::uint8_t>& out);
    void OnPacketByte(std::uint8_t byte, std::uint64_t nowMs, std::vector<std::uint8_t>& out);
    void OnPacket(std::vector<std::uint8_t>& out);
    void RefusePacket(const std::string& why, std::vector<std::uint8_t>& out);
    void Finish(const std::string& interruption);

    UartLoaderOptions options_;
    FlashRecorder& flash_;
    Notify notify_;
    Stage stage_ = Stage::kCommand;
    std::string line_;
    unsigned startRequests_ = 0;
    std::uint64_t nextStartRequestMs_ = 0;
    std::vector<std::uint8_t> packet_;
    std::uint64_t lastByteMs_ = 0;
    std::uint8_t expectedBlock_ = 0;
    std::uint64_t arrivals_ = 0;
    std::uint64_t accepted_ = 0;
    unsigned badInARow_ = 0;
    // The accepted blocks go to the flash file as they arrive; the header
    // block is kept to describe and check the download at its end.
    FlashImage image_;
    std::vector<std::uint8_t> headerBlock_;
};

}  // namespace tarvo::sim
