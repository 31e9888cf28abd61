// The frames of the USB handshake. All three are 64 bytes; byte 19 of the
// challenge is the base b of the mixing-table index for both directions.
//
//   challenge (host): random bytes, bytes 0-3 "ACQ\0"
//   reply (device):   the model key, masked with table[(b + i) % 256] and then
//                     chained (byte 8+i ^= byte i); the host undoes both
//   answer (host):    the challenge with bytes 0-15 replaced by the answer
//                     value, chained, then masked; bytes 16-63 are the
//                     challenge's own
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "package/model_keys.h"

namespace tarvo {

inline constexpr std::size_t kHandshakeFrameSize = 64;
inline constexpr std::size_t kTableBaseByte = 19;

using HandshakeFrame = std::array<std::uint8_t, kHandshakeFrameSize>;

// Host side.

// The challenge: the 64 random bytes with bytes 0-3 set to "A", "C", "Q", 0.
HandshakeFrame MakeChallenge(std::span<const std::uint8_t, kHandshakeFrameSize> randomBytes);

// Whether a frame begins with the challenge's "ACQ\0".
bool IsChallenge(std::span<const std::uint8_t> frame);

// The first 16 bytes of the device's reply, unchained and unmasked with the
// challenge's table base. Bytes 16-63 of the reply are ignored.
Key DecodeReply(const HandshakeFrame& challenge, const HandshakeFrame& reply,
                const MixTable& mixTable);

// Whether the decoded reply equals the model key as a NUL-terminated string:
// every byte up to and including the key's terminating NUL.
bool ReplyMatchesKey(const Key& decodedReply, const Key& modelKey);

// The answer frame for a challenge.
HandshakeFrame MakeAnswer(const HandshakeFrame& challenge, const Key& answerValue,
                          const MixTable& mixTable);

// Device side.

// The reply to a challenge that decodes to modelKey on the host. Bytes 16-63
// carry the challenge's bytes.
HandshakeFrame EncodeReply(const HandshakeFrame& challenge, const Key& modelKey,
                           const MixTable& mixTable);

// The answer value carried by an answer frame.
Key DecodeAnswer(const HandshakeFrame& challenge, const HandshakeFrame& answer,
                 const MixTable& mixTable);

}  // namespace tarvo
