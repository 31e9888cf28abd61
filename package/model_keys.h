// The per-model keys as values: a model key, an answer value and the
// handshake's mixing table, chosen by a model index. What the package and the
// USB session need of them; where they come from is the key-file store
// (package/model_key_store.h). No key value is ever printed or logged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvo {

inline constexpr std::size_t kKeySize = 16;  // 15 printable characters and a NUL
inline constexpr int kModelCount = 11;       // model indices 0 to 10
inline constexpr int kDefaultModelIndex = 10;
inline constexpr std::size_t kMixTableSize = 256;

using Key = std::array<std::uint8_t, kKeySize>;
using MixTable = std::array<std::uint8_t, kMixTableSize>;

// The keys of one model: the model key scrambles the update package and is
// what the device proves to know in the USB handshake; the answer value is
// handed to the device after a good handshake; the mixing table masks the
// handshake frames.
struct UsbSessionKeys {
    Key modelKey{};
    Key answerValue{};
    MixTable mixTable{};
};

}  // namespace tarvo
