// scripts/make-demo-software run from another folder, as a user runs it: a
// relative OUTDIR is the caller's, never the repository's.
#include <gtest/gtest.h>

#include <filesystem>

#include "formats/download_header.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

TEST(MakeDemoSoftware, WritesARelativeOutdirInTheCallersFolder) {
    testing::ScratchFolder folder;
    const fs::path previous = fs::current_path();
    fs::current_path(folder.path());
    const std::string script = std::string(TARVO_SOURCE_DIR) + "/scripts/make-demo-software";
    const testing::ProcessResult made = testing::RunProgram(
        script, {"--size", "100", "demo/out"}, {{"TARVO_CLI", testing::BinDir() + "/tarvo-cli"}},
        {.timeoutMs = 60000});
    const testing::ProcessResult usage = testing::RunProgram(script, {}, {}, {.timeoutMs = 60000});
    fs::current_path(previous);
    EXPECT_EQ(made.exitCode, 0) << made.err;
    for (const char* name : {"firmware.hex", "firmware.bin", "firmware.hdr"})
        EXPECT_TRUE(fs::is_regular_file(folder / ("demo/out/" + std::string(name)))) << name;
    EXPECT_TRUE(ReadDownloadHeader(folder / "demo/out/firmware.hdr")) << made.out;
    EXPECT_FALSE(fs::exists(fs::path(TARVO_SOURCE_DIR) / "demo"));
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("usage:"), std::string::npos) << usage.err;
}

}  // namespace
}  // namespace tarvo
