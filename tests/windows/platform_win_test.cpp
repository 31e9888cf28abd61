// The Windows side of platform/: binary files, UTF-8 paths in any script,
// replace-on-rename, private temporary folders, file identity without regard
// to case, what is not a regular file there, and loading a DLL by its name.
#include <windows.h>
// These need windows.h first.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codec/voxa100.h"
#include "platform/dynamic_library.h"
#include "platform/file_identity.h"
#include "platform/file_io.h"
#include "platform/pending_file_group.h"
#include "platform/pending_outputs.h"
#include "platform/regular_file.h"
#include "platform/temp_folder.h"
#include "platform/utf16_win.h"
#include "tests/support/scratch_folder.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::ScratchFolder;
using Bytes = std::vector<std::uint8_t>;

// 0x1A ends a read in text mode; "\r\n" and "\n" change there too.
const Bytes kTextModeTraps = {'a', 0x1A, 'b', '\r', '\n', 'c', '\n', 0x1A, 0x00, 0xFF};

// A folder name in Chinese characters, as UTF-8 (the programs' own text).
const std::string kChineseFolder = "\xE8\xAF\xAD\xE9\x9F\xB3\xE6\x95\xB0\xE6\x8D\xAE";  // 语音数据

// The standard library's path from our UTF-8 text.
fs::path NativePath(const std::string& utf8) {
    return fs::path(Utf16(utf8));
}

// A file's bytes, opened through the standard library's wide path.
Bytes ReadNative(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WindowsFiles, EveryByteGoesThroughUnchanged) {
    ScratchFolder folder;
    const std::string path = folder / "traps.bin";
    ASSERT_TRUE(WriteWholeFile(path, kTextModeTraps));
    // The bytes on disk are the bytes written (no "\r" added before "\n").
    EXPECT_EQ(ReadBytes(path), kTextModeTraps);
    // Read back whole, and from an offset past the first 0x1A.
    auto whole = ReadWholeFile(path);
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(*whole, kTextModeTraps);
    auto fd = OpenForReading(path);
    ASSERT_TRUE(fd);
    Bytes tail(6);
    auto got = ReadFullyAt(fd->get(), tail, 4, path);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 6u);
    EXPECT_EQ(tail, Bytes(kTextModeTraps.begin() + 4, kTextModeTraps.end()));
    // A stream opened as the codec opens its output writes them unchanged too.
    std::FILE* stream = OpenStream(folder / "stream.bin", "wb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(std::fwrite(kTextModeTraps.data(), 1, kTextModeTraps.size(), stream),
              kTextModeTraps.size());
    ASSERT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(ReadBytes(folder / "stream.bin"), kTextModeTraps);
}

TEST(WindowsFiles, ChinesePathsWorkEverywhere) {
    ScratchFolder scratch;
    const std::string folder = scratch / kChineseFolder;
    ASSERT_TRUE(fs::create_directory(NativePath(folder)));
    const std::string file = folder + "/" + kChineseFolder + ".bin";
    ASSERT_TRUE(WriteWholeFile(file, kTextModeTraps));
    EXPECT_TRUE(fs::exists(NativePath(file)));  // the name on disk is the UTF-8 name
    auto read = ReadWholeFile(file);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, kTextModeTraps);
    EXPECT_TRUE(IsFolder(folder));
    EXPECT_TRUE(RefuseNonRegularPath(file));
    EXPECT_TRUE(IsSameFile(file, folder + "\\.\\" + kChineseFolder + ".bin"));

    PendingFileGroup group;
    auto k = group.Add(folder + "/out.h");
    ASSERT_TRUE(k) << k.error().message;
    {
        auto fd = group.OpenForWriting(*k);
        ASSERT_TRUE(fd);
        ASSERT_TRUE(WriteFully(fd->get(), kTextModeTraps, group.Target(*k)));
    }
    const std::size_t keep[] = {*k};
    ASSERT_TRUE(group.Commit(keep));
    EXPECT_EQ(ReadNative(NativePath(folder + "/out.h")), kTextModeTraps);
}

TEST(WindowsFiles, CommitReplacesTargetsAndUndoesAFailedOne) {
    ScratchFolder folder;
    testing::WriteBytes(folder / "a.bin", {1});
    testing::WriteBytes(folder / "b.bin", {2});
    fs::create_directory(folder / "dir.bin");
    auto make = [&](const std::string& target, std::uint8_t value) {
        std::string temp = target + ".partXXXXXX";
        auto fd = CreatePendingTempFile(temp, target);
        EXPECT_TRUE(fd);
        const Bytes bytes{value};
        EXPECT_TRUE(WriteFully(fd->get(), bytes, target));
        return temp;
    };

    // Existing files are replaced (the C runtime's rename would fail here).
    const std::string newA = make(folder / "a.bin", 11);
    const std::string newB = make(folder / "b.bin", 12);
    const std::pair<std::string, std::string> both[] = {{newA, folder / "a.bin"},
                                                        {newB, folder / "b.bin"}};
    ASSERT_TRUE(CommitPendingFiles(both));
    EXPECT_EQ(ReadBytes(folder / "a.bin"), Bytes{11});
    EXPECT_EQ(ReadBytes(folder / "b.bin"), Bytes{12});

    // A folder is never replaced, and the file put in place before it goes back.
    const std::string againA = make(folder / "a.bin", 21);
    const std::string intoDir = make(folder / "dir.bin", 22);
    const std::pair<std::string, std::string> failing[] = {{againA, folder / "a.bin"},
                                                           {intoDir, folder / "dir.bin"}};
    auto st = CommitPendingFiles(failing);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find("dir.bin"), std::string::npos) << st.error().message;
    EXPECT_EQ(ReadBytes(folder / "a.bin"), Bytes{11});
    EXPECT_EQ(ReadBytes(againA), Bytes{21});  // back under its temporary name
    EXPECT_TRUE(fs::is_directory(folder / "dir.bin"));
    RemovePendingOutput(againA);
    RemovePendingOutput(intoDir);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), {}), 3);
}

