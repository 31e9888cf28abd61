/*
 * Turns download callbacks into printer output, as text or as JSON events. SerialProgress keeps a
 * queue of stages: Queue appends one, the callbacks read the front one and OnFinished removes it,
 * so stages must be queued in the order the downloads run, each before its first callback.
 * SessionProgress takes its byte counts from the USB session and works out the rate and time left
 * from them.
 */
#include "cli/update_progress.h"

#include "platform/clock.h"

namespace tarvo::cli {

void SerialProgress::Queue(UpdateStage stage) {
    note_.OnSerialQueued(stage);
    std::lock_guard lock(mutex_);
    stages_.push_back({TextsOf(stage).name, TextsOf(stage).label});
}

void SerialProgress::OnStatusLine(const std::string& line, bool replaceLast) {
    const Stage stage = Current();
    if (printer_.json())
        printer_.Event({{"event", "status"}, {"stage", stage.name}, {"text", line}});
    else if (line.rfind("Download Size", 0) != 0)
        printer_.Line(line);
    (void)replaceLast;  // the bar stands for the byte count on a terminal
}

void SerialProgress::OnProgress(unsigned percent) {
    const Stage stage = Current();
    if (percent > 0)  // 0 is the reset before the transfer starts
        printer_.PercentBar(stage.label, percent);
    if (printer_.json())
        printer_.Event({{"event", "progress"},
                        {"stage", stage.name},
                        {"link", "serial"},
                        {"percent", percent}});
}

void SerialProgress::OnMessage(const std::string& text) {
    if (text == kUartOpenErrorText) {
        printer_.Error(text);
        return;
    }
    // Only one of these two prints: Text is silent with JSON and Event without it. Error above
    // handles both modes itself.
    printer_.Text(text + "\n");
    printer_.Event({{"event", "message"}, {"kind", "warning"}, {"text", text}});
}

void SerialProgress::OnFinished(UartDownloadResult result, const std::string& detail) {
    // Copied before the pop, because the result below still needs this stage's names. The lock
    // covers only the block, so it is not held while the note and the printer are called.
    Stage stage = Current();
    {
        std::lock_guard lock(mutex_);
        if (!stages_.empty())
            stages_.pop_front();
        if (result != UartDownloadResult::kCompleted)
            failed_ = true;
    }
    note_.OnSerialFinished();
    printer_.EndBar();
    const bool completed = result == UartDownloadResult::kCompleted;
    // With JSON the detail goes out once, in the serial_result event below.
    if (!completed && !detail.empty() && !printer_.json())
        printer_.Error(stage.name + ": " + detail);
    printer_.Event({{"event", "serial_result"},
                    {"stage", stage.name},
                    {"outcome", completed ? "succeeded" : "failed"},
                    {"detail", completed ? std::string()
                                         : std::string(UartDownloadResultText(result)) +
                                               (detail.empty() ? "" : ": " + detail)}});
}

bool SerialProgress::failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

SerialProgress::Stage SerialProgress::Current() const {
    std::lock_guard lock(mutex_);
    // The fallback names keep a callback that finds no queued stage from reading the front of an
    // empty deque.
    return stages_.empty() ? Stage{"serial", "serial"} : stages_.front();
}

void SessionProgress::OnUsbStatus(int code, const std::string& text) {
    if (code == kUsbStatusPacketLine && printer_.json())
        printer_.Event({{"event", "status"}, {"stage", stage_}, {"text", text}});
}

void SessionProgress::OnUsbProgress(std::uint32_t value) {
    const std::uint64_t now = TickCountMs();
    const std::uint32_t sent = session_.sent();
    const std::uint32_t total = session_.payloadLength();
    // The first report sets the baseline, so bytes sent before it do not count towards the rate.
    if (!started_) {
        started_ = true;
        startMs_ = now;
        startSent_ = sent;
    }
    const bool done = sent == total;
    // The report with everything sent skips this limit, so the bar ends on the full count.
    if (!done && now - lastReport_ < 100)
        return;  // ten reports a second are plenty
    lastReport_ = now;
    // The product needs 64 bits: 50,000,000 bytes sent times 100 is past the 32-bit range. With a
    // total of 80,000,000 it gives 62, rounded down; a total of 0 counts as 100.
    ProgressFigures figures{
        .label = label_,
        .percent = total ? static_cast<unsigned>(std::uint64_t{sent} * 100 / total) : 100,
        .sent = sent,
        .total = total};
    // A rate from less than half a second of data would jump about.
    if (now - startMs_ >= 500) {
        figures.rate = RateOf(sent - startSent_, now - startMs_);
        // A rate of zero leaves the time left unset and must not be divided by.
        if (figures.rate && *figures.rate > 0)
            figures.secondsLeft = (total - sent) / *figures.rate;
    }
    printer_.Bar(figures);
    if (printer_.json())
        printer_.Event({{"event", "progress"},
                        {"stage", stage_},
                        {"sent", session_.sent()},
                        {"total", session_.payloadLength()},
                        {"percent", value}});
}

}  // namespace tarvo::cli
