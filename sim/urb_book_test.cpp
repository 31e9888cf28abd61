#include "sim/urb_book.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tarvo::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = DeviceEvent::Kind;

constexpr UrbClient kA = 1;
constexpr UrbClient kB = 2;

// The device logic's view: the kinds of the events it takes, transfers included.
std::vector<Kind> TakeAll(UrbBook& book) {
    std::vector<Kind> kinds;
    while (auto event = book.TakeNextEvent(true)) {
        kinds.push_back(event->kind);
        if (event->kind == Kind::kTransfer)
            book.TransferTaken(event->token);
    }
    return kinds;
}

// Reaps every completed URB of a client: token and status in order, then the
// error that ends the reaping.
std::vector<std::pair<UrbToken, int>> ReapAll(UrbBook& book, UrbClient client, int& endError) {
    std::vector<std::pair<UrbToken, int>> reaped;
    for (;;) {
        ReapOutcome outcome = book.Reap(client);
        if (!outcome.urb) {
            endError = outcome.error;
            return reaped;
        }
        reaped.emplace_back(outcome.urb->token, outcome.urb->status);
    }
}

TEST(UrbBook, OneFileHoldsTheInterfaceAtATime) {
    enum class Op { kClaim, kRelease, kVanish };
    struct Step {
        Op op;
        UrbClient client;
        int expected;
        std::optional<UrbClient> holderAfter;
    };
    const Step steps[] = {
        {Op::kClaim, kA, 0, kA},
        {Op::kClaim, kB, EBUSY, kA},     // a second host is refused
        {Op::kClaim, kA, 0, kA},         // claiming again is no change
        {Op::kRelease, kB, EINVAL, kA},  // only the holder lets go
        {Op::kRelease, kA, 0, std::nullopt},
        {Op::kClaim, kB, 0, kB},
        {Op::kVanish, kB, 0, std::nullopt},  // a closed file lets go too
        {Op::kClaim, kA, 0, kA},
    };
    UrbBook book;
    book.Connect(kA);
    book.Connect(kB);
    for (const Step& step : steps) {
        int result = 0;
        if (step.op == Op::kClaim)
            result = book.Claim(step.client);
        else if (step.op == Op::kRelease)
            result = book.Release(step.client);
        else
            book.Vanish(step.client);
        EXPECT_EQ(result, step.expected) << "step for client " << step.client;
        EXPECT_EQ(book.holder(), step.holderAfter);
    }
    // Three claims opened pipes, two ended; the device heard each in order
    // and every claim got pipes of its own.
    std::vector<std::pair<int, int>> opened;
    std::vector<Kind> kinds;
    while (auto event = book.TakeNextEvent(true)) {
        kinds.push_back(event->kind);
        if (event->kind == Kind::kPipesOpened)
            opened.emplace_back(event->pipe00, event->pipe01);
    }
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::kPipesOpened, Kind::kPipesClosed, Kind::kPipesOpened,
                                        Kind::kPipesClosed, Kind::kPipesOpened}));
    EXPECT_EQ(opened, (std::vector<std::pair<int, int>>{{1, 2}, {3, 4}, {5, 6}}));
}

TEST(UrbBook, OutUrbCompletesWhenTheDeviceHasTakenItsTransfer) {
    UrbBook book;
    book.Connect(kA);
    const Bytes frame(64, 0x41);
    ASSERT_EQ(book.SubmitOut(kA, 7, frame), 0);  // claims the interface itself
    ASSERT_EQ(book.SubmitOut(kA, 8, Bytes(20, 0x20)), 0);
    EXPECT_EQ(book.holder(), kA);

    ASSERT_EQ(book.TakeNextEvent(true)->kind, Kind::kPipesOpened);
    // A busy (paced) device leaves the transfer waiting, and the host's URB pending.
    EXPECT_TRUE(book.TransferIsNext());
    EXPECT_FALSE(book.TakeNextEvent(false));
    EXPECT_EQ(book.Reap(kA).error, EAGAIN);

    std::optional<DeviceEvent> transfer = book.TakeNextEvent(true);
    ASSERT_TRUE(transfer);
    EXPECT_EQ(transfer->token, 7u);
    EXPECT_EQ(transfer->bytes, frame);
    EXPECT_EQ(book.Reap(kA).error, EAGAIN);  // in the device, not yet taken
    book.TransferTaken(7);
    ReapOutcome reaped = book.Reap(kA);
    ASSERT_TRUE(reaped.urb);
    EXPECT_EQ(reaped.urb->token, 7u);
    EXPECT_EQ(reaped.urb->status, 0);
    EXPECT_EQ(reaped.urb->actualLength, 64u);
    EXPECT_EQ(book.Reap(kA).error, EAGAIN);  // the second waits its turn
}

