/*
 * Builds and undoes the three handshake frames with two steps on their first 16 bytes: an XOR with
 * table bytes and an XOR of the first half into the second. Each step is its own inverse, so a
 * decoder applies the same two in reverse order. The directions use opposite orders: the reply is
 * masked then chained, the answer chained then masked.
 */
#include "link/usb_handshake.h"

#include <algorithm>

namespace tarvo {
namespace {

// The sum is taken in size_t, so a high base wraps at the table's end and not in a byte: base 0xF8
// with i = 8 gives 256 % 256 = 0.
void Mask(std::span<std::uint8_t, kKeySize> bytes, std::uint8_t base, const MixTable& mixTable) {
    for (std::size_t i = 0; i < kKeySize; ++i)
        bytes[i] ^= mixTable[(base + i) % kMixTableSize];
}

// Byte 8+i ^= byte i for i = 0..7. Its own inverse.
void Chain(std::span<std::uint8_t, kKeySize> bytes) {
    for (std::size_t i = 0; i < kKeySize / 2; ++i)
        bytes[kKeySize / 2 + i] ^= bytes[i];
}

std::span<std::uint8_t, kKeySize> Head(HandshakeFrame& frame) {
    return std::span(frame).first<kKeySize>();
}

Key HeadOf(const HandshakeFrame& frame) {
    Key key;
    std::copy_n(frame.begin(), kKeySize, key.begin());
    return key;
}

}  // namespace

HandshakeFrame MakeChallenge(std::span<const std::uint8_t, kHandshakeFrameSize> randomBytes) {
    HandshakeFrame challenge;
    std::copy(randomBytes.begin(), randomBytes.end(), challenge.begin());
    // Set after the copy, so the marker replaces the first four random bytes.
    challenge[0] = 'A';
    challenge[1] = 'C';
    challenge[2] = 'Q';
    challenge[3] = 0;
    return challenge;
}

bool IsChallenge(std::span<const std::uint8_t> frame) {
    // The size is tested first, which keeps the indexing inside short frames.
    return frame.size() == kHandshakeFrameSize && frame[0] == 'A' && frame[1] == 'C' &&
           frame[2] == 'Q' && frame[3] == 0;
}

Key DecodeReply(const HandshakeFrame& challenge, const HandshakeFrame& reply,
                const MixTable& mixTable) {
    HandshakeFrame work = reply;
    // Chain has to come first because EncodeReply applied it last. Swapped, byte 8+i would be off
    // by the table byte used for byte i.
    Chain(Head(work));
    Mask(Head(work), challenge[kTableBaseByte], mixTable);
    return HeadOf(work);
}

bool ReplyMatchesKey(const Key& decodedReply, const Key& modelKey) {
    for (std::size_t i = 0; i < kKeySize; ++i) {
        if (decodedReply[i] != modelKey[i])
            return false;
        // The NUL itself has already been compared, so a longer reply with the same beginning does
        // not match.
        if (modelKey[i] == 0)
            return true;
    }
    return true;
}

HandshakeFrame MakeAnswer(const HandshakeFrame& challenge, const Key& answerValue,
                          const MixTable& mixTable) {
    // Starting from the challenge keeps byte 19, the table base, in the frame.
    HandshakeFrame answer = challenge;
    std::copy(answerValue.begin(), answerValue.end(), answer.begin());
    Chain(Head(answer));
    Mask(Head(answer), challenge[kTableBaseByte], mixTable);
    return answer;
}

HandshakeFrame EncodeReply(const HandshakeFrame& challenge, const Key& modelKey,
                           const MixTable& mixTable) {
    HandshakeFrame reply = challenge;
    std::copy(modelKey.begin(), modelKey.end(), reply.begin());
    Mask(Head(reply), challenge[kTableBaseByte], mixTable);
    Chain(Head(reply));
    return reply;
}

Key DecodeAnswer(const HandshakeFrame& challenge, const HandshakeFrame& answer,
                 const MixTable& mixTable) {
    HandshakeFrame work = answer;
    Mask(Head(work), challenge[kTableBaseByte], mixTable);
    Chain(Head(work));
    return HeadOf(work);
}

}  // namespace tarvo
