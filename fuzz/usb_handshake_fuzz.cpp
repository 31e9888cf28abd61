// Feeds arbitrary frames to the host's side of the USB handshake: a reply
// decodes to a key that matches the model key exactly when the device's own
// encoding of that key would, and every frame the host or device makes
// decodes back to what was put in.
//
// Input: 64 bytes of challenge randomness, 64 bytes of reply, 16 bytes of
// model key, 16 bytes of answer value; the mixing table comes from the rest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "link/usb_handshake.h"

namespace {

constexpr std::size_t kInputSize = 2 * tarvo::kHandshakeFrameSize + 2 * tarvo::kKeySize;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kInputSize)
        return 0;
    tarvo::HandshakeFrame random{}, reply{};
    tarvo::Key modelKey{}, answerValue{};
    std::copy_n(data, random.size(), random.begin());
    std::copy_n(data + 64, reply.size(), reply.begin());
    std::copy_n(data + 128, modelKey.size(), modelKey.begin());
    std::copy_n(data + 144, answerValue.size(), answerValue.begin());
    tarvo::MixTable mixTable{};
    for (std::size_t i = 0; i < mixTable.size(); ++i)
        mixTable[i] = size > kInputSize ? data[kInputSize + i % (size - kInputSize)]
                                        : static_cast<std::uint8_t>(i);

    const tarvo::HandshakeFrame challenge = tarvo::MakeChallenge(random);
    if (!tarvo::IsChallenge(challenge))
        std::abort();

    // Any reply: the decoded key matches when its bytes up to the model
    // key's NUL (or all 16) equal the key's.
    const tarvo::Key decoded = tarvo::DecodeReply(challenge, reply, mixTable);
    const auto keyEnd = std::find(modelKey.begin(), modelKey.end(), 0);
    const std::size_t compared = keyEnd == modelKey.end()
                                     ? modelKey.size()
                                     : static_cast<std::size_t>(keyEnd - modelKey.begin()) + 1;
    const bool expected =
        std::equal(modelKey.begin(), modelKey.begin() + compared, decoded.begin());
    if (tarvo::ReplyMatchesKey(decoded, modelKey) != expected)
        std::abort();

    // The device's reply to this challenge always matches; the answer
    // carries the answer value and the challenge's bytes 16-63.
    const tarvo::HandshakeFrame good = tarvo::EncodeReply(challenge, modelKey, mixTable);
    if (!tarvo::ReplyMatchesKey(tarvo::DecodeReply(challenge, good, mixTable), modelKey))
        std::abort();
    const tarvo::HandshakeFrame answer = tarvo::MakeAnswer(challenge, answerValue, mixTable);
    if (tarvo::DecodeAnswer(challenge, answer, mixTable) != answerValue ||
        !std::equal(answer.begin() + 16, answer.end(), challenge.begin() + 16))
        std::abort();
    return 0;
}