TEST(UrbBook, DeviceTransfersFillInUrbsOrWaitForThem) {
    struct Case {
        const char* name;
        bool submitFirst;
        std::size_t urbLength;
        std::size_t sent;
        SendOutcome outcome;
        int status;
        std::size_t actual;
    };
    const Case cases[] = {
        {"waiting URB", true, 64, 64, SendOutcome::kDelivered, 0, 64},
        {"short transfer", true, 64, 20, SendOutcome::kDelivered, 0, 20},
        {"held until asked", false, 64, 64, SendOutcome::kQueued, 0, 64},
        {"more than the URB holds", true, 16, 64, SendOutcome::kDelivered, -EOVERFLOW, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UrbBook book;
        book.Connect(kA);
        ASSERT_EQ(book.Claim(kA), 0);
        Bytes sent(c.sent);
        for (std::size_t i = 0; i < sent.size(); ++i)
            sent[i] = static_cast<std::uint8_t>(i);
        if (c.submitFirst) {
            ASSERT_EQ(book.SubmitIn(kA, 3, c.urbLength), 0);
        }
        EXPECT_EQ(book.SendToHost(2, sent), c.outcome);
        if (!c.submitFirst) {
            ASSERT_EQ(book.SubmitIn(kA, 3, c.urbLength), 0);
        }
        ReapOutcome reaped = book.Reap(kA);
        ASSERT_TRUE(reaped.urb);
        EXPECT_EQ(reaped.urb->status, c.status);
        EXPECT_EQ(reaped.urb->actualLength, c.actual);
        EXPECT_EQ(reaped.urb->data, Bytes(sent.begin(), sent.begin() + c.actual));
    }
}

TEST(UrbBook, UnreadDeviceTransfersAreBoundedAndNeedAnOpenPipe) {
    UrbBook book;
    book.Connect(kA);
    EXPECT_EQ(book.SendToHost(2, Bytes(8)), SendOutcome::kNoPipe);
    ASSERT_EQ(book.Claim(kA), 0);
    EXPECT_EQ(book.SendToHost(1, Bytes(8)), SendOutcome::kNoPipe);  // PIPE00 is not read
    for (std::size_t i = 0; i < UrbBook::kHeldTransfers; ++i)
        EXPECT_EQ(book.SendToHost(2, Bytes(8)), SendOutcome::kQueued);
    EXPECT_EQ(book.SendToHost(2, Bytes(8)), SendOutcome::kDropped);
    // A new claim starts without what the last host left unread.
    ASSERT_EQ(book.Release(kA), 0);
    ASSERT_EQ(book.Claim(kA), 0);
    ASSERT_EQ(book.SubmitIn(kA, 9, 64), 0);
    EXPECT_EQ(book.Reap(kA).error, EAGAIN);
}

TEST(UrbBook, DiscardCancelsOnlyWhatIsStillPending) {
    UrbBook book;
    book.Connect(kA);
    ASSERT_EQ(book.SubmitIn(kA, 1, 64), 0);
    ASSERT_EQ(book.SubmitOut(kA, 2, Bytes(64)), 0);  // will be in the device
    ASSERT_EQ(book.SubmitOut(kA, 3, Bytes(64)), 0);  // still queued
    ASSERT_EQ(book.TakeNextEvent(true)->kind, Kind::kPipesOpened);
    ASSERT_EQ(book.TakeNextEvent(true)->token, 2u);

    EXPECT_EQ(book.Discard(kA, 1), 0);
    EXPECT_EQ(book.Discard(kA, 3), 0);
    EXPECT_EQ(book.Discard(kA, 2), EINVAL);  // too late: the device has it
    EXPECT_EQ(book.Discard(kA, 99), EINVAL);
    EXPECT_EQ(book.Discard(kB, 1), EINVAL);
    book.TransferTaken(2);
    EXPECT_FALSE(book.TakeNextEvent(true));  // the cancelled transfer never reaches the device

    int end = 0;
    EXPECT_EQ(ReapAll(book, kA, end),
              (std::vector<std::pair<UrbToken, int>>{{1, -ENOENT}, {3, -ENOENT}, {2, 0}}));
    EXPECT_EQ(end, EAGAIN);
}

TEST(UrbBook, UnplugEndsPendingUrbsAndLeavesOldFilesDead) {
    UrbBook book;
    book.Connect(kA);
    ASSERT_EQ(book.SubmitIn(kA, 1, 64), 0);
    ASSERT_EQ(book.SubmitOut(kA, 2, Bytes(2048)), 0);
    ASSERT_EQ(book.SubmitOut(kA, 3, Bytes(2048)), 0);
    ASSERT_EQ(book.SubmitAnswered(kA, CompletedUrb{4, 0, 18, Bytes(18)}), 0);
    ASSERT_EQ(book.TakeNextEvent(true)->kind, Kind::kPipesOpened);
    ASSERT_EQ(book.TakeNextEvent(true)->token, 2u);  // in the device as it goes

    book.Detach();
    EXPECT_FALSE(book.attached());
    EXPECT_FALSE(book.holder());
    EXPECT_FALSE(book.TakeNextEvent(true));
    book.TransferTaken(2);  // too late: already ended
    int end = 0;
    EXPECT_EQ(ReapAll(book, kA, end),
              (std::vector<std::pair<UrbToken, int>>{
                  {4, 0}, {1, -ESHUTDOWN}, {2, -ESHUTDOWN}, {3, -ESHUTDOWN}}));
    EXPECT_EQ(end, ENODEV);
    EXPECT_EQ(book.SubmitOut(kA, 5, Bytes(64)), ENODEV);
    EXPECT_EQ(book.Claim(kA), ENODEV);
    EXPECT_EQ(book.SendToHost(2, Bytes(64)), SendOutcome::kNoPipe);

    // Plugged in again: the old file stays dead, a new one gets new pipes.
    book.Attach();
    EXPECT_EQ(book.Claim(kA), ENODEV);
    EXPECT_EQ(book.Reap(kA).error, ENODEV);
    book.Connect(kB);
    ASSERT_EQ(book.Claim(kB), 0);
    std::optional<DeviceEvent> opened = book.TakeNextEvent(true);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->pipe00, 3);
    EXPECT_EQ(book.Reap(kB).error, EAGAIN);
}

