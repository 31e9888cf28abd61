// Where the model key settings come from: the key file ($TARVO_KEYS, else
// tarvo-keys.conf beside the program), read only when its owner alone may
// change it, and kept for the program's run by a ModelKeyStore.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "package/model_key_table.h"
#include "package/model_keys.h"
#include "platform/expected.h"

namespace tarvo {

inline constexpr const char* kModelKeyFileName = "tarvo-keys.conf";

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

// The model key settings of one program run (the main window's, or one
// tarvo-cli command's): read from ModelKeyFilePath() the first time they are
// needed and kept from then on.
class ModelKeyStore {
  public:
    ModelKeyStore() = default;
    // A store that holds table already (for tests and tools that made it).
    explicit ModelKeyStore(const ModelKeyTable& table) : table_(table) {}

    // Reads the key file unless the store holds a table; gives the warnings
    // the front end shows (none when the table was there already). A failure
    // names the file and says how to point the program at the right one or
    // how to make it private; the store stays empty, so a later Load tries again.
    Expected<KeyFileWarnings> Load();
    bool loaded() const { return table_.has_value(); }

    // The keys of a model index (0 to 10) from the loaded table. An index
    // outside the table, or no table loaded, is an error.
    Expected<UsbSessionKeys> SelectModelKeys(int index) const;

  private:
    std::optional<ModelKeyTable> table_;
};

}  // namespace tarvo