// The SID of the current user, as text.
std::wstring CurrentUserSid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    EXPECT_TRUE(::GetTokenInformation(token, TokenUser, user.data(), size, &size));
    ::CloseHandle(token);
    wchar_t* text = nullptr;
    EXPECT_TRUE(
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text));
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
}

TEST(WindowsFiles, TemporaryFoldersAreNewAndPrivate) {
    ScratchFolder scratch;
    const std::string base = scratch / kChineseFolder;
    ASSERT_TRUE(fs::create_directory(NativePath(base)));
    ASSERT_TRUE(::SetEnvironmentVariableW(L"TMP", Utf16(base).c_str()));
    auto first = MakePrivateTempFolder("tarvo");
    auto second = MakePrivateTempFolder("tarvo");
    ::SetEnvironmentVariableW(L"TMP", nullptr);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_NE(*first, *second);
    for (const std::string& made : {*first, *second}) {
        const fs::path path = NativePath(made);
        EXPECT_TRUE(fs::equivalent(path.parent_path(), NativePath(base))) << made;
        EXPECT_EQ(path.filename().wstring().rfind(L"tarvo", 0), 0u) << made;
        EXPECT_EQ(path.filename().wstring().size(), 5u + 6u) << made;
        EXPECT_TRUE(IsFolder(made));
    }
    // Its access list lets in the current user alone (Wine, which keeps the
    // list as the folder's Unix mode, adds the system account, as Windows'
    // own services have).
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    ASSERT_EQ(
        ::GetNamedSecurityInfoW(Utf16(*first).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, &dacl, nullptr, &descriptor),
        static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    const std::wstring user = CurrentUserSid();
    bool userAllowed = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        wchar_t* sid = nullptr;
        ASSERT_TRUE(::ConvertSidToStringSidW(&allowed->SidStart, &sid));
        const std::wstring who(sid);
        ::LocalFree(sid);
        EXPECT_TRUE(who == user || who == L"S-1-5-18") << Utf8(who);
        userAllowed =
            userAllowed || (who == user && allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE);
    }
    ::LocalFree(descriptor);
    EXPECT_TRUE(userAllowed);
    RemovePendingOutput(*first);
    RemovePendingOutput(*second);
    EXPECT_FALSE(IsFolder(*first));
}

TEST(WindowsFiles, NamesAreOneFileWithoutRegardToCase) {
    ScratchFolder folder;
    testing::WriteBytes(folder / "Voice.WAV", {1});
    fs::create_hard_link(folder / "Voice.WAV", folder / "hard.wav");
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {folder / "Voice.WAV", folder / "voice.wav", true},
        {folder / "Voice.WAV", folder / "hard.wav", true},
        {folder / "new.bin", folder / "NEW.BIN", true},  // neither exists yet
        {folder / "new.bin", folder / "new.bi", false},
        {folder / "Voice.WAV", folder / "new.bin", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSameFile(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(WindowsFiles, DevicesPipesAndFoldersAreNoRegularFiles) {
    ScratchFolder folder;
    const struct {
        std::string path;
        const char* kind;
    } cases[] = {
        {"NUL", "a character device"},
        {"\\\\.\\pipe\\tarvo-test", "a named pipe"},
        {folder.path(), "a folder"},
    };
    for (const auto& c : cases) {
        auto st = RefuseNonRegularPath(c.path);
        ASSERT_FALSE(st) << c.path;
        EXPECT_EQ(st.error().message,
                  c.path + ": not a regular file (it is " + c.kind + "); give the path of a file");
        EXPECT_FALSE(OpenForReading(c.path)) << c.path;
    }
    EXPECT_TRUE(RefuseNonRegularPath(folder / "missing"));  // opening it says what is wrong
}

TEST(WindowsLibraries, TheCodecLoadsByItsWindowsName) {
    EXPECT_STREQ(TARVO_SHARED_LIBRARY_FILE("Voxa100"), "Voxa100.dll");
    auto library = DynamicLibrary::Load(std::string(TARVO_BIN_DIR) + "/Voxa100.dll");
    ASSERT_TRUE(library) << library.error().message;
    EXPECT_NE(library->Find<VoxaEncoderFn>("Encoder"), nullptr);
    EXPECT_NE(library->Find<VoxaDecoderFn>("Decoder"), nullptr);
    EXPECT_EQ(library->Symbol("RunEncoder"), nullptr);

    auto missing = DynamicLibrary::Load("libVoxa100.so");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message.rfind("cannot load libVoxa100.so: ", 0), 0u)
        << missing.error().message;
}

TEST(WindowsText, Utf8AndUtf16RoundTrip) {
    for (const std::string& text : {std::string(), std::string("plain"), kChineseFolder,
                                    std::string("mixed ") + kChineseFolder + " \xF0\x9F\x94\x8A"}) {
        EXPECT_EQ(Utf8(Utf16(text)), text);
    }
    EXPECT_EQ(Utf16(kChineseFolder), L"\u8BED\u97F3\u6570\u636E");
}

}  // namespace
}  // namespace tarvo
