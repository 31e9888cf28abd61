// libVoxa100.so as a caller sees it: its export surface, the report
// callback's ownership rule and the state that lives as long as one load.
// Each test loads its own copy of the library file, so every test starts
// from a fresh codec state whatever ran before it in this process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "codec/testdata/code_streams.h"
#include "codec/voxa100.h"
#include "codec/voxa_codec.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/wave_builder.h"

namespace tarvo::voxa {
namespace {

using ::tarvo::testing::ReadBytes;
using ::tarvo::testing::ScratchFolder;
using ::tarvo::testing::WriteBytes;
using testing::Bytes;

const std::string kLibrary = std::string(TARVO_BIN_DIR) + "/libVoxa100.so";

// One private load of the library: a copy under a new name and inode is a
// library of its own to the dynamic loader, with its own state.
class LoadedCopy {
  public:
    LoadedCopy(const ScratchFolder& folder, const std::string& name) {
        const std::string copy = folder / name;
        std::filesystem::copy_file(kLibrary, copy);
        handle_ = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_) {
            encoder = reinterpret_cast<VoxaEncoderFn>(::dlsym(handle_, "Encoder"));
            decoder = reinterpret_cast<VoxaDecoderFn>(::dlsym(handle_, "Decoder"));
        }
    }
    ~LoadedCopy() {
        if (handle_)
            ::dlclose(handle_);
    }
    LoadedCopy(const LoadedCopy&) = delete;
    LoadedCopy& operator=(const LoadedCopy&) = delete;

    VoxaEncoderFn encoder = nullptr;
    VoxaDecoderFn decoder = nullptr;

  private:
    void* handle_ = nullptr;
};

std::vector<std::string> g_Reports;

void KeepReport(char* text) {
    g_Reports.emplace_back(text);
    std::free(text);  // the receiver owns the block
}

int CallEntry(VoxaEncoderFn entry, std::vector<std::string> args,
              VoxaReportFn report = KeepReport) {
    args.insert(args.begin(), "Voxa100");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return entry(static_cast<int>(args.size()), argv.data(), 0, report, 0, nullptr);
}

class Voxa100Library : public ::testing::Test {
  protected:
    void SetUp() override { g_Reports.clear(); }
    ScratchFolder folder_;
};

TEST_F(Voxa100Library, ExportsExactlyEncoderAndDecoder) {
    auto listing = ::tarvo::testing::RunProgram(TARVO_NM, {"-D", "--defined-only", kLibrary});
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    std::set<std::string> names;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name)
            names.insert(name.substr(0, name.find('@')));
    }
    EXPECT_EQ(names, (std::set<std::string>{"Decoder", "Encoder"}));
}

TEST_F(Voxa100Library, FailureTextsReachTheCallbackWhichOwnsThem) {
    LoadedCopy library(folder_, "libVoxa100-a.so");
    ASSERT_TRUE(library.encoder && library.decoder);
    const std::string missing = folder_ / "missing.wav";
    EXPECT_EQ(CallEntry(library.encoder, {"-4", missing, folder_ / "out"}), -1);
    EXPECT_EQ(CallEntry(library.decoder, {"-3", missing, folder_ / "out"}), -1);
    EXPECT_EQ(g_Reports, (std::vector<std::string>(2, missing + " file not found to read.\n")));

    // Without a callback the text is dropped (and not leaked).
    EXPECT_EQ(CallEntry(library.encoder, {"-4", missing, folder_ / "out"}, nullptr), -1);

    // A long text is cut to fit its 512-byte block.
    const std::string longName = folder_ / (std::string(600, 'v') + ".wav");
    g_Reports.clear();
    EXPECT_EQ(CallEntry(library.encoder, {"-4", longName, folder_ / "out"}), -1);
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0], longName.substr(0, 511));
}

TEST_F(Voxa100Library, StateLivesForTheLoadAndStartsFreshInANewOne) {
    Bytes samples;
    for (int i = 0; i < 400; ++i) {
        const auto s = static_cast<std::int16_t>(((i * 37) % 200 - 100) * 150);
        ::tarvo::testing::PutLe(samples, static_cast<std::uint16_t>(s), 2);
    }
    WriteBytes(folder_ / "in.raw", samples);
    const std::string in = folder_ / "in.raw";

    LoadedCopy first(folder_, "libVoxa100-a.so");
    ASSERT_TRUE(first.encoder);
    ASSERT_EQ(CallEntry(first.encoder, {"-3", in, folder_ / "a1"}), 0)
        << (g_Reports.empty() ? "" : g_Reports.back());
    ASSERT_EQ(CallEntry(first.encoder, {"-3", in, folder_ / "a2"}), 0);
    EXPECT_NE(ReadBytes(folder_ / "a1"), ReadBytes(folder_ / "a2"));

    // The same chain through the library's own code on a state of our own.
    LibraryState state;
    std::string failure;
    for (const char* out : {"b1", "b2"}) {
        std::vector<std::string> args = {"Encoder", "-3", in, folder_ / out};
        std::vector<char*> argv = {args[0].data(), args[1].data(), args[2].data(), args[3].data()};
        ASSERT_EQ(RunEncoder(state, 4, argv.data(), failure), 0) << failure;
    }
    EXPECT_EQ(ReadBytes(folder_ / "a1"), ReadBytes(folder_ / "b1"));
    EXPECT_EQ(ReadBytes(folder_ / "a2"), ReadBytes(folder_ / "b2"));

    // Another load begins again from the start state.
    LoadedCopy second(folder_, "libVoxa100-b.so");
    ASSERT_TRUE(second.encoder);
    ASSERT_EQ(CallEntry(second.encoder, {"-3", in, folder_ / "c1"}), 0);
    EXPECT_EQ(ReadBytes(folder_ / "c1"), ReadBytes(folder_ / "a1"));
}

}  // namespace
}  // namespace tarvo::voxa
