// What an interrupt of an update leaves on the device, kept current from the
// run's events and the serial downloads', for the one line a front end
// prints when a signal ends it ("interrupted during the map download: the
// device may hold a partial image"). The serial downloads report from their
// own thread, so every call may come from any thread.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "update/update_workflow.h"

namespace tarvo {

class UpdateInterruptNote {
  public:
    // publish gets the new text after every change (under the note's lock).
    explicit UpdateInterruptNote(std::function<void(const std::string&)> publish);

    // A run begins (nothing sent yet), or has returned.
    void OnRunStarted();
    void OnRunEnded();
    // The run's own events: the unpack, and each stage's header (it sends
    // next over USB, or hands the image to the serial line) and end.
    void OnStageEvent(const StageEvent& event);
    // A serial download of stage's image was queued, and the oldest one ended.
    void OnSerialQueued(UpdateStage stage);
    void OnSerialFinished();

    std::string Text() const;

  private:
    std::string TextLocked() const;
    void Publish();

    std::function<void(const std::string&)> publish_;
    mutable std::mutex mutex_;
    bool running_ = false;
    bool unpacking_ = false;
    std::optional<UpdateStage> sending_;   // the USB stage sending now
    std::optional<UpdateStage> lastSent_;  // the last stage that sent anything
    std::deque<UpdateStage> serial_;       // queued serial downloads, the first running
};

}  // namespace tarvo
