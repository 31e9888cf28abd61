// The model key settings as a table: 20 key strings, an 11-row selection
// table that pairs two of them (model key, answer value) for each model
// index, and the 256-byte handshake mixing table. They are secrets shared
// with the packer and the devices, so they live in a settings file
// (package/model_key_file.h), never in code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "package/model_keys.h"

namespace tarvo {

inline constexpr std::size_t kKeyStringCount = 20;

struct ModelRow {
    std::uint8_t modelKey = 0;     // index into keyStrings
    std::uint8_t answerValue = 0;  // index into keyStrings
};

struct ModelKeyTable {
    std::array<Key, kKeyStringCount> keyStrings{};
    std::array<ModelRow, kModelCount> rows{};
    MixTable mixTable{};
};

// The row's model key and answer value. False for an index outside 0 to 10,
// which leaves both as they were.
inline bool ModelKeysOf(const ModelKeyTable& table, int index, Key& modelKey, Key& answerValue) {
    if (index < 0 || index >= kModelCount)
        return false;
    modelKey = table.keyStrings[table.rows[index].modelKey];
    answerValue = table.keyStrings[table.rows[index].answerValue];
    return true;
}

}  // namespace tarvo
