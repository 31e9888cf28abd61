/*
 * Builds a key table whose entries follow from their index, the same on each run, and names the
 * settings file by path without opening it.
 */
#include "tests/support/model_key_fixture.h"

#include <cstdio>
#include <cstring>

#include "package/model_key_store.h"

namespace tarvo::testing {

ModelKeyTable MakeTestKeyTable() {
    ModelKeyTable table;
    for (std::size_t i = 0; i < kKeyStringCount; ++i) {
        char text[17];
        std::snprintf(text, sizeof text, "%c-test-key-%02zu-x", static_cast<char>('A' + i), i);
        std::memcpy(table.keyStrings[i].data(), text, 15);
        table.keyStrings[i][15] = 0;
    }
    for (int i = 0; i < kModelCount; ++i)
        table.rows[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(19 - i)};
    // The cast keeps the low 8 bits: entry 7 is 7 * 37 + 11 = 270, stored as 14.
    for (std::size_t i = 0; i < kMixTableSize; ++i)
        table.mixTable[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return table;
}

std::string ShippedModelKeyFile() {
    return std::string(TARVO_BIN_DIR) + "/" + kModelKeyFileName;
}

}  // namespace tarvo::testing
