/*
 * Checks that a formatted key table parses back unchanged and that a damaged file is refused. Each
 * broken case starts from the good file and replaces or adds a single line, so the error can come
 * only from that change. The message must name the file and the fault without showing a key.
 */
#include "package/model_key_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/model_key_fixture.h"

namespace tarvo {
namespace {

std::string KeyText(const Key& key) {
    // Stops before the closing zero, as a search that included it could miss a key shown in a
    // message.
    return std::string(key.begin(), key.begin() + 15);
}

TEST(ModelKeyFile, FormatThenParseRoundTrips) {
    ModelKeyTable table = testing::MakeTestKeyTable();
    auto parsed = ParseModelKeyFile(FormatModelKeyFile(table), "k.conf");
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->keyStrings, table.keyStrings);
    EXPECT_EQ(parsed->mixTable, table.mixTable);
    for (int i = 0; i < kModelCount; ++i) {
        EXPECT_EQ(parsed->rows[i].modelKey, table.rows[i].modelKey);
        EXPECT_EQ(parsed->rows[i].answerValue, table.rows[i].answerValue);
    }
}

struct BrokenFile {
    std::string description;
    std::string from;  // a line of the good file to replace ("" to append)
    std::string to;
    std::string expected;  // part of the error message
};

class MalformedModelKeyFile : public ::testing::TestWithParam<BrokenFile> {};

TEST_P(MalformedModelKeyFile, IsRefusedWithoutShowingAnyKey) {
    const ModelKeyTable table = testing::MakeTestKeyTable();
    std::string text = FormatModelKeyFile(table);
    const BrokenFile& c = GetParam();
    if (c.from.empty()) {
        text += c.to;
    } else {
        // The newline in front keeps the search from matching inside a comment or a value, and the
        // space that ends the searched text sets model 1 apart from model 10.
        auto at = text.find("\n" + c.from);  // at the start of a line
        ASSERT_NE(at, std::string::npos) << c.from;
        ++at;
        auto end = text.find('\n', at);
        // An empty replacement leaves a blank line, which the parser skips, so the entry is
        // missing and later lines keep their numbers.
        text.replace(at, end - at, c.to);
    }
    auto parsed = ParseModelKeyFile(text, "k.conf");
    ASSERT_FALSE(parsed) << c.description;
    const std::string& message = parsed.error().message;
    EXPECT_NE(message.find("k.conf"), std::string::npos) << message;
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    // Looks for the keys both as plain characters and in the hex form the file uses.
    for (const Key& key : table.keyStrings) {
        EXPECT_EQ(message.find(KeyText(key)), std::string::npos);
        EXPECT_EQ(message.find("746573742d6b6579"), std::string::npos);  // "test-key" in hex
    }
}

// The short key has 8 digits where 30 are needed, the byte 01 lies below the printable range, and
// 25 is past the last key string, 19. Cases are named by number because gtest names can't hold the
// spaces in the descriptions.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedModelKeyFile,
    ::testing::Values(
        BrokenFile{"missing key", "key 7 ", "", "key 7 is missing"},
        BrokenFile{"short key", "key 3 ", "key 3 41424344", "line"},
        BrokenFile{"non-printable key", "key 3 ", "key 3 014142434445464748495051525354",
                   "printable"},
        BrokenFile{"key index out of range", "key 3 ", "key 20 414243444546474849505152535455",
                   "0 to 19"},
        BrokenFile{"duplicate key strings", "key 3 ", "key 3 432d746573742d6b65792d30322d78",
                   "must all differ"},
        BrokenFile{"model index out of range", "model 10 ", "model 11 1 2", "0 to 10"},
        BrokenFile{"row names a missing key string", "model 10 ", "model 10 1 25", "0 to 19"},
        BrokenFile{"missing model", "model 4 ", "", "model 4 is missing"},
        BrokenFile{"short mixing table", "mix ", "mix 00ff", "256 bytes"},
        BrokenFile{"no mixing table", "mix ", "", "mixing table is missing"},
        BrokenFile{"unknown entry", "", "colour blue\n", "unknown entry"},
        BrokenFile{"key given twice", "", "key 0 414243444546474849505152535455\n", "twice"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
}  // namespace tarvo
