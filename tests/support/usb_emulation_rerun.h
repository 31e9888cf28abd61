// Test cases that load the link library into the test process itself (the
// main window, an in-process host) reach an emulated USB device only when the
// emulation's preload was in the process from its start. Such a case, over
// emulated USB, runs again in a copy of the test program started with the
// preload, and only there does its work:
//
//   if (!testing::HasUsbEmulationPreload()) {
//       testing::ExpectThisTestPassesWithUsbEmulationPreload();
//       return;
//   }
//   SimProcess sim({}, {}, SimTransport::kEmulatedUsb);   // then as usual
//
// The preload finds the emulated devices by UMOCKDEV_DIR when they are
// looked for, so the copy may start the device itself and set it afterwards
// (ScopedEnvironment over SimProcess::ClientEnvironment()).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/run_process.h"

namespace tarvo::testing {

inline constexpr const char* kUsbEmulationPreload = "libumockdev-preload.so.0";

// Whether this process was started with the emulation's preload.
inline bool HasUsbEmulationPreload() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::string(preload).find(kUsbEmulationPreload) != std::string::npos;
}

// Runs the current test alone in a copy of this program with the preload and
// expects it to pass (bounded: two minutes).
inline void ExpectThisTestPassesWithUsbEmulationPreload() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::string preload = kUsbEmulationPreload;
    if (const char* existing = std::getenv("LD_PRELOAD"); existing && *existing)
        preload += std::string(":") + existing;
    RunLimits limits;
    limits.timeoutMs = 120000;
    const ProcessResult result =
        RunProgram(std::filesystem::read_symlink("/proc/self/exe"), {"--gtest_filter=" + name},
                   {{"LD_PRELOAD", preload}}, limits);
    EXPECT_FALSE(result.timedOut) << name;
    EXPECT_EQ(result.exitCode, 0) << name << "\n" << result.out << result.err;
    // The filter matched the one test, and it passed.
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test."), std::string::npos) << result.out;
}

}  // namespace tarvo::testing
