#include "package/model_key_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>

#include "package/model_key_file.h"
#include "tests/support/model_key_fixture.h"
#include "tests/support/scratch_folder.h"

namespace tarvo {
namespace {

std::string KeyText(const Key& key) {
    return std::string(key.begin(), key.begin() + 15);
}

TEST(ModelKeyFile, ShippedFileHoldsTwentyDistinctPrintableKeys) {
    auto loaded = LoadModelKeyFile(testing::ShippedModelKeyFile());
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_TRUE(loaded->warnings.empty());
    const ModelKeyTable& table = loaded->table;
    std::set<Key> distinct(table.keyStrings.begin(), table.keyStrings.end());
    EXPECT_EQ(distinct.size(), kKeyStringCount);
    for (const Key& key : table.keyStrings) {
        EXPECT_EQ(key[15], 0);
        for (int i = 0; i < 15; ++i)
            EXPECT_TRUE(key[i] >= 0x20 && key[i] <= 0x7e);
    }
}

TEST(ModelKeyFile, MissingFileIsAClearError) {
    auto table = LoadModelKeyFile("/nonexistent/tarvo-keys.conf");
    ASSERT_FALSE(table);
    EXPECT_NE(table.error().message.find("/nonexistent/tarvo-keys.conf"), std::string::npos);
}

// Writes the test table as a key file of the given mode (umask aside).
std::string WriteKeyFile(const testing::ScratchFolder& folder, unsigned mode) {
    const std::string path = folder / "keys.conf";
    std::ofstream(path) << FormatModelKeyFile(testing::MakeTestKeyTable());
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
}

void ExpectNoKeyIn(const std::string& text) {
    for (const Key& key : testing::MakeTestKeyTable().keyStrings)
        EXPECT_EQ(text.find(KeyText(key)), std::string::npos) << text;
    EXPECT_EQ(text.find("746573742d6b6579"), std::string::npos) << text;  // "test-key" in hex
}

struct KeyFileMode {
    unsigned mode;
    enum { kUsed, kWarned, kRefused } outcome;
};

void PrintTo(const KeyFileMode& c, std::ostream* out) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", c.mode);
    *out << "mode " << text;
}

class KeyFileModes : public ::testing::TestWithParam<KeyFileMode> {};

// Only the owner may change a key file: a file others can change is refused,
// one others can read is used with a warning; both say how to fix it.
TEST_P(KeyFileModes, DecideWhetherTheFileIsUsed) {
    testing::ScratchFolder folder;
    const KeyFileMode c = GetParam();
    const std::string path = WriteKeyFile(folder, c.mode);
    char modeText[8];
    std::snprintf(modeText, sizeof modeText, "%04o", c.mode);
    const std::string fix = "chmod 600 " + path;

    auto loaded = LoadModelKeyFile(path);
    if (c.outcome == KeyFileMode::kRefused) {
        ASSERT_FALSE(loaded);
        const std::string& message = loaded.error().message;
        EXPECT_NE(message.find(path + " can be changed by other users (mode " + modeText + ")"),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find(fix), std::string::npos) << message;
        ExpectNoKeyIn(message);
        return;
    }
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->table.keyStrings, testing::MakeTestKeyTable().keyStrings);
    if (c.outcome == KeyFileMode::kUsed) {
        EXPECT_TRUE(loaded->warnings.empty());
        return;
    }
    ASSERT_EQ(loaded->warnings.size(), 1u);
    const std::string& warning = loaded->warnings[0];
    EXPECT_NE(warning.find(path + " can be read by other users (mode " + modeText + ")"),
              std::string::npos)
        << warning;
    EXPECT_NE(warning.find(fix), std::string::npos) << warning;
    ExpectNoKeyIn(warning);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyFileModes,
                         ::testing::Values(KeyFileMode{0600, KeyFileMode::kUsed},
                                           KeyFileMode{0400, KeyFileMode::kUsed},
                                           KeyFileMode{0640, KeyFileMode::kWarned},
                                           KeyFileMode{0644, KeyFileMode::kWarned},
                                           KeyFileMode{0604, KeyFileMode::kWarned},
                                           KeyFileMode{0660, KeyFileMode::kRefused},
                                           KeyFileMode{0666, KeyFileMode::kRefused},
                                           KeyFileMode{0622, KeyFileMode::kRefused},
                                           KeyFileMode{0602, KeyFileMode::kRefused},
                                           KeyFileMode{0620, KeyFileMode::kRefused}),
                         [](const auto& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "Mode%04o", info.param.mode);
                             return std::string(name);
                         });

// Another user's file can be changed by that user whatever its mode; root's
// (an installed file) and our own cannot.
TEST(KeyFileAccess, AnotherUsersFileIsRefused) {
    const unsigned me = 1000;
    EXPECT_TRUE(CheckModelKeyFileAccess(S_IFREG | 0600, me, me, "k.conf"));
    EXPECT_TRUE(CheckModelKeyFileAccess(S_IFREG | 0600, 0, me, "k.conf"));
    auto other = CheckModelKeyFileAccess(S_IFREG | 0600, 1001, me, "k.conf");
    ASSERT_FALSE(other);
    EXPECT_NE(other.error().message.find("k.conf belongs to another user (uid 1001)"),
              std::string::npos)
        << other.error().message;
    EXPECT_NE(other.error().message.find("chmod 600"), std::string::npos);

    // The same through a real file where this test may give a file away.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    testing::ScratchFolder folder;
    const std::string path = WriteKeyFile(folder, 0600);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    auto loaded = LoadModelKeyFile(path);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().message.find("belongs to another user (uid 65534)"), std::string::npos)
        << loaded.error().message;
}

