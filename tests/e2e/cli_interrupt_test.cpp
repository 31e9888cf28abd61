// SIGINT, SIGTERM and SIGHUP in the middle of the tarvo-cli commands that
// write (update, update --check, unpack, pack): each ends the command with
// 128 plus the signal's number and one line that says what was interrupted,
// and leaves no output, no temporary ".part" file and no temporary folder
// (where the decrypted images of an update live) behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "formats/download_header.h"
#include "package/packer.h"
#include "tests/support/child_process.h"
#include "tests/support/model_key_fixture.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sim_process.h"
#include "tests/support/update_fixtures.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::PatternBytes;
using testing::ScratchFolder;
using testing::SimProcess;
using testing::UnpaddedUsbImage;
using testing::WriteBytes;

constexpr int kWaitMs = 15000;
// Big enough that the unpack and the pack are still writing when the first
// ".part" file has appeared and the signal has come.
constexpr std::uint64_t kLargeImageBytes = 96ull << 20;
// The map of an update: 1 MiB, five seconds at the simulator's pace.
constexpr std::size_t kMapPayload = 1 << 20;
constexpr const char* kUsbRate = "200000";

// Sees entries appear in a folder, from before the program that makes them
// starts, so that none is missed however short it lives.
class FolderWatch {
  public:
    explicit FolderWatch(const std::string& folder)
        : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    }
    ~FolderWatch() { ::close(fd_); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Waits until an entry whose name contains part appears; false after timeoutMs.
    bool WaitForEntry(const std::string& part, int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd watch{fd_, POLLIN, 0};
            if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0)
                continue;
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::string(event->name).find(part) != std::string::npos)
                    return true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

  private:
    int fd_;
};

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += name + " ";
    return text;
}

// Whether stdout holds a JSON progress event of the map stage.
bool MapProgressIn(const std::string& out) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.find("\"event\":\"progress\"") != std::string::npos &&
            line.find("\"stage\":\"map\"") != std::string::npos)
            return true;
    return false;
}

struct InterruptCase {
    const char* command;
    int signal;
};

void PrintTo(const InterruptCase& c, std::ostream* out) {
    *out << c.command << " " << c.signal;
}

class CliInterrupt : public ::testing::TestWithParam<InterruptCase> {
  protected:
    void SetUp() override {
        for (const char* folder : {"in", "out", "tmp"})
            fs::create_directory(folder_ / folder);
    }

    // The three images to pack: small voice and software images and a map
    // of mapBytes (a file full of zeros, which the pack scrambles).
    std::array<PackInput, 3> Images(std::uint64_t mapBytes) {
        std::array<PackInput, 3> inputs = {{{"edogvoice.hdr", folder_ / "in/voice"},
                                            {"edogmap.hdr", folder_ / "in/map"},
                                            {"edogsoftware.hdr", folder_ / "in/software"}}};
        WriteBytes(inputs[0].path, UnpaddedUsbImage(kFlashSerial, 4096, 1));
        if (mapBytes == kMapPayload) {
            // Serial flash: the device records a transfer cut short as such.
            WriteBytes(inputs[1].path, UnpaddedUsbImage(kFlashSerial, kMapPayload, 2));
        } else {
            WriteBytes(inputs[1].path, {});
            fs::resize_file(inputs[1].path, mapBytes);
        }
        WriteBytes(inputs[2].path, UnpaddedUsbImage(kFlashEFlash, 1024, 3));
        return inputs;
    }

    std::string Pack(std::uint64_t mapBytes) {
        Key key, answer;
        ModelKeysOf(testing::MakeTestKeyTable(), 10, key, answer);
        const std::string package = folder_ / "in/qmzt.dll";
        EXPECT_TRUE(PackPackage(package, key, Images(mapBytes)));
        return package;
    }

    // The environment of the program: the test's keys and its own folder for
    // temporary files.
    std::map<std::string, std::string> Environment(const std::string& keyFile) {
        return {{"TARVO_KEYS", keyFile}, {"TMP", folder_ / "tmp"}, {"TMPDIR", folder_ / "tmp"}};
    }

