/*
 * Turns a key file on disk into a checked table plus warnings, and keeps that table in a
 * ModelKeyStore. LoadModelKeyFile, for a named path, and ModelKeyStore::Load, for the configured
 * one, both go through ReadKeyFile, which opens, checks access, reads and parses in that order and
 * stops at the first error. SelectModelKeys gives keys only after a successful Load or from a
 * store built with a table.
 */
#include "package/model_key_store.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "package/model_key_file.h"
#include "platform/file_access.h"
#include "platform/file_io.h"
#include "platform/program_path.h"

namespace tarvo {

namespace {

constexpr std::uint64_t kMaxKeyFileSize = 1 << 20;
constexpr const char* kWhereKeysAreLooked =
    " (set TARVO_KEYS to the model key file, or put tarvo-keys.conf beside the program)";

// The mask drops the file type bits: 0100644 & 07777 is 0644, which prints as "0644".
std::string ModeText(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777u);
    return text;
}

// Reads, checks and parses a key file. hint follows the errors of a file that
// cannot be read or parsed; a refused mode says itself what to do.
Expected<LoadedModelKeys> ReadKeyFile(const std::string& path, const std::string& hint) {
    auto fd = OpenForReading(path);
    if (!fd)
        return Error{"model key file: " + fd.error().message + hint};
    auto access = FileAccessOf(fd->get(), path);
    if (!access)
        return Error{"model key file: " + access.error().message + hint};
    // Checked where the system keeps POSIX permissions.
    Expected<KeyFileWarnings> warnings = KeyFileWarnings{};
    // When there is no access value, the warnings stay the empty list set above and reading goes
    // on.
    if (*access)
        warnings =
            CheckModelKeyFileAccess((*access)->mode, (*access)->ownerUid, (*access)->ourUid, path);
    if (!warnings)
        return Error{"model key file: " + warnings.error().message};
    auto data = ReadWholeFile(fd->get(), path, kMaxKeyFileSize);
    if (!data)
        return Error{"model key file: " + data.error().message + hint};
    auto table = ParseModelKeyFile(
        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), path);
    // The parser's errors already begin with the file name, so they get no "model key file: " in
    // front.
    if (!table)
        return Error{table.error().message + hint};
    return LoadedModelKeys{*table, std::move(*warnings)};
}

}  // namespace

std::string ModelKeyFilePath() {
    // A variable set to an empty string counts as unset.
    const char* configured = std::getenv("TARVO_KEYS");
    if (configured != nullptr && *configured != '\0')
        return configured;
    return ProgramFolder() + "/" + kModelKeyFileName;
}

Expected<KeyFileWarnings> CheckModelKeyFileAccess(unsigned mode, unsigned ownerUid, unsigned ourUid,
                                                  const std::string& path) {
    const std::string fix = "make it private with chmod 600 " + path;
    // Write permission is tested before read permission, so 0666 is refused rather than loaded
    // with a warning.
    if ((mode & (S_IWGRP | S_IWOTH)) != 0)
        return Error{path + " can be changed by other users (mode " + ModeText(mode) + "): " + fix};
    if (ownerUid != ourUid && ownerUid != 0)
        return Error{path + " belongs to another user (uid " + std::to_string(ownerUid) +
                     "), who can change it: use a copy of your own and " + fix};
    KeyFileWarnings warnings;
    if ((mode & (S_IRGRP | S_IROTH)) != 0)
        warnings.push_back(path + " can be read by other users (mode " + ModeText(mode) +
                           "): " + fix);
    return warnings;
}

Expected<LoadedModelKeys> LoadModelKeyFile(const std::string& path) {
    return ReadKeyFile(path, "");
}

Expected<KeyFileWarnings> ModelKeyStore::Load() {
    if (table_)
        return KeyFileWarnings{};
    auto loaded = ReadKeyFile(ModelKeyFilePath(), kWhereKeysAreLooked);
    if (!loaded)
        return loaded.error();
    // Reached only after every check has passed, so a failed load never leaves a partly filled
    // table.
    table_ = loaded->table;
    return std::move(loaded->warnings);
}

Expected<UsbSessionKeys> ModelKeyStore::SelectModelKeys(int index) const {
    if (!table_)
        return Error{"the model key settings are not loaded"};
    UsbSessionKeys keys;
    // The keys are copied out of the table, so the result stays valid after the store is gone.
    if (!ModelKeysOf(*table_, index, keys.modelKey, keys.answerValue))
        return Error{"model index " + std::to_string(index) + " is not one of 0 to " +
                     std::to_string(kModelCount - 1)};
    keys.mixTable = table_->mixTable;
    return keys;
}

}  // namespace tarvo
