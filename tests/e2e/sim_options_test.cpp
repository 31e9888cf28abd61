// How edog-sim reads its command line: usage errors exit with 2 and say what
// is wrong, --help and --version exit with 0, and none of them starts a
// device.
#include <gtest/gtest.h>

#include "platform/version.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"

namespace tarvo {
namespace {

TEST(SimOptions, UsageErrorsExitWithTwoHelpAndVersionWithZero) {
    testing::ScratchFolder folder;
    const std::string socket = folder / "s.sock";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* out;  // part of stdout
        const char* err;  // part of stderr
    };
    const std::string version = "edog-sim " + std::string(ProgramVersion()) + "\n";
    const Case cases[] = {
        {"unknown_option", {"--frobnicate"}, 2, "", "--frobnicate"},
        {"model_out_of_range", {"--model", "11"}, 2, "", "--model"},
        {"value_missing", {"--flash"}, 2, "", "--flash"},
        {"needs_emulation", {"--usb-devices", "2"}, 2, "", "--usb-emulation"},
        {"command_without_emulation", {"--", "true"}, 2, "", "needs --usb-emulation"},
        {"help", {"--help"}, 0, "--socket", ""},
        {"version", {"--version"}, 0, version.c_str(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--socket", socket, "--flash", folder / "flash"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const testing::ProcessResult result =
            testing::RunProgram("edog-sim", args, {}, {.timeoutMs = 15000});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
        EXPECT_FALSE(result.out.starts_with("ready\n") ||
                     result.out.find("\nready\n") != std::string::npos)
            << result.out;
    }
}

}  // namespace
}  // namespace tarvo
