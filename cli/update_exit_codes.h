// The exit codes of tarvo-cli update beyond those every command shares, and
// how a run's result maps to one.
#pragma once

#include <array>

#include "link/usb_download_session.h"
#include "update/update_workflow.h"

namespace tarvo::cli {

inline constexpr int kExitNoDevice = 3;
inline constexpr int kExitPackageMismatch = 4;
inline constexpr int kExitRefused = 5;
inline constexpr int kExitTransferFailed = 6;
inline constexpr int kExitSerialFailed = 7;
inline constexpr int kExitDeviceBusy = 8;

// How each stage's USB session began (kReady for a stage that had none), in
// stage order: it tells a refused handshake from a failed transfer.
using StageSessionStarts = std::array<UsbInitResult, 3>;

// The exit code of a run: the first thing that went wrong decides.
int ExitCodeOf(const UpdateResult& result, const StageSessionStarts& sessionStarts);

}  // namespace tarvo::cli