    ScratchFolder folder_;
};

TEST_P(CliInterrupt, EndsWithOneLineAndLeavesNothingBehind) {
    const InterruptCase& c = GetParam();
    const std::string command = c.command;
    std::string note;
    testing::ProcessResult result;
    if (command == "update") {
        SimProcess sim({"--usb-rate", kUsbRate});
        const std::string package = Pack(kMapPayload);
        auto env = sim.ClientEnvironment();
        env.merge(Environment(sim.keyFile()));
        ChildProcess cli("tarvo-cli", {"update", "--map", "--json", "--package", package}, env);
        ASSERT_TRUE(cli.WaitFor([&] { return MapProgressIn(cli.Stdout()); }, kWaitMs))
            << cli.Stdout() << cli.Stderr();
        cli.Signal(c.signal);
        result = cli.Wait();
        note = "interrupted during the map download: the device may hold a partial image";
        // The device was left with a partial image, not a whole one.
        ASSERT_TRUE(sim.WaitForFlashLog(1, kWaitMs));
        EXPECT_EQ(sim.FlashLog()[0].find("verdict=ok"), std::string::npos) << sim.FlashLog()[0];
    } else if (command == "check") {
        // --check unpacks into its own temporary folder too.
        FolderWatch watch(folder_ / "tmp");
        ChildProcess cli("tarvo-cli", {"update", "--check", "--package", Pack(kLargeImageBytes)},
                         Environment(testing::ShippedModelKeyFile()));
        ASSERT_TRUE(watch.WaitForEntry("tmp", kWaitMs)) << cli.Stderr();
        cli.Signal(c.signal);
        result = cli.Wait();
        note = "interrupted while checking the package: the device was not changed";
    } else {
        std::vector<std::string> args;
        if (command == "unpack") {
            args = {"unpack", Pack(kLargeImageBytes), folder_ / "out"};
            note = "interrupted during the unpack: no image was written";
        } else {
            args = {"pack", "-o", folder_ / "out/qmzt.dll"};
            for (const PackInput& input : Images(kLargeImageBytes))
                args.push_back(input.path);
            note = "interrupted while packing: no package was written";
        }
        FolderWatch watch(folder_ / "out");
        ChildProcess cli("tarvo-cli", args, Environment(testing::ShippedModelKeyFile()));
        ASSERT_TRUE(watch.WaitForEntry(".part", kWaitMs)) << cli.Stderr();
        cli.Signal(c.signal);
        result = cli.Wait();
        EXPECT_TRUE(fs::is_empty(folder_ / "out")) << Joined(Entries(folder_ / "out"));
    }
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 128 + c.signal) << result.err;
    // The last line says what was interrupted, and it is the only such line.
    const std::string line = "tarvo-cli: " + note + "\n";
    EXPECT_TRUE(result.err.ends_with(line)) << result.err;
    EXPECT_EQ(result.err.find("interrupted"), result.err.rfind("interrupted")) << result.err;
    EXPECT_TRUE(fs::is_empty(folder_ / "tmp")) << Joined(Entries(folder_ / "tmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CliInterrupt,
    ::testing::Values(InterruptCase{"update", SIGINT}, InterruptCase{"update", SIGTERM},
                      InterruptCase{"update", SIGHUP}, InterruptCase{"check", SIGINT},
                      InterruptCase{"check", SIGTERM}, InterruptCase{"check", SIGHUP},
                      InterruptCase{"unpack", SIGINT}, InterruptCase{"unpack", SIGTERM},
                      InterruptCase{"unpack", SIGHUP}, InterruptCase{"pack", SIGINT},
                      InterruptCase{"pack", SIGTERM}, InterruptCase{"pack", SIGHUP}),
    [](const auto& info) {
        return std::string(info.param.command) + std::to_string(info.param.signal);
    });

}  // namespace
}  // namespace tarvo