TEST(UrbBook, AFileOpenedAsTheDeviceWentNeverReachesIt) {
    UrbBook book(false);
    book.Connect(kA);
    book.Attach();
    EXPECT_EQ(book.Claim(kA), ENODEV);
}

TEST(UrbBook, HostLettingGoCancelsItsUrbsAndTellsTheDevice) {
    struct Case {
        const char* name;
        bool release;  // else the file vanishes
    };
    for (const Case& c : {Case{"release", true}, Case{"vanish", false}}) {
        SCOPED_TRACE(c.name);
        UrbBook book;
        book.Connect(kA);
        book.Connect(kB);
        ASSERT_EQ(book.SubmitOut(kA, 1, Bytes(64)), 0);
        ASSERT_EQ(book.SubmitIn(kA, 2, 64), 0);
        if (c.release)
            ASSERT_EQ(book.Release(kA), 0);
        else
            book.Vanish(kA);
        // The device hears the pipes open and close, never the cancelled transfer.
        EXPECT_EQ(TakeAll(book), (std::vector<Kind>{Kind::kPipesOpened, Kind::kPipesClosed}));
        int end = 0;
        auto reaped = ReapAll(book, kA, end);
        if (c.release) {
            EXPECT_EQ(reaped, (std::vector<std::pair<UrbToken, int>>{{2, -ENOENT}, {1, -ENOENT}}));
            EXPECT_EQ(end, EAGAIN);
        } else {
            EXPECT_TRUE(reaped.empty());
            EXPECT_EQ(end, ENODEV);
        }
        EXPECT_EQ(book.Claim(kB), 0);
    }
}

}  // namespace
}  // namespace tarvo::sim
