/*
 * Reduces a run's result to one exit code in two steps. A run that did not complete is judged by
 * its outcome alone. A completed run can still contain failed stages, so those are looked at one
 * by one, together with how each stage's USB session began.
 */
#include "cli/update_exit_codes.h"

#include "cli/commands.h"

namespace tarvo::cli {

namespace {

int ExitCodeOfOutcome(UpdateOutcome outcome) {
    switch (outcome) {
        case UpdateOutcome::kNoDevice:
        case UpdateOutcome::kUsbDisconnected:
            return kExitNoDevice;
        case UpdateOutcome::kPackageMismatch:
            return kExitPackageMismatch;
        case UpdateOutcome::kNothingSelected:
            return kExitUsage;
        case UpdateOutcome::kKeysUnavailable:
        case UpdateOutcome::kCannotWrite:
        case UpdateOutcome::kDeviceLockFailed:
        case UpdateOutcome::kStopped:
            return kExitFailure;
        case UpdateOutcome::kDeviceBusy:
            return kExitDeviceBusy;
        case UpdateOutcome::kSerialDisconnected:
            return kExitSerialFailed;
        case UpdateOutcome::kCompleted:
            break;
    }
    // Reached for kCompleted. The switch has no default, so compilers can warn when an outcome is
    // added without a code.
    return kExitOk;
}

int ExitCodeOfStage(StageOutcome outcome, UsbInitResult sessionStart) {
    switch (outcome) {
        case StageOutcome::kNotSelected:
        case StageOutcome::kUsbSucceeded:
        // Only the start is known at this point; UpdateDevice turns a 0 into 7 when a serial
        // download fails later.
        case StageOutcome::kUartStarted:
            return kExitOk;
        case StageOutcome::kImageMissing:
        case StageOutcome::kImageDamaged:
            return kExitPackageMismatch;
        // The stage outcome is the same for all USB failures, so the session start tells them
        // apart: kRefused gives 5, kNoDevice gives 3, and the rest, an unreadable image included,
        // give 6.
        case StageOutcome::kUsbFailed:
            if (sessionStart == UsbInitResult::kRefused)
                return kExitRefused;
            if (sessionStart == UsbInitResult::kNoDevice)
                return kExitNoDevice;
            return kExitTransferFailed;
        case StageOutcome::kAborted:
            return kExitNoDevice;
    }
    return kExitOk;
}

}  // namespace

int ExitCodeOf(const UpdateResult& result, const StageSessionStarts& sessionStarts) {
    if (result.outcome != UpdateOutcome::kCompleted)
        return ExitCodeOfOutcome(result.outcome);
    // The first code other than 0 wins. If voice succeeded, map was refused at the handshake and
    // the software image is missing, the result is 5 and the software stage is not looked at.
    for (UpdateStage stage : kUpdateStages) {
        const int index = static_cast<int>(stage);
        if (int code = ExitCodeOfStage(result.StageResult(stage), sessionStarts[index]);
            code != kExitOk)
            return code;
    }
    return kExitOk;
}

}  // namespace tarvo::cli
