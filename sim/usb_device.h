// The USB side of the simulated device, apart from its transport: the
// handshake with the model's keys, the header and payload of each download,
// and the text monitor that the "@" request starts. The server hands it the
// pipes' transfers and carries out what it asks for.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/usb_handshake.h"
#include "sim/flash_recorder.h"

namespace tarvo::sim {

struct UsbDeviceOptions {
    int model = kDefaultModelIndex;
    Key modelKey{};
    Key answerValue{};
    MixTable mixTable{};
    bool wrongKey = false;                     // reply with a key that is not the model's
    bool noReply = false;                      // never answer a challenge
    std::optional<std::uint64_t> detachAfter;  // unplug after this many payload bytes
};

// What the device asks of its transport.
class UsbTransport {
  public:
    virtual ~UsbTransport() = default;
    // Sends one transfer on a PIPE01 connection.
    virtual void SendToHost(int connection, std::span<const std::uint8_t> transfer) = 0;
    // Unplugs the device once the current transfer has been handled.
    virtual void RequestDetach() = 0;
};

enum class UsbPipe { kHostToDevice, kDeviceToHost };

class UsbDevice {
  public:
    using Notify = std::function<void(const std::string&)>;

    UsbDevice(UsbDeviceOptions options, FlashRecorder& flash, UsbTransport& transport,
              Notify notify);

    void OnPipeOpened(int connection, UsbPipe pipe);
    // One transfer that the host wrote on a PIPE00 connection.
    void OnTransfer(int connection, std::span<const std::uint8_t> transfer);
    void OnPipeClosed(int connection);
    // The device was unplugged: every open pipe is gone.
    void OnDetached();

    // Sends the next status line to the monitor pipes; true while a monitor runs.
    bool OnMonitorTick();
    bool MonitorActive() const;

    unsigned downloads() const { return downloads_; }

  private:
    enum class Stage { kIdle, kAwaitAnswer, kAwaitHeader, kPayload, kDone };
    struct Session {
        Stage stage = Stage::kIdle;
        HandshakeFrame challenge{};
        std::vector<std::uint8_t> header;
        // The header and the payload kept so far, written as they arrive.
        FlashImage image;
        std::uint64_t payloadKept = 0;
        std::uint64_t payloadTotal = 0;
        std::uint64_t lastTransfer = 0;  // payload bytes of the last transfer
        std::uint64_t ignored = 0;
    };
    struct ReadPipe {
        bool monitor = false;
    };

    void OnChallenge(Session& session, std::span<const std::uint8_t> frame);
    void OnAnswer(Session& session, std::span<const std::uint8_t> frame);
    void OnHeader(Session& session, std::span<const std::uint8_t> transfer);
    void OnPayload(Session& session, std::span<const std::uint8_t> transfer);
    void Finish(Session& session, const std::string& interruption);
    void StartMonitor(int connection);
    void SendLine(int connection, const std::string& text);
    std::optional<int> ReplyPipe() const;

    UsbDeviceOptions options_;
    FlashRecorder& flash_;
    UsbTransport& transport_;
    Notify notify_;
    std::map<int, Session> sessions_;    // PIPE00 connections
    std::map<int, ReadPipe> readPipes_;  // PIPE01 connections, in opening order of their ids
    bool monitorRequested_ = false;
    unsigned downloads_ = 0;
    unsigned monitorTicks_ = 0;
};

}  // namespace tarvo::sim