// A named pipe as the key file would block the read for ever; it is refused.
TEST(KeyFileAccess, NamedPipeIsRefusedWithoutWaiting) {
    testing::ScratchFolder folder;
    ASSERT_EQ(::mkfifo((folder / "keys.fifo").c_str(), 0600), 0);
    auto loaded = LoadModelKeyFile(folder / "keys.fifo");
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().message.find(folder / "keys.fifo" + ": not a regular file"),
              std::string::npos)
        << loaded.error().message;
}

// The programs load $TARVO_KEYS through a ModelKeyStore: its warnings go back
// to the front end, and a refused file names the chmod rather than where the
// file is looked for.
TEST(KeyFileAccess, ModelKeyStoreHandsBackTheWarnings) {
    testing::ScratchFolder folder;
    const std::string path = WriteKeyFile(folder, 0644);
    ::setenv("TARVO_KEYS", path.c_str(), 1);
    ModelKeyStore keys;
    auto warned = keys.Load();
    ASSERT_TRUE(warned) << warned.error().message;
    ASSERT_EQ(warned->size(), 1u);
    EXPECT_NE((*warned)[0].find("can be read by other users (mode 0644)"), std::string::npos);
    EXPECT_TRUE(keys.loaded());

    ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
    ModelKeyStore other;
    auto refused = other.Load();
    ::unsetenv("TARVO_KEYS");
    ASSERT_FALSE(refused);
    EXPECT_FALSE(other.loaded());
    EXPECT_NE(refused.error().message.find("chmod 600 " + path), std::string::npos);
    EXPECT_EQ(refused.error().message.find("TARVO_KEYS"), std::string::npos);
}

// A store reads its file once for the program's run: once loaded it keeps the
// table and reads nothing more; a load that failed is tried again.
TEST(ModelKeyStore, ReadsTheFileOnceItLoadsAndAgainAfterAFailure) {
    testing::ScratchFolder folder;
    ::setenv("TARVO_KEYS", (folder / "absent.conf").c_str(), 1);
    ModelKeyStore keys;
    auto missing = keys.Load();
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find(folder / "absent.conf"), std::string::npos)
        << missing.error().message;
    EXPECT_NE(missing.error().message.find("set TARVO_KEYS"), std::string::npos);
    EXPECT_FALSE(keys.loaded());
    EXPECT_FALSE(keys.SelectModelKeys(10));

    const std::string path = WriteKeyFile(folder, 0600);
    ::setenv("TARVO_KEYS", path.c_str(), 1);
    auto loaded = keys.Load();
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_TRUE(loaded->empty());
    ASSERT_EQ(::unlink(path.c_str()), 0);
    auto again = keys.Load();
    ::unsetenv("TARVO_KEYS");
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_TRUE(again->empty());
    auto selected = keys.SelectModelKeys(10);
    ASSERT_TRUE(selected) << selected.error().message;
    EXPECT_EQ(selected->modelKey, testing::MakeTestKeyTable().keyStrings[10]);
}

// The build puts the shipped key file beside the programs as 0600; installing
// gives it 0600 too, even under a umask that would leave every bit set.
TEST(ShippedKeyFile, IsPrivateInTheBuildAndWhenInstalled) {
    struct stat built {};
    ASSERT_EQ(::stat(testing::ShippedModelKeyFile().c_str(), &built), 0);
    EXPECT_EQ(built.st_mode & 07777, 0600u);

    testing::ScratchFolder prefix;
    const std::string command = std::string("'") + TARVO_CMAKE_COMMAND + "' --install '" +
                                TARVO_BINARY_DIR + "' --component model-keys --prefix '" +
                                prefix.path() + "' >/dev/null";
    const mode_t oldMask = ::umask(0);
    const int status = std::system(command.c_str());
    ::umask(oldMask);
    ASSERT_EQ(status, 0) << command;
    bool found = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(prefix.path())) {
        if (entry.path().filename() != kModelKeyFileName)
            continue;
        found = true;
        struct stat installed {};
        ASSERT_EQ(::stat(entry.path().c_str(), &installed), 0);
        EXPECT_EQ(installed.st_mode & 07777, 0600u) << entry.path();
    }
    EXPECT_TRUE(found);
}

// Index 10 (the shipped window's) and 0 select their rows, with the mixing
// table; an index outside the table selects nothing and says so.
TEST(SelectModelKeys, GivesTheRowAndRefusesIndicesOutsideTheTable) {
    const ModelKeyTable table = testing::MakeTestKeyTable();
    const ModelKeyStore keys(table);
    auto row10 = keys.SelectModelKeys(10);
    ASSERT_TRUE(row10) << row10.error().message;
    EXPECT_EQ(row10->modelKey, table.keyStrings[10]);
    EXPECT_EQ(row10->answerValue, table.keyStrings[9]);
    EXPECT_EQ(row10->mixTable, table.mixTable);
    for (int outside : {11, -1, 1000}) {
        auto none = keys.SelectModelKeys(outside);
        ASSERT_FALSE(none) << outside;
        EXPECT_NE(none.error().message.find("model index " + std::to_string(outside)),
                  std::string::npos)
            << none.error().message;
        ExpectNoKeyIn(none.error().message);
    }
    auto again = keys.SelectModelKeys(10);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->modelKey, row10->modelKey);
    auto row0 = keys.SelectModelKeys(0);
    ASSERT_TRUE(row0);
    EXPECT_EQ(row0->modelKey, table.keyStrings[0]);
    EXPECT_EQ(row0->answerValue, table.keyStrings[19]);
}

}  // namespace
}  // namespace tarvo
