// The per-model keys: 20 key strings, an 11-row selection table and the
// 256-byte handshake mixing table. They are secrets shared with the packer and
// the devices, so they live in a settings file, never in code, and no key
// value is ever printed or logged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.h"

namespace tarvo {

inline constexpr std::size_t kKeySize = 16;  // 15 printable characters and a NUL
inline constexpr std::size_t kKeyStringCount = 20;
inline constexpr int kModelCount = 11;  // model indices 0 to 10
inline constexpr int kDefaultModelIndex = 10;
inline constexpr std::size_t kMixTableSize = 256;
inline constexpr const char* kModelKeyFileName = "tarvo-keys.conf";

using Key = std::array<std::uint8_t, kKeySize>;
using MixTable = std::array<std::uint8_t, kMixTableSize>;

struct ModelRow {
    std::uint8_t modelKey = 0;     // index into keyStrings
    std::uint8_t answerValue = 0;  // index into keyStrings
};

struct ModelKeyTable {
    std::array<Key, kKeyStringCount> keyStrings{};
    std::array<ModelRow, kModelCount> rows{};
    MixTable mixTable{};
};

// Parses the settings file's text. Errors name the file and the line, never a value.
Expected<ModelKeyTable> ParseModelKeyFile(std::string_view text, const std::string& fileName);

// Formats a table as a settings file (used to make the shipped file).
std::string FormatModelKeyFile(const ModelKeyTable& table);

// The settings file to use: $TARVO_KEYS when set, else tarvo-keys.conf beside
// the program.
std::string ModelKeyFilePath();

// What the user is told about a key file that loads: that other users can
// read it, say. No text ever holds a key value.
using KeyFileWarnings = std::vector<std::string>;

// Who may read and change a key file of this mode (st_mode) and owner, for
// the process of user ourUid. A file that other users can change (group or
// world write permission, or another user's file) is refused, since a changed
// key would be used without a word; one that other users can read loads with
// a warning. Both texts name the mode and the chmod that fixes it.
Expected<KeyFileWarnings> CheckModelKeyFileAccess(unsigned mode, unsigned ownerUid, unsigned ourUid,
                                                  const std::string& path);

struct LoadedModelKeys {
    ModelKeyTable table;
    KeyFileWarnings warnings;  // for the user; the core never prints them
};

// Reads a settings file (a regular file only), checks who may read and change
// it, and parses it.
Expected<LoadedModelKeys> LoadModelKeyFile(const std::string& path);

// Loads ModelKeyFilePath() and makes it the table that SelectModelKeys uses;
// gives the warnings the front end shows. A failure names the file and says
// how to point the program at the right one or how to make it private.
Expected<KeyFileWarnings> LoadModelKeys();
// Makes table the one that SelectModelKeys and HandshakeMixTable use.
void InstallModelKeyTable(const ModelKeyTable& table);
bool ModelKeysLoaded();

// The selected model's key and answer value, all zero until the first selection.
extern Key g_ModelKey;
extern Key g_AnswerValue;

// For an index 0 to 10 copies the row's model key into g_ModelKey and its
// answer value into g_AnswerValue; any other index, or no table loaded,
// changes nothing.
void SelectModelKeys(int index);

// The handshake mixing table of the installed settings (zeros before loading).
const MixTable& HandshakeMixTable();

// The row's keys without touching the globals (for the packer and the device
// simulator). False for an index outside 0 to 10.
bool ModelKeysOf(const ModelKeyTable& table, int index, Key& modelKey, Key& answerValue);

}  // namespace tarvo
