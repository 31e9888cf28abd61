/*
 * Drives the note through short event sequences and checks the sentence it ends up with. Each case
 * is a name, a function that feeds events to a fresh note, and the expected text; the single test
 * body runs them all. The expected text is compared both with Text() and with the last one
 * published, so a handler that changes state without publishing shows up as a difference.
 */
#include "update/update_interrupt_note.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tarvo {
namespace {

// Fills in just the mark and the port; the other fields stay zero, as the note looks at nothing
// but the link.
DownloadHeader HeaderFor(std::uint8_t port) {
    DownloadHeader header{};
    header.mark = kHeaderMark;
    header.port = port;
    return header;
}

// Every kind gets a header, though the note reads it for kHeader alone. The defaults make a USB
// voice event, so a case spells out only what differs.
StageEvent Event(StageEvent::Kind kind, UpdateStage stage = UpdateStage::kVoice,
                 std::uint8_t port = kPortUsb) {
    StageEvent event{kind, stage};
    event.header = HeaderFor(port);
    return event;
}

struct NoteCase {
    const char* name;
    std::function<void(UpdateInterruptNote&)> events;
    std::string text;
};

// GoogleTest finds this by argument lookup and prints the case's name in a failure instead of the
// raw bytes of the struct.
void PrintTo(const NoteCase& c, std::ostream* out) {
    *out << c.name;
}

class UpdateInterruptNoteTest : public ::testing::TestWithParam<NoteCase> {};

TEST_P(UpdateInterruptNoteTest, SaysWhatTheInterruptLeavesOnTheDevice) {
    std::vector<std::string> published;
    UpdateInterruptNote note([&](const std::string& text) { published.push_back(text); });
    GetParam().events(note);
    EXPECT_EQ(note.Text(), GetParam().text);
    // An assertion that ends the test, because back() on an empty vector is undefined.
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back(), GetParam().text);  // the front end always holds the latest
}

using Kind = StageEvent::Kind;

// The generated test names are Case0, Case1 and so on, by position: GoogleTest does not accept
// spaces in them, which the descriptive names contain.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateInterruptNoteTest,
    ::testing::Values(
        NoteCase{"before the unpack", [](UpdateInterruptNote& n) { n.OnRunStarted(); },
                 "interrupted before the download: the device was not changed"},
        NoteCase{"during the unpack",
                 [](UpdateInterruptNote& n) {
                     n.OnRunStarted();
                     // With no kUnpacked after it, unpacking_ stays true.
                     n.OnStageEvent(Event(Kind::kUnpacking));
                 },
                 "interrupted during the unpack: the device was not changed"},
        NoteCase{"a stage started but its image not yet checked",
                 [](UpdateInterruptNote& n) {
                     n.OnRunStarted();
                     n.OnStageEvent(Event(Kind::kUnpacking));
                     n.OnStageEvent(Event(Kind::kUnpacked));
                     // kStarted changes no state, so lastSent_ is still empty and the device
                     // counts as untouched.
                     n.OnStageEvent(Event(Kind::kStarted, UpdateStage::kMap));
                 },
                 "interrupted before the download: the device was not changed"},
        NoteCase{"during a USB download",
                 [](UpdateInterruptNote& n) {
                     n.OnRunStarted();
                     n.OnStageEvent(Event(Kind::kStarted, UpdateStage::kMap));
                     n.OnStageEvent(Event(Kind::kHeader, UpdateStage::kMap));
                 },
                 "interrupted during the map download: the device may hold a partial image"},
        NoteCase{"in the pause after a download",
                 [](UpdateInterruptNote& n) {
                     n.OnRunStarted();
                     n.OnStageEvent(Event(Kind::kHeader, UpdateStage::kVoice));
                     // Clears sending_ but leaves lastSent_ at voice; with the run still going,
                     // that gives the "after" text.
                     n.OnStageEvent(Event(Kind::kFinished, UpdateStage::kVoice));
                 },
                 "interrupted after the voice download: the update did not finish"},
        NoteCase{"waiting for a serial download",
                 [](UpdateInterruptNote& n) {
                     n.OnRunStarted();
                     // The UART port keeps sending_ empty, so the text has to come from the serial
                     // queue.
                     n.OnStageEvent(Event(Kind::kHeader, UpdateStage::kVoice, kPortUart));
                     n.OnSerialQueued(UpdateStage::kVoice);
                     n.OnStageEvent(Event(Kind::kFinished, UpdateStage::kVoice));
                     // The end of the run does not empty the queue: voice is still at its front
                     // and still named.
                     n.OnRunEnded();
                 },
                 "interrupted during the voice download over the serial line: the device may "
                 "hold a partial image"},
        NoteCase{"the next serial download after the first ended",
                 [](UpdateInterruptNote& n) {
                     n.OnSerialQueued(UpdateStage::kVoice);
                     n.OnSerialQueued(UpdateStage::kSoftware);
                     // Drops voice from the front, which makes software the running download. No
                     // run was started, so the queue alone decides the text.
                     n.OnSerialFinished();
                 },
                 "interrupted during the software download over the serial line: the device "
                 "may hold a partial image"},
        NoteCase{"a USB download while a serial one runs",
                 [](UpdateInterruptNote& n) {
                     n.OnRunStarted();
                     n.OnSerialQueued(UpdateStage::kVoice);
                     // Now serial_ holds voice and sending_ holds software; the USB stage is
                     // tested first and wins.
                     n.OnStageEvent(Event(Kind::kHeader, UpdateStage::kSoftware));
                 },
                 "interrupted during the software download: the device may hold a partial "
                 "image"},
        NoteCase{"after the run",
                 [](UpdateInterruptNote& n) {
                     n.OnRunStarted();
                     n.OnStageEvent(Event(Kind::kHeader, UpdateStage::kSoftware));
                     n.OnStageEvent(Event(Kind::kFinished, UpdateStage::kSoftware));
                     n.OnRunEnded();
                 },
                 "interrupted after the update had ended"},
        NoteCase{"a new run forgets the last one's downloads",
                 [](UpdateInterruptNote& n) {
                     n.OnRunStarted();
                     n.OnStageEvent(Event(Kind::kHeader, UpdateStage::kSoftware));
                     n.OnRunEnded();
                     // The second start resets lastSent_; without that the text would still speak
                     // of the software download.
                     n.OnRunStarted();
                 },
                 "interrupted before the download: the device was not changed"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
}  // namespace tarvo
