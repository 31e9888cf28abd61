// Reads adpcm_golden.txt (written by make_golden.py) for the codec tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarvo::voxa::testing {

// Turns lines of a text file into records for the codec tests. LoadGoldenRecords splits each line
// at '|', keeps those whose first field equals the requested kind and hands the data fields to the
// hex parsers. A stream record fills samples and stream, the other kinds samples, codes and
// decoded; vectors that don't apply stay empty.
struct GoldenRecord {
    std::string kind;   // core, mixed or stream
    std::string name;   // the signal
    std::string width;  // 4 or 3 (core, mixed) or the Encoder option (stream)
    std::vector<std::int16_t> samples;
    std::vector<std::uint8_t> codes;    // core, mixed: one code a value
    std::vector<std::int16_t> decoded;  // core, mixed
    std::vector<std::uint8_t> stream;   // stream: the bytes Encoder writes
};

inline std::vector<std::string> SplitFields(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    // Empty fields between separators are kept, but a separator at the end of the line adds no
    // last empty field.
    while (std::getline(in, field, separator))
        fields.push_back(field);
    return fields;
}

template <typename T>
std::vector<T> ParseHexWords(const std::string& text) {
    std::vector<T> values;
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        values.push_back(static_cast<T>(std::stoul(word, nullptr, 16)));
    return values;
}

inline std::vector<std::uint8_t> ParseHexBytes(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    // Comparing i + 1 avoids unsigned wrap-around on empty text; a last digit without a partner is
    // ignored.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::vector<GoldenRecord> LoadGoldenRecords(const std::string& kind) {
    std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/codec/testdata/adpcm_golden.txt");
    std::vector<GoldenRecord> records;
    std::string line;
    while (std::getline(in, line)) {
        auto fields = SplitFields(line, '|');
        // The field count is tested before fields[0] is read, since an empty line yields no
        // fields.
        if (line.empty() || line[0] == '#' || fields.size() < 5 || fields[0] != kind)
            continue;
        GoldenRecord record{fields[0], fields[1], fields[2], {}, {}, {}, {}};
        record.samples = ParseHexWords<std::int16_t>(fields[3]);
        if (kind == "stream") {
            record.stream = ParseHexBytes(fields[4]);
        } else if (fields.size() == 6) {
            record.codes = ParseHexWords<std::uint8_t>(fields[4]);
            record.decoded = ParseHexWords<std::int16_t>(fields[5]);
        }
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace tarvo::voxa::testing
