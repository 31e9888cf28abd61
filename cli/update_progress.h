// The progress of tarvo-cli update's downloads as the printer shows it: the
// serial downloads (one after the other on their own thread) and one USB
// session at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "cli/update_printer.h"
#include "link/uart_download.h"
#include "link/usb_download_session.h"
#include "update/update_interrupt_note.h"
#include "update/update_texts.h"

namespace tarvo::cli {

// Reports the serial downloads: the status lines, a progress bar, the closing
// texts and results.
class SerialProgress : public UartDownloadObserver {
  public:
    SerialProgress(Printer& printer, UpdateInterruptNote& note) : printer_(printer), note_(note) {}

    // The stage of the next download started.
    void Queue(UpdateStage stage);

    void OnStatusLine(const std::string& line, bool replaceLast) override;
    void OnProgress(unsigned percent) override;
    void OnMessage(const std::string& text) override;
    void OnFinished(UartDownloadResult result, const std::string& detail) override;

    // Whether a serial download ended early.
    bool failed() const;

  private:
    struct Stage {
        std::string name;
        std::string label;
    };
    Stage Current() const;

    Printer& printer_;
    UpdateInterruptNote& note_;
    mutable std::mutex mutex_;
    std::deque<Stage> stages_;
    bool failed_ = false;
};

// Reports one USB session's progress: a bar (with the rate and the time left)
// at most ten times a second, and
// with --json the packet line, the summary and the progress events.
class SessionProgress : public UsbSessionObserver {
  public:
    SessionProgress(Printer& printer, std::string stage, std::string label,
                    const UsbDownloadSession& session)
        : printer_(printer),
          stage_(std::move(stage)),
          label_(std::move(label)),
          session_(session) {}

    void OnUsbStatus(int code, const std::string& text) override;
    void OnUsbProgress(std::uint32_t value) override;

  private:
    Printer& printer_;
    std::string stage_;
    std::string label_;
    const UsbDownloadSession& session_;
    std::uint64_t lastReport_ = 0;
    // The rate is the average since the first report of the transfer.
    std::uint64_t startMs_ = 0;
    std::uint32_t startSent_ = 0;
    bool started_ = false;
};

}  // namespace tarvo::cli
