/*
 * Converts the key settings between text and table, loads them from a file after an access check,
 * and holds one table for the whole process in globals. LoadModelKeys takes the configured path
 * through ReadKeyFile, which checks access and then parses, and hands the result to
 * InstallModelKeyTable. SelectModelKeys then copies one model's pair into g_ModelKey and
 * g_AnswerValue, so a table must be installed before a selection has any effect. The mixing table
 * is the same for every model and is read straight from the installed table.
 */
#include "package/model_keys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "platform/file_io.h"
#include "platform/hex_digit.h"
#include "platform/program_path.h"

namespace tarvo {

// Both are zero until SelectModelKeys first succeeds, and it always sets them as a pair.
Key g_ModelKey{};
Key g_AnswerValue{};

namespace {

// The flag tells an installed table from the zeroed initial one; InstallModelKeyTable sets both
// together.
ModelKeyTable g_KeyTable{};
bool g_KeyTableLoaded = false;

// Reads a decimal index below limit, without a sign. Three digits at most keep the value under
// 1000, so it cannot overflow. With limit 20, "19" gives 1 * 10 + 9 = 19, "007" gives 7 and "20"
// gives nothing.
std::optional<unsigned> ParseIndex(std::string_view text, unsigned limit) {
    if (text.empty() || text.size() > 3)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value >= limit)
        return std::nullopt;
    return value;
}

// Needs exactly two digits for each byte: "4a" becomes 4 << 4 | 10, which is 0x4a. On a bad digit,
// out already holds the bytes before it, so a caller must drop the buffer on false.
bool ParseHex(std::string_view text, std::uint8_t* out, std::size_t count) {
    if (text.size() != count * 2)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        int hi = HexDigitValue(text[2 * i]);
        int lo = HexDigitValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

// The inverse of ParseHex, in lower case: 0x4a gives '4' from the high half and 'a' from the low
// half.
std::string ToHex(const std::uint8_t* data, std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

// The words are views into line, so they last only as long as the text behind it. '\r' counts as a
// blank, which lets files with CRLF line ends parse.
std::vector<std::string_view> SplitWords(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        // After trailing blanks, i equals start and nothing is added. No word is ever empty, which
        // the parser relies on when it takes words[0].front().
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The loop covers bytes 0 to 14, where a space (0x20) is allowed; the last byte must be the NUL.
bool IsPrintableKey(const Key& key) {
    for (std::size_t i = 0; i + 1 < kKeySize; ++i) {
        if (key[i] < 0x20 || key[i] > 0x7e)
            return false;
    }
    return key[kKeySize - 1] == 0;
}

}  // namespace

// Above the complexity ceiling: every key line's checks; to be split with the key-file store.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
Expected<ModelKeyTable> ParseModelKeyFile(std::string_view text, const std::string& fileName) {
    // Entries may come in any order, and a model row may name a key given further down, because
    // completeness is checked only after the loop. The flags are needed because a zero in the
    // table could be either a given value or the default.
    ModelKeyTable table;
    std::array<bool, kKeyStringCount> haveKey{};
    std::array<bool, kModelCount> haveRow{};
    bool haveMix = false;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline leaves end at npos: line then takes all the rest, and text
        // becomes empty to end the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        auto words = SplitWords(line);
        // Skipped lines have already been counted, so error messages give the line number an
        // editor shows. A '#' after an entry is not a comment: it adds a word and fails the count.
        if (words.empty() || words[0].front() == '#')
            continue;
        // The messages carry the file, line and index but never the words of the line, which may
        // hold a key.
        auto fail = [&](const std::string& what) {
            return Error{fileName + " line " + std::to_string(lineNumber) + ": " + what};
        };
        if (words[0] == "key") {
            if (words.size() != 3)
                return fail("expected \"key INDEX HEX\"");
            auto index = ParseIndex(words[1], kKeyStringCount);
            if (!index)
                return fail("key index must be 0 to 19");
            if (haveKey[*index])
                return fail("key " + std::to_string(*index) + " given twice");
            Key key{};
            // ParseHex fills only the first 15 bytes; the 16th keeps the zero from key{}, which
            // IsPrintableKey requires.
            if (!ParseHex(words[2], key.data(), kKeySize - 1) || !IsPrintableKey(key))
                return fail("key " + std::to_string(*index) +
                            " must be 15 printable characters written as 30 hex digits");
            table.keyStrings[*index] = key;
            haveKey[*index] = true;
        } else if (words[0] == "model") {
            if (words.size() != 4)
                return fail("expected \"model INDEX KEY ANSWER\"");
            auto index = ParseIndex(words[1], kModelCount);
            auto key = ParseIndex(words[2], kKeyStringCount);
            auto answer = ParseIndex(words[3], kKeyStringCount);
            if (!index)
                return fail("model index must be 0 to 10");
            if (!key || !answer)
                return fail("a model row names key strings 0 to 19");
            if (haveRow[*index])
                return fail("model " + std::to_string(*index) + " given twice");
            // Both values are below 20 here, so they fit a byte and ModelKeysOf can use them as
            // subscripts without another check.
            table.rows[*index] = {static_cast<std::uint8_t>(*key),
                                  static_cast<std::uint8_t>(*answer)};
            haveRow[*index] = true;
        } else if (words[0] == "mix") {
            // A second well-formed mix line overwrites the first before haveMix is tested, but the
            // error then discards the whole table.
            if (words.size() != 2 || !ParseHex(words[1], table.mixTable.data(), kMixTableSize))
                return fail("the mixing table must be 256 bytes written as 512 hex digits");
            if (haveMix)
                return fail("mixing table given twice");
            haveMix = true;
        } else {
            return fail("unknown entry (expected key, model or mix)");
        }
    }
    // The lowest missing index is reported first, so an empty file fails with key 0 missing.
    for (std::size_t i = 0; i < kKeyStringCount; ++i) {
        if (!haveKey[i])
            return Error{fileName + ": key " + std::to_string(i) + " is missing"};
    }
    for (int i = 0; i < kModelCount; ++i) {
        if (!haveRow[i])
            return Error{fileName + ": model " + std::to_string(i) + " is missing"};
    }
    if (!haveMix)
        return Error{fileName + ": the mixing table is missing"};
    // The set merges equal keys: if two of the 20 match, its size is 19 and the file is refused.
    std::set<Key> distinct(table.keyStrings.begin(), table.keyStrings.end());
    if (distinct.size() != kKeyStringCount)
        return Error{fileName + ": the 20 key strings must all differ"};
    return table;
}

// A table that meets the parser's rules comes back unchanged through ParseModelKeyFile. The text
// holds every key, so it must be handled as a secret.
std::string FormatModelKeyFile(const ModelKeyTable& table) {
    std::ostringstream out;
    out << "# Tarvo model keys: secrets shared with the update packages and the devices.\n"
           "# Keep this file private and never paste its values anywhere.\n"
           "#   key N HEX         key string N (0-19): 15 printable characters as hex\n"
           "#   model N KEY ANS   model index N (0-10): its model key and answer value\n"
           "#   mix HEX           the 256-byte handshake mixing table\n";
    for (std::size_t i = 0; i < kKeyStringCount; ++i)
        out << "key " << i << ' ' << ToHex(table.keyStrings[i].data(), kKeySize - 1) << '\n';
    // int{} makes the stream print a number; a std::uint8_t would go out as a character, so 9
    // would become a tab.
    for (int i = 0; i < kModelCount; ++i)
        out << "model " << i << ' ' << int{table.rows[i].modelKey} << ' '
            << int{table.rows[i].answerValue} << '\n';
    out << "mix " << ToHex(table.mixTable.data(), kMixTableSize) << '\n';
    return out.str();
}

std::string ModelKeyFilePath() {
    const char* configured = std::getenv("TARVO_KEYS");
    if (configured != nullptr && *configured != '\0')
        return configured;
    return ProgramFolder() + "/" + kModelKeyFileName;
}

namespace {

constexpr std::uint64_t kMaxKeyFileSize = 1 << 20;
constexpr const char* kWhereKeysAreLooked =
    " (set TARVO_KEYS to the model key file, or put tarvo-keys.conf beside the program)";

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
    struct stat st {};
    // Asks the open descriptor, not the path, so the file checked is the one read below even if
    // the path is replaced meanwhile.
    if (::fstat(fd->get(), &st) != 0)
        return Error{"model key file: cannot read " + path + ": " + ErrnoText(errno) + hint};
    auto warnings = CheckModelKeyFileAccess(st.st_mode, st.st_uid, ::geteuid(), path);
    if (!warnings)
        return Error{"model key file: " + warnings.error().message};
    auto data = ReadWholeFile(fd->get(), path, kMaxKeyFileSize);
    if (!data)
        return Error{"model key file: " + data.error().message + hint};
    auto table = ParseModelKeyFile(
        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), path);
    if (!table)
        return Error{table.error().message + hint};
    return LoadedModelKeys{*table, std::move(*warnings)};
}

}  // namespace

