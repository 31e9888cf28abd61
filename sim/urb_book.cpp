/*
 * Keeps account of USB transfers between the clients of a device node and the device behind it.
 * OUT bytes wait as events until the device side fetches them with TakeNextEvent and confirms them
 * with TransferTaken; data for the host goes through SendToHost into a waiting IN URB or a limited
 * queue. A URB that ends moves to its client's completed list, which Reap empties oldest first.
 * One client at a time holds the pipes, and plugIn_ tells files opened before an unplug from later
 * ones.
 */
#include "sim/urb_book.h"

#include <algorithm>
#include <cerrno>

namespace tarvo::sim {
namespace {

// A URB's status is 0 or a negative errno, while Claim, Release, Discard and the submits return
// positive ones.
CompletedUrb Completion(UrbToken token, int status, std::size_t actualLength = 0) {
    CompletedUrb urb;
    urb.token = token;
    urb.status = status;
    urb.actualLength = actualLength;
    return urb;
}

// A device transfer into an IN URB of length bytes: more than fits is the
// babble a real device causes, -EOVERFLOW with the URB full.
CompletedUrb InCompletion(UrbToken token, std::size_t length,
                          std::span<const std::uint8_t> transfer) {
    // A 100-byte transfer into a 64-byte URB keeps 64 bytes and the rest is lost; 20 bytes into
    // the same URB complete with status 0 and actualLength 20.
    const std::size_t kept = std::min(length, transfer.size());
    CompletedUrb urb = Completion(token, transfer.size() > length ? -EOVERFLOW : 0, kept);
    urb.data.assign(transfer.begin(), transfer.begin() + static_cast<std::ptrdiff_t>(kept));
    return urb;
}

}  // namespace

// A client opened while unplugged gets the same plugIn_ as those opened after the next attach, so
// the number alone would bring it to life then; openedUnplugged keeps it dead.
void UrbBook::Connect(UrbClient client) {
    ClientState state;
    state.plugIn = plugIn_;
    // A file that reached the device node as it went never reaches the device.
    state.openedUnplugged = !attached_;
    clients_[client] = std::move(state);
}

bool UrbBook::Live(UrbClient client) const {
    auto found = clients_.find(client);
    return attached_ && found != clients_.end() && found->second.plugIn == plugIn_ &&
           !found->second.openedUnplugged;
}

UrbBook::ClientState* UrbBook::LiveState(UrbClient client) {
    return Live(client) ? &clients_.at(client) : nullptr;
}

std::optional<UrbClient> UrbBook::holder() const {
    if (!claim_)
        return std::nullopt;
    return claim_->client;
}

int UrbBook::Claim(UrbClient client) {
    if (!Live(client))
        return ENODEV;
    return EnsureClaim(client);
}

// The submits come here too, so a client that never called Claim claims by its first transfer.
// Callers check Live first.
int UrbBook::EnsureClaim(UrbClient client) {
    if (claim_)
        return claim_->client == client ? 0 : EBUSY;
    // Each claim gets new numbers, so data sent to a pipe of an earlier claim matches nothing and
    // SendToHost answers kNoPipe.
    const int pipe00 = nextConnection_++;
    const int pipe01 = nextConnection_++;
    claim_ = Holding{client, pipe00, pipe01, {}};
    DeviceEvent opened;
    opened.kind = DeviceEvent::Kind::kPipesOpened;
    opened.pipe00 = claim_->pipe00;
    opened.pipe01 = claim_->pipe01;
    events_.push_back(std::move(opened));
    return 0;
}

// Ends the claim together with the IN data held for it. An opening the device has not fetched yet
// stays queued, so it still sees the opening before the closing.
void UrbBook::EndClaim(bool tellDevice) {
    if (!claim_)
        return;
    // Transfers the device has not taken yet never reach it.
    const int pipe00 = claim_->pipe00;
    std::erase_if(events_, [&](const DeviceEvent& event) {
        return event.kind == DeviceEvent::Kind::kTransfer && event.pipe00 == pipe00;
    });
    if (tellDevice) {
        DeviceEvent closed;
        closed.kind = DeviceEvent::Kind::kPipesClosed;
        closed.pipe00 = pipe00;
        closed.pipe01 = claim_->pipe01;
        events_.push_back(std::move(closed));
    }
    claim_.reset();
}

int UrbBook::Release(UrbClient client) {
    ClientState* state = LiveState(client);
    if (!state)
        return ENODEV;
    if (!claim_ || claim_->client != client)
        return EINVAL;
    // URBs still pending on the interface's endpoints are cancelled.
    for (const PendingUrb& in : state->pendingIn)
        state->completed.push_back(Completion(in.token, -ENOENT));
    state->pendingIn.clear();
    std::erase_if(state->pendingOut, [&](const PendingUrb& out) {
        // It stays in pendingOut until TransferTaken completes it with its full length.
        if (inFlight_ == out.token)
            return false;  // the device has it; it completes as taken
        state->completed.push_back(Completion(out.token, -ENOENT));
        return true;
    });
    EndClaim(true);
    return 0;
}

// No one is left to reap, so the client's URBs go without completions. If one was in flight,
// TransferTaken later finds no entry and only clears inFlight_.
void UrbBook::Vanish(UrbClient client) {
    if (claim_ && claim_->client == client)
        EndClaim(true);
    clients_.erase(client);
}

int UrbBook::SubmitOut(UrbClient client, UrbToken token, std::span<const std::uint8_t> bytes) {
    ClientState* state = LiveState(client);
    if (!state)
        return ENODEV;
    if (int error = EnsureClaim(client); error != 0)
        return error;
    // The URB is booked twice under one token, here for the client and in events_ for the device.
    // TransferTaken and inFlight_ go by the token alone, so tokens must differ between clients
    // too.
    state->pendingOut.push_back({token, bytes.size()});
    DeviceEvent transfer;
    transfer.kind = DeviceEvent::Kind::kTransfer;
    transfer.pipe00 = claim_->pipe00;
    transfer.pipe01 = claim_->pipe01;
    transfer.token = token;
    transfer.bytes.assign(bytes.begin(), bytes.end());
    events_.push_back(std::move(transfer));
    return 0;
}

int UrbBook::SubmitIn(UrbClient client, UrbToken token, std::size_t length) {
    ClientState* state = LiveState(client);
    if (!state)
        return ENODEV;
    if (int error = EnsureClaim(client); error != 0)
        return error;
    // Data is held only while no IN URB waits, as SendToHost serves waiting ones first. Taking the
    // oldest here keeps the order.
    if (!claim_->held.empty()) {
        state->completed.push_back(InCompletion(token, length, claim_->held.front()));
        claim_->held.pop_front();
        return 0;
    }
    state->pendingIn.push_back({token, length});
    return 0;
}

// Takes a URB whose result is already known; unlike the other submits it needs no claim.
int UrbBook::SubmitAnswered(UrbClient client, CompletedUrb urb) {
    ClientState* state = LiveState(client);
    if (!state)
        return ENODEV;
    state->completed.push_back(std::move(urb));
    return 0;
}

bool UrbBook::CompletePending(ClientState& state, UrbToken token, int status) {
    auto in = std::find_if(state.pendingIn.begin(), state.pendingIn.end(),
                           [&](const PendingUrb& urb) { return urb.token == token; });
    if (in != state.pendingIn.end()) {
        state.pendingIn.erase(in);
        state.completed.push_back(Completion(token, status));
        return true;
    }
    auto out = std::find_if(state.pendingOut.begin(), state.pendingOut.end(),
                            [&](const PendingUrb& urb) { return urb.token == token; });
    if (out == state.pendingOut.end())
        return false;
    state.pendingOut.erase(out);
    // Left in the queue, the bytes would still reach the device after the client was told they
    // were cancelled.
    std::erase_if(events_, [&](const DeviceEvent& event) {
        return event.kind == DeviceEvent::Kind::kTransfer && event.token == token;
    });
    state.completed.push_back(Completion(token, status));
    return true;
}

int UrbBook::Discard(UrbClient client, UrbToken token) {
    auto found = clients_.find(client);
    // A transfer the device is taking completes as taken.
    if (found == clients_.end() || inFlight_ == token)
        return EINVAL;
    // On success the URB is completed with -ENOENT and still has to be reaped. EINVAL means it is
    // no longer pending, as after a Detach.
    return CompletePending(found->second, token, -ENOENT) ? 0 : EINVAL;
}

ReapOutcome UrbBook::Reap(UrbClient client) {
    ReapOutcome outcome;
    auto found = clients_.find(client);
    if (found == clients_.end()) {
        outcome.error = ENODEV;
        return outcome;
    }
    std::deque<CompletedUrb>& completed = found->second.completed;
    // Completed URBs are handed out even after an unplug, so the client can collect the -ESHUTDOWN
    // ones; ENODEV comes once the list is empty.
    if (completed.empty()) {
        outcome.error = Live(client) ? EAGAIN : ENODEV;
        return outcome;
    }
    outcome.urb = std::move(completed.front());
    completed.pop_front();
    return outcome;
}

bool UrbBook::HasCompleted(UrbClient client) const {
    auto found = clients_.find(client);
    return found != clients_.end() && !found->second.completed.empty();
}

bool UrbBook::TransferIsNext() const {
    return !events_.empty() && events_.front().kind == DeviceEvent::Kind::kTransfer;
}

std::optional<DeviceEvent> UrbBook::TakeNextEvent(bool mayTakeTransfer) {
    // Holding back a transfer never delays a pipe event, since EndClaim erases a claim's waiting
    // transfers before it queues the closing.
    if (events_.empty() || (TransferIsNext() && !mayTakeTransfer))
        return std::nullopt;
    DeviceEvent event = std::move(events_.front());
    events_.pop_front();
    // From here until TransferTaken, Release and Discard leave this URB alone.
    if (event.kind == DeviceEvent::Kind::kTransfer)
        inFlight_ = event.token;
    return event;
}

void UrbBook::TransferTaken(UrbToken token) {
    if (inFlight_ == token)
        inFlight_.reset();
    for (auto& [client, state] : clients_) {
        auto out = std::find_if(state.pendingOut.begin(), state.pendingOut.end(),
                                [&](const PendingUrb& urb) { return urb.token == token; });
        if (out == state.pendingOut.end())
            continue;
        state.completed.push_back(Completion(token, 0, out->length));
        state.pendingOut.erase(out);
        return;
    }
}

SendOutcome UrbBook::SendToHost(int pipe01, std::span<const std::uint8_t> transfer) {
    if (!claim_ || claim_->pipe01 != pipe01)
        return SendOutcome::kNoPipe;
    // The holder is always in clients_: a claim needs a live client, and Vanish ends the claim
    // before erasing the entry.
    ClientState& state = clients_.at(claim_->client);
    if (!state.pendingIn.empty()) {
        const PendingUrb in = state.pendingIn.front();
        state.pendingIn.pop_front();
        state.completed.push_back(InCompletion(in.token, in.length, transfer));
        return SendOutcome::kDelivered;
    }
    // When the queue is full the new transfer is lost and the older ones stay.
    if (claim_->held.size() >= kHeldTransfers)
        return SendOutcome::kDropped;
    claim_->held.emplace_back(transfer.begin(), transfer.end());
    return SendOutcome::kQueued;
}

void UrbBook::Detach() {
    if (!attached_)
        return;
    attached_ = false;
    ++plugIn_;  // files opened before stay dead, also after the next attach
    for (auto& [client, state] : clients_) {
        for (const PendingUrb& in : state.pendingIn)
            state.completed.push_back(Completion(in.token, -ESHUTDOWN));
        // This includes a transfer in flight, so a late TransferTaken finds nothing to complete a
        // second time.
        for (const PendingUrb& out : state.pendingOut)
            state.completed.push_back(Completion(out.token, -ESHUTDOWN));
        state.pendingIn.clear();
        state.pendingOut.clear();
    }
    // The device logic hears of the unplug as a whole, not pipe by pipe.
    claim_.reset();
    events_.clear();
    inFlight_.reset();
}

void UrbBook::Attach() {
    // plugIn_ was already raised by Detach, so files opened from now on match it and are live.
    attached_ = true;
}

}  // namespace tarvo::sim
