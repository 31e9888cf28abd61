/*
 * Keeps track of where an update stands and turns that into the one sentence an interrupt would
 * print. Each event handler takes the mutex, changes the state and ends in Publish, which hands
 * the callback the text TextLocked picks from that state. The callback runs with the mutex held,
 * so it must not call back into the note.
 */
#include "update/update_interrupt_note.h"

namespace tarvo {

namespace {

std::string StageName(UpdateStage stage) {
    return TextsOf(stage).name;
}

}  // namespace

UpdateInterruptNote::UpdateInterruptNote(std::function<void(const std::string&)> publish)
    : publish_(std::move(publish)) {}

void UpdateInterruptNote::OnRunStarted() {
    std::lock_guard lock(mutex_);
    running_ = true;
    unpacking_ = false;
    sending_.reset();
    // serial_ is not cleared here: a serial download queued by an earlier run may still be going
    // on.
    lastSent_.reset();
    Publish();
}

// lastSent_ is kept, since TextLocked needs it to tell a run that got as far as sending from one
// that did not.
void UpdateInterruptNote::OnRunEnded() {
    std::lock_guard lock(mutex_);
    running_ = false;
    unpacking_ = false;
    sending_.reset();
    Publish();
}

void UpdateInterruptNote::OnStageEvent(const StageEvent& event) {
    std::lock_guard lock(mutex_);
    switch (event.kind) {
        case StageEvent::Kind::kUnpacking:
            unpacking_ = true;
            break;
        case StageEvent::Kind::kUnpacked:
            unpacking_ = false;
            break;
        case StageEvent::Kind::kStarted:
            break;
        case StageEvent::Kind::kHeader:
            // The stage sends next: over USB now, or through the serial queue,
            // which reports itself.
            if (event.header.IsUsb())
                sending_ = event.stage;
            lastSent_ = event.stage;
            break;
        case StageEvent::Kind::kFinished:
            sending_.reset();
            break;
    }
    Publish();
}

void UpdateInterruptNote::OnSerialQueued(UpdateStage stage) {
    std::lock_guard lock(mutex_);
    serial_.push_back(stage);
    Publish();
}

void UpdateInterruptNote::OnSerialFinished() {
    std::lock_guard lock(mutex_);
    if (!serial_.empty())
        serial_.pop_front();
    Publish();
}

std::string UpdateInterruptNote::Text() const {
    std::lock_guard lock(mutex_);
    return TextLocked();
}

// Expects mutex_ to be held. The first match wins: a USB transfer hides a queued serial download,
// and either hides an unpack. With voice in serial_ and software in sending_, the text names
// software.
std::string UpdateInterruptNote::TextLocked() const {
    if (sending_)
        return "interrupted during the " + StageName(*sending_) +
               " download: the device may hold a partial image";
    if (!serial_.empty())
        return "interrupted during the " + StageName(serial_.front()) +
               " download over the serial line: the device may hold a partial image";
    if (unpacking_)
        return "interrupted during the unpack: the device was not changed";
    if (!lastSent_)
        return running_ ? "interrupted before the download: the device was not changed"
                        : "interrupted";
    if (running_)
        return "interrupted after the " + StageName(*lastSent_) +
               " download: the update did not finish";
    return "interrupted after the update had ended";
}

void UpdateInterruptNote::Publish() {
    if (publish_)
        publish_(TextLocked());
}

}  // namespace tarvo