Expected<KeyFileWarnings> CheckModelKeyFileAccess(unsigned mode, unsigned ownerUid, unsigned ourUid,
                                                  const std::string& path) {
    const std::string fix = "make it private with chmod 600 " + path;
    if ((mode & (S_IWGRP | S_IWOTH)) != 0)
        return Error{path + " can be changed by other users (mode " + ModeText(mode) + "): " + fix};
    // An owner can change the mode at will, so the permission bits say nothing about a stranger's
    // file. For user 1000, owners 1000 and 0 pass and 1001 is refused.
    if (ownerUid != ourUid && ownerUid != 0)
        return Error{path + " belongs to another user (uid " + std::to_string(ownerUid) +
                     "), who can change it: use a copy of your own and " + fix};
    KeyFileWarnings warnings;
    // Files with group or world write permission have already returned, so at most one warning
    // arises: 0644 gives one, 0600 none.
    if ((mode & (S_IRGRP | S_IROTH)) != 0)
        warnings.push_back(path + " can be read by other users (mode " + ModeText(mode) +
                           "): " + fix);
    return warnings;
}

Expected<LoadedModelKeys> LoadModelKeyFile(const std::string& path) {
    return ReadKeyFile(path, "");
}

// Reads the file again on each call. A failure returns before the install, so a table installed
// earlier stays in use.
Expected<KeyFileWarnings> LoadModelKeys() {
    auto loaded = ReadKeyFile(ModelKeyFilePath(), kWhereKeysAreLooked);
    if (!loaded)
        return loaded.error();
    InstallModelKeyTable(loaded->table);
    return std::move(loaded->warnings);
}

