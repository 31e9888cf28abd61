/*
 * Checks the handshake frames against bytes worked out by hand and then by round trips over all
 * table bases. The fixed bytes matter because a round trip alone would still pass if an encoder
 * and its decoder shared the same mistake. The remaining tests pin down where the key comparison
 * stops and that another model's key is refused.
 */
#include "link/usb_handshake.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/model_key_fixture.h"

namespace tarvo {
namespace {

// 7 is odd, so j * 7 + 3 takes 256 different values modulo 256 and a wrong table index gives a
// wrong byte.
MixTable StepTable() {
    MixTable table;
    for (std::size_t j = 0; j < kMixTableSize; ++j)
        table[j] = static_cast<std::uint8_t>(j * 7 + 3);
    return table;
}

// Takes exactly 15 characters; byte 15 stays 0 from the initialiser and is the key's NUL.
Key KeyOf(const char (&text)[16]) {
    Key key{};
    std::memcpy(key.data(), text, 15);
    return key;
}

// A fixed pattern instead of random bytes keeps the frames repeatable. The base goes in before
// MakeChallenge, which leaves byte 19 alone.
HandshakeFrame ChallengeWithBase(std::uint8_t base) {
    std::array<std::uint8_t, kHandshakeFrameSize> random;
    for (std::size_t i = 0; i < random.size(); ++i)
        random[i] = static_cast<std::uint8_t>(0xA0 ^ (i * 13));
    random[kTableBaseByte] = base;
    return MakeChallenge(random);
}

TEST(UsbHandshake, ChallengeStartsWithAcqAndKeepsTheRandomBytes) {
    HandshakeFrame challenge = ChallengeWithBase(0x5A);
    EXPECT_TRUE(IsChallenge(challenge));
    EXPECT_EQ(challenge[0], 'A');
    EXPECT_EQ(challenge[3], 0);
    EXPECT_EQ(challenge[kTableBaseByte], 0x5A);
    EXPECT_EQ(challenge[63], static_cast<std::uint8_t>(0xA0 ^ (63 * 13)));
    // One byte short with the right beginning: the size counts as well as the marker.
    EXPECT_FALSE(IsChallenge(std::span(challenge).first(63)));
}

// Frames worked out by hand from the rules, with b = 0xF8 so the table index
// wraps past 255 inside the 16 bytes.
TEST(UsbHandshake, FramesFollowTheWorkedRules) {
    const MixTable table = StepTable();
    const HandshakeFrame challenge = ChallengeWithBase(0xF8);
    const Key modelKey = KeyOf("MODELKEY-ABCDEF");
    const Key answerValue = KeyOf("ANSWER-VALUE-42");

    // Byte 0 is 'M' 0x4D ^ table[0xF8] 0xCB = 0x86. Byte 8 is '-' 0x2D ^ table[0] 0x03 = 0x2E,
    // then chained with byte 0: 0x2E ^ 0x86 = 0xA8.
    const std::array<std::uint8_t, 16> reply = {0x86, 0x9D, 0x9D, 0xA5, 0xAB, 0xA5, 0xB0, 0xA5,
                                                0xA8, 0xD6, 0xCE, 0xFE, 0xF0, 0xC6, 0xDB, 0x91};
    HandshakeFrame encoded = EncodeReply(challenge, modelKey, table);
    EXPECT_TRUE(std::equal(reply.begin(), reply.end(), encoded.begin()));
    EXPECT_EQ(DecodeReply(challenge, encoded, table), modelKey);

    // Chained first here: byte 8 is 'A' ^ 'A' = 0, and the mask 0x03 then leaves 0x03. Byte 0 is
    // 'A' 0x41 ^ 0xCB = 0x8A.
    const std::array<std::uint8_t, 16> answerHead = {0x8A, 0x9C, 0x8A, 0xB7, 0xA2, 0xBC,
                                                     0xD8, 0xAA, 0x03, 0x08, 0x17, 0x0A,
                                                     0x77, 0x40, 0x32, 0x62};
    HandshakeFrame answer = MakeAnswer(challenge, answerValue, table);
    EXPECT_TRUE(std::equal(answerHead.begin(), answerHead.end(), answer.begin()));
    // Bytes 16-63 are the challenge's own, byte 19 (the table base) included.
    EXPECT_TRUE(std::equal(answer.begin() + 16, answer.end(), challenge.begin() + 16));
    EXPECT_EQ(DecodeAnswer(challenge, answer, table), answerValue);
}

TEST(UsbHandshake, EveryTableBaseRoundTripsBothDirections) {
    const ModelKeyTable keys = testing::MakeTestKeyTable();
    Key modelKey, answerValue;
    ASSERT_TRUE(ModelKeysOf(keys, 10, modelKey, answerValue));
    // An int counter, since a byte would wrap to 0 and never reach 256.
    for (int base = 0; base < 256; ++base) {
        HandshakeFrame challenge = ChallengeWithBase(static_cast<std::uint8_t>(base));
        HandshakeFrame reply = EncodeReply(challenge, modelKey, keys.mixTable);
        EXPECT_TRUE(ReplyMatchesKey(DecodeReply(challenge, reply, keys.mixTable), modelKey));
        HandshakeFrame answer = MakeAnswer(challenge, answerValue, keys.mixTable);
        EXPECT_EQ(DecodeAnswer(challenge, answer, keys.mixTable), answerValue) << base;
    }
}

TEST(UsbHandshake, ReplyComparisonIsNulTerminated) {
    const Key key = KeyOf("MODELKEY-ABCDEF");
    Key decoded = key;
    EXPECT_TRUE(ReplyMatchesKey(decoded, key));

    decoded[15] = 'X';  // equal in 15 bytes, but no terminating NUL
    EXPECT_FALSE(ReplyMatchesKey(decoded, key));

    decoded = key;
    decoded[0] ^= 1;
    EXPECT_FALSE(ReplyMatchesKey(decoded, key));

    // Bytes after the key's NUL do not take part.
    Key shortKey{'a', 'b', 'c', 0};
    // The two 'z' bytes lie behind the NUL at index 3, where the comparison has already returned.
    Key shortReply{'a', 'b', 'c', 0, 'z', 'z'};
    EXPECT_TRUE(ReplyMatchesKey(shortReply, shortKey));
}

TEST(UsbHandshake, AnotherModelsKeyDoesNotMatch) {
    const ModelKeyTable keys = testing::MakeTestKeyTable();
    Key key10, answer10, key3, answer3;
    ASSERT_TRUE(ModelKeysOf(keys, 10, key10, answer10));
    ASSERT_TRUE(ModelKeysOf(keys, 3, key3, answer3));
    // The device holds the key of model 3 while the host expects that of model 10; both use the
    // same table and base, so the key is the sole difference.
    HandshakeFrame challenge = ChallengeWithBase(0x13);
    HandshakeFrame reply = EncodeReply(challenge, key3, keys.mixTable);
    EXPECT_FALSE(ReplyMatchesKey(DecodeReply(challenge, reply, keys.mixTable), key10));
}

}  // namespace
}  // namespace tarvo
