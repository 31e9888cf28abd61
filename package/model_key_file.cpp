/*
 * Turns the text of the key settings file into a ModelKeyTable and back. ParseModelKeyFile takes
 * the text line by line, splits each line into words and hands them to the parser for that entry,
 * which fills the shared KeyFileParse and marks what it has seen. The first error ends the parse,
 * and only a table that passes CheckComplete is returned, so a caller never gets a partly filled
 * one. FormatModelKeyFile writes the same form, with comment lines that the parser skips.
 */
#include "package/model_key_file.h"

#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "platform/hex_digit.h"

namespace tarvo {

namespace {

using Words = std::vector<std::string_view>;

// What the lines read so far have given.
struct KeyFileParse {
    ModelKeyTable table;
    // The flags catch a repeated or missing entry. The table alone can't, since a row of zeros
    // looks like a valid one that names key 0 twice.
    std::array<bool, kKeyStringCount> haveKey{};
    std::array<bool, kModelCount> haveRow{};
    bool haveMix = false;
};

std::optional<unsigned> ParseIndex(std::string_view text, unsigned limit) {
    // Three digits keep the value at 999 or below, so it can't overflow. Leading zeros pass: 007
    // is 7.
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

bool ParseHex(std::string_view text, std::uint8_t* out, std::size_t count) {
    if (text.size() != count * 2)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        int hi = HexDigitValue(text[2 * i]);
        int lo = HexDigitValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // The digits 4 and 1 give 0x41. Bytes are stored as they are read, so a bad digit further
        // on leaves the output partly filled, and a caller must not use it after false.
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

std::string ToHex(const std::uint8_t* data, std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

bool IsBlank(char c) {
    // The carriage return counts as blank, so a file with CRLF line ends reads the same.
    return c == ' ' || c == '\t' || c == '\r';
}

// The words are views into the line, so they hold only while the text behind it does.
Words SplitWords(std::string_view line) {
    Words words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        std::size_t start = i;
        while (i < line.size() && !IsBlank(line[i]))
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Takes the first line off text.
std::string_view NextLine(std::string_view& text) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Without a newline the rest was the last line, and the emptied text ends the caller's loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    return line;
}

bool IsPrintableKey(const Key& key) {
    for (std::size_t i = 0; i + 1 < kKeySize; ++i) {
        if (key[i] < 0x20 || key[i] > 0x7e)
            return false;
    }
    return key[kKeySize - 1] == 0;
}

// "key INDEX HEX"
Status ParseKeyEntry(const Words& words, KeyFileParse& parse) {
    if (words.size() != 3)
        return Error{"expected \"key INDEX HEX\""};
    auto index = ParseIndex(words[1], kKeyStringCount);
    if (!index)
        return Error{"key index must be 0 to 19"};
    if (parse.haveKey[*index])
        return Error{"key " + std::to_string(*index) + " given twice"};
    // Starts as zeros, and ParseHex fills all but the last byte, which leaves the closing zero
    // that IsPrintableKey asks for.
    Key key{};
    if (!ParseHex(words[2], key.data(), kKeySize - 1) || !IsPrintableKey(key))
        return Error{"key " + std::to_string(*index) +
                     " must be 15 printable characters written as 30 hex digits"};
    parse.table.keyStrings[*index] = key;
    parse.haveKey[*index] = true;
    return {};
}

// "model INDEX KEY ANSWER"
Status ParseModelEntry(const Words& words, KeyFileParse& parse) {
    if (words.size() != 4)
        return Error{"expected \"model INDEX KEY ANSWER\""};
    auto index = ParseIndex(words[1], kModelCount);
    auto key = ParseIndex(words[2], kKeyStringCount);
    auto answer = ParseIndex(words[3], kKeyStringCount);
    if (!index)
        return Error{"model index must be 0 to 10"};
    if (!key || !answer)
        return Error{"a model row names key strings 0 to 19"};
    if (parse.haveRow[*index])
        return Error{"model " + std::to_string(*index) + " given twice"};
    parse.table.rows[*index] = {static_cast<std::uint8_t>(*key),
                                static_cast<std::uint8_t>(*answer)};
    parse.haveRow[*index] = true;
    return {};
}

// "mix HEX"
Status ParseMixEntry(const Words& words, KeyFileParse& parse) {
    // ParseHex writes straight into the table, ahead of the check for a second mix line. That
    // line's error ends the parse, so the overwritten table is never returned.
    if (words.size() != 2 || !ParseHex(words[1], parse.table.mixTable.data(), kMixTableSize))
        return Error{"the mixing table must be 256 bytes written as 512 hex digits"};
    if (parse.haveMix)
        return Error{"mixing table given twice"};
    parse.haveMix = true;
    return {};
}

Status ParseEntry(const Words& words, KeyFileParse& parse) {
    if (words[0] == "key")
        return ParseKeyEntry(words, parse);
    if (words[0] == "model")
        return ParseModelEntry(words, parse);
    if (words[0] == "mix")
        return ParseMixEntry(words, parse);
    // Leaves out the unknown word, which in a mistyped line could be a key value.
    return Error{"unknown entry (expected key, model or mix)"};
}

// Every entry is there, and the key strings all differ.
Status CheckComplete(const KeyFileParse& parse, const std::string& fileName) {
    for (std::size_t i = 0; i < kKeyStringCount; ++i) {
        if (!parse.haveKey[i])
            return Error{fileName + ": key " + std::to_string(i) + " is missing"};
    }
    for (int i = 0; i < kModelCount; ++i) {
        if (!parse.haveRow[i])
            return Error{fileName + ": model " + std::to_string(i) + " is missing"};
    }
    if (!parse.haveMix)
        return Error{fileName + ": the mixing table is missing"};
    const auto& keys = parse.table.keyStrings;
    // A set keeps one of each value, so two equal strings among the 20 leave 19.
    if (std::set<Key>(keys.begin(), keys.end()).size() != kKeyStringCount)
        return Error{fileName + ": the 20 key strings must all differ"};
    return {};
}

}  // namespace

Expected<ModelKeyTable> ParseModelKeyFile(std::string_view text, const std::string& fileName) {
    KeyFileParse parse;
    // The count goes up on skipped lines too, so an error gives the line's real place in the file.
    for (std::size_t lineNumber = 1; !text.empty(); ++lineNumber) {
        const Words words = SplitWords(NextLine(text));
        // A # starts a comment only at the first word; after a complete entry it counts as one
        // word too many and the line is refused.
        if (words.empty() || words[0].front() == '#')
            continue;
        if (auto st = ParseEntry(words, parse); !st)
            return Error{fileName + " line " + std::to_string(lineNumber) + ": " +
                         st.error().message};
    }
    if (auto st = CheckComplete(parse, fileName); !st)
        return st.error();
    return parse.table;
}

std::string FormatModelKeyFile(const ModelKeyTable& table) {
    std::ostringstream out;
    out << "# Tarvo model keys: secrets shared with the update packages and the devices.\n"
           "# Keep this file private and never paste its values anywhere.\n"
           "#   key N HEX         key string N (0-19): 15 printable characters as hex\n"
           "#   model N KEY ANS   model index N (0-10): its model key and answer value\n"
           "#   mix HEX           the 256-byte handshake mixing table\n";
    // Leaves out the closing zero byte, which ParseKeyEntry puts back.
    for (std::size_t i = 0; i < kKeyStringCount; ++i)
        out << "key " << i << ' ' << ToHex(table.keyStrings[i].data(), kKeySize - 1) << '\n';
    // The int conversions matter: a std::uint8_t would be streamed as a character, not as a
    // number.
    for (int i = 0; i < kModelCount; ++i)
        out << "model " << i << ' ' << int{table.rows[i].modelKey} << ' '
            << int{table.rows[i].answerValue} << '\n';
    out << "mix " << ToHex(table.mixTable.data(), kMixTableSize) << '\n';
    return out.str();
}

}  // namespace tarvo