// Copies the table over the current one. Keys already selected keep their old values until the
// next SelectModelKeys.
void InstallModelKeyTable(const ModelKeyTable& table) {
    g_KeyTable = table;
    g_KeyTableLoaded = true;
}

bool ModelKeysLoaded() {
    return g_KeyTableLoaded;
}

// Looks up twice: the row gives two positions, and these pick the strings. A row holding 10 and 9
// yields keyStrings[10] and keyStrings[9]. A table built without the parser must keep its row
// values below 20 too.
bool ModelKeysOf(const ModelKeyTable& table, int index, Key& modelKey, Key& answerValue) {
    if (index < 0 || index >= kModelCount)
        return false;
    modelKey = table.keyStrings[table.rows[index].modelKey];
    answerValue = table.keyStrings[table.rows[index].answerValue];
    return true;
}

// Reports nothing: with no table, or an index outside 0 to 10, the previous selection stays as it
// was.
void SelectModelKeys(int index) {
    if (!g_KeyTableLoaded)
        return;
    ModelKeysOf(g_KeyTable, index, g_ModelKey, g_AnswerValue);
}

// Refers to the global itself, so a held reference sees the next installed table; before the first
// install it reads as zeros.
const MixTable& HandshakeMixTable() {
    return g_KeyTable.mixTable;
}

}  // namespace tarvo
