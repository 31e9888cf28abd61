// Which package tarvo-cli update uses and what it says about one it cannot
// use: ./qmzt.dll first, then beside the program; a missing or unreadable
// package is exit 1 with its path, one of another model keeps the mismatch
// exit 4.
#include <gtest/gtest.h>

#include <filesystem>

#include "formats/download_header.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::PatternBytes;
using testing::RunProgram;

// Used to check for absence: a package that is missing or unreadable must not be reported with
// this text.
const char* const kMismatchText = "数据与下载工具不配对，请更换数据！";

// A scratch folder that is the working folder of the runs, holding a model 3
// package of three USB images in packed/qmzt.dll.
class CliPackagePath : public ::testing::Test {
  protected:
    // Switches the working folder first, because everything after it uses relative names. The
    // package goes into packed/ and not into the working folder itself, so an update run without
    // --package does not find it until a test copies it there.
    CliPackagePath() : previous_(fs::current_path()) {
        fs::current_path(folder.path());
        fs::create_directory("packed");
        std::vector<std::string> args = {"pack", "--model", "3", "-o", "packed/qmzt.dll"};
        for (const char* image : {"v.hdr", "m.hdr", "s.hdr"}) {
            const DownloadHeader header = FillDownloadHeader(256, kPortUsb, kFlashNand, 0);
            EXPECT_TRUE(WriteDownloadImage(image, header, PatternBytes(256)));
            args.push_back(image);
        }
        // The arguments hold the images in the order v, m, s, appended by the loop above.
        EXPECT_EQ(RunProgram("tarvo-cli", args).exitCode, 0);
    }
    // Leaves the scratch folder before the member folder is destroyed.
    ~CliPackagePath() override { fs::current_path(previous_); }

    testing::ScratchFolder folder;

  private:
    fs::path previous_;
};

// Runs each case twice, as plain text and with --json. The exit code and the wording must agree;
// only the stream differs.
TEST_F(CliPackagePath, AMissingOrUnreadablePackageIsNamedWithExitOne) {
    fs::create_directory("folder.dll");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> says;
    };
    // default_missing also depends on there being no qmzt.dll beside the program in BinDir(),
    // since the message expected there says that neither place has one.
    const Case cases[] = {
        {"default_missing",
         {},
         {"the update package is missing: neither ./qmzt.dll nor " + testing::BinDir() +
          "/qmzt.dll exists; name one with --package PATH"}},
        {"given_missing",
         {"--package", "gone.dll"},
         {"the update package gone.dll is missing; name one with --package PATH"}},
        {"given_folder",
         {"--package", "folder.dll"},
         {"the update package cannot be read: folder.dll: not a regular file (it is a folder)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool json : {false, true}) {
            std::vector<std::string> args = {"update", "--check"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            if (json)
                args.push_back("--json");
            const testing::ProcessResult result = RunProgram("tarvo-cli", args);
            EXPECT_EQ(result.exitCode, 1) << result.err;
            // With --json the explanation is part of the output on stdout; otherwise it goes to
            // stderr.
            const std::string& said = json ? result.out : result.err;
            for (const std::string& part : c.says)
                EXPECT_NE(said.find(part), std::string::npos) << said;
            EXPECT_EQ(said.find(kMismatchText), std::string::npos) << said;
        }
    }
}

TEST_F(CliPackagePath, TheWorkingFoldersPackageComesFirstAndAnotherModelsIsAMismatch) {
    // The copy puts the package at ./qmzt.dll, so both runs below can leave out --package.
    fs::copy_file("packed/qmzt.dll", "qmzt.dll");
    const testing::ProcessResult matching =
        RunProgram("tarvo-cli", {"update", "--check", "--model", "3", "--json"});
    // The exit code alone would not show that a check took place, so the output must also hold a
    // check event and no "ok":false.
    EXPECT_EQ(matching.out.find("\"ok\":false"), std::string::npos) << matching.out;
    EXPECT_NE(matching.out.find("\"event\":\"check\""), std::string::npos) << matching.out;
    EXPECT_EQ(matching.exitCode, 0) << matching.err;

    // The same package, packed for model 3, is now checked as model 4 and must give exit 4, not
    // the exit 1 of an unusable file.
    const testing::ProcessResult other =
        RunProgram("tarvo-cli", {"update", "--check", "--model", "4"});
    EXPECT_EQ(other.exitCode, 4) << other.err;
}

}  // namespace
}  // namespace tarvo
