// Every input of every command given as something that is not a regular file
// (a named pipe, a Unix socket, a device, a folder): the program refuses it at
// once, names it, writes nothing and never waits on it. A named pipe without
// a writer would block the open for ever, /dev/zero would never end.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>

#include "formats/download_header.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/wave_builder.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::RunProgram;
using testing::ScratchFolder;

// Far longer than any refusal takes, even under a sanitizer; a run that
// waits on its input is killed then and fails the case.
constexpr int kRunLimitMs = 15000;

// A socket file at path (it stays after the socket is closed).
void MakeSocketFile(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    ::close(fd);
}

// Every path under folder, to tell that a refused run made nothing.
std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(entry.path().string());
    return names;
}

// The inputs that are not regular files, by what they are.
struct BadInput {
    const char* label;
    std::function<std::string(const ScratchFolder&)> make;
};

const BadInput kBadInputs[] = {
    {"named pipe",
     [](const ScratchFolder& folder) {
         const std::string path = folder / "in.wav.fifo";
         EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
         return path;
     }},
    {"socket",
     [](const ScratchFolder& folder) {
         const std::string path = folder / "in.sock";
         MakeSocketFile(path);
         return path;
     }},
    {"folder",
     [](const ScratchFolder& folder) {
         const std::string path = folder / "in.d";
         fs::create_directory(path);
         return path;
     }},
    {"endless device", [](const ScratchFolder&) { return std::string("/dev/zero"); }},
    {"random device", [](const ScratchFolder&) { return std::string("/dev/urandom"); }},
    {"empty device", [](const ScratchFolder&) { return std::string("/dev/null"); }},
};

struct CommandCase {
    const char* label;
    const char* program;
    // The arguments and the environment, with the bad input at "@" (a whole
    // argument or value) and the scratch folder at "%".
    std::vector<std::string> args;
    std::map<std::string, std::string> env = {};
    int exitCode = 1;
};

void PrintTo(const CommandCase& c, std::ostream* out) {
    *out << c.label;
}

std::string Fill(const std::string& text, const ScratchFolder& folder, const std::string& bad) {
    if (text == "@")
        return bad;
    if (text.starts_with("%"))
        return folder.path() + text.substr(1);
    return text;
}

class NonRegularInput : public ::testing::TestWithParam<CommandCase> {
  protected:
    // Good inputs beside the bad one, so that only the bad one can be refused.
    void SetUp() override {
        DownloadHeader header =
            FillDownloadHeader(64, kPortUsb, kFlashNand, 0x40, PacketPadding::kNoPadding);
        for (const char* name : {"voice.hdr", "map.hdr", "software.hdr"})
            ASSERT_TRUE(WriteDownloadImage(folder / name, header, std::vector<std::uint8_t>(64)));
        testing::WriteBytes(folder / "good.wav",
                            testing::MakeWaveBytes({.rate = 8000, .dataBytes = 64}));
        testing::WriteBytes(folder / "good.raw", std::vector<std::uint8_t>(64, 1));
        testing::WriteBytes(folder / "qmzt.dll", std::vector<std::uint8_t>(200));
        fs::create_directory(folder / "out");
    }
    ScratchFolder folder;
};

TEST_P(NonRegularInput, IsRefusedAtOnceAndNothingIsWritten) {
    const CommandCase& c = GetParam();
    for (const BadInput& kind : kBadInputs) {
        SCOPED_TRACE(kind.label);
        const std::string bad = kind.make(folder);
        std::vector<std::string> args;
        for (const std::string& arg : c.args)
            args.push_back(Fill(arg, folder, bad));
        std::map<std::string, std::string> env;
        for (const auto& [name, value] : c.env)
            env[name] = Fill(value, folder, bad);
        const std::set<std::string> before = Listing(folder.path());

        auto result = RunProgram(c.program, args, env, {.timeoutMs = kRunLimitMs});
        ASSERT_FALSE(result.timedOut) << "waited on " << bad;
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE(result.err.find(bad + ": not a regular file"), std::string::npos) << result.err;
        EXPECT_EQ(Listing(folder.path()), before);
        if (bad.starts_with(folder.path()))
            fs::remove(bad);
    }
}

std::vector<CommandCase> Cases() {
    std::vector<CommandCase> cases = {
        {"Inspect", "tarvo-cli", {"inspect", "@"}},
        {"PackVoice", "tarvo-cli", {"pack", "-o", "%/p.dll", "@", "%/map.hdr", "%/software.hdr"}},
        {"PackMap", "tarvo-cli", {"pack", "-o", "%/p.dll", "%/voice.hdr", "@", "%/software.hdr"}},
        {"PackSoftware", "tarvo-cli", {"pack", "-o", "%/p.dll", "%/voice.hdr", "%/map.hdr", "@"}},
        {"Unpack", "tarvo-cli", {"unpack", "@", "%/out"}},
        {"UpdatePackage", "tarvo-cli", {"update", "--check", "--package", "@"}},
        {"HeaderGenHexWithOffset", "tarvo-cli", {"headergen", "-C", "@"}},
        {"HeaderGenHex", "tarvo-cli", {"headergen", "-I", "@"}},
        {"HeaderGenBinary", "tarvo-cli", {"headergen", "-N", "@"}},
        {"HeaderGenExternalFlash", "tarvo-cli", {"headergen", "-S", "@"}},
        {"HeaderGenBinaryWithOffset", "tarvo-cli", {"headergen", "-M", "@"}},
        {"Voice", "tarvo-cli", {"voice", "@"}},
        {"VoiceSecondWave", "tarvo-cli", {"voice", "%/good.wav", "@"}},
        {"Encode", "tarvo-cli", {"encode", "@", "%/out.enc"}},
        {"EncodeSecondPair", "tarvo-cli", {"encode", "%/good.raw", "%/1.enc", "@", "%/2.enc"}},
        {"Decode", "tarvo-cli", {"decode", "@", "%/out.raw"}},
        {"KeyFile", "tarvo-cli", {"unpack", "%/qmzt.dll", "%/out"}, {{"TARVO_KEYS", "@"}}},
        {"SimulatorKeys",
         "edog-sim",
         {"--keys", "@", "--socket", "%/usb.sock", "--flash", "%/flash"}},
        {"SimulatorKeysFromEnvironment",
         "edog-sim",
         {"--socket", "%/usb.sock", "--flash", "%/flash"},
         {{"TARVO_KEYS", "@"}}},
    };
    cases.push_back({"Image", "tarvo-cli", {"image", "-o", "%/Image.hdr", "@"}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Commands, NonRegularInput, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tarvo
