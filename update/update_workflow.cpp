#include "update/update_workflow.h"

#include <sys/stat.h>

#include "formats/download_image_check.h"
#include "package/model_key_store.h"
#include "package/unpacker.h"
#include "platform/device_lock.h"
#include "platform/file_io.h"
#include "update/device_choice.h"

namespace tarvo {

namespace {

// Pauses between the steps: they give the device time between images.
constexpr unsigned kUnpackPauseMs = 200;
constexpr unsigned kStagePauseMs = 2000;

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

class UpdateRun {
  public:
    UpdateRun(UpdateHost& host, const UpdateRequest& request, ModelKeyStore& keys)
        : host_(host), request_(request), keyStore_(keys) {}

    UpdateResult Run() {
        if (!host_.UsbPresent()) {
            host_.ShowWarning(kNoDeviceText);
            return Ended(UpdateOutcome::kNoDevice);
        }
        if (!request_.voice && !request_.map && !request_.software) {
            host_.ShowMessage(kNothingSelectedText);
            return Ended(UpdateOutcome::kNothingSelected);
        }
        // Nothing is unpacked or sent to a device another run is busy with.
        std::vector<DeviceLock> locks;
        if (!LockDevices(locks))
            return result_;
        // From here until the run returns, no second run may start.
        host_.SetUpdateEnabled(false);
        UpdateResult result = RunStages();
        RemoveUnpackedFiles(unpacked_, folder_);
        host_.SetUpdateEnabled(true);
        return result;
    }

  private:
    // Takes the lock of every device of the run into locks; false when one
    // cannot be taken, after showing why (the result says so).
    bool LockDevices(std::vector<DeviceLock>& locks) {
        for (const std::string& device : host_.DeviceIdentities()) {
            DeviceLockAttempt attempt = TryLockDevice(device);
            if (attempt.state == DeviceLockState::kTaken) {
                locks.push_back(std::move(attempt.lock));
                continue;
            }
            host_.ShowWarning(attempt.message);
            result_.outcome = attempt.state == DeviceLockState::kBusy
                                  ? UpdateOutcome::kDeviceBusy
                                  : UpdateOutcome::kDeviceLockFailed;
            result_.detail = attempt.message;
            return false;
        }
        return true;
    }

    UpdateResult Ended(UpdateOutcome outcome, std::string detail = {}) {
        result_.outcome = outcome;
        result_.detail = std::move(detail);
        return result_;
    }

    // Loads the key settings unless they are loaded (a key file that others
    // can read gives its warnings) and takes the keys of the run's model;
    // false after showing why they cannot be had (the result says so).
    bool SelectKeys() {
        auto loaded = keyStore_.Load();
        if (!loaded) {
            host_.ShowWarning(loaded.error().message);
            Ended(UpdateOutcome::kKeysUnavailable, loaded.error().message);
            return false;
        }
        for (const std::string& warning : *loaded)
            host_.ShowWarning(warning);
        auto selected = keyStore_.SelectModelKeys(request_.modelIndex);
        if (!selected) {
            host_.ShowWarning(selected.error().message);
            Ended(UpdateOutcome::kKeysUnavailable, selected.error().message);
            return false;
        }
        keys_ = *selected;
        return true;
    }

    // A package that does not unpack gets the device's own text; a folder that
    // cannot take the files (a full disk, no permission) gets a warning that
    // says so, since replacing the package would not help.
    UpdateResult UnpackFailed(const Error& error) {
        if (error.outputFailed) {
            host_.ShowWarning(CannotWriteText(error.message));
            return Ended(UpdateOutcome::kCannotWrite, error.message);
        }
        host_.ShowMessage(kPackageMismatchText);
        return Ended(UpdateOutcome::kPackageMismatch, error.message);
    }

    UpdateResult RunStages() {
        host_.AppendReport(kUnpackingReport);
        host_.PumpMessages(kUnpackPauseMs);
        if (host_.StopRequested())
            return Ended(UpdateOutcome::kStopped);

        if (!SelectKeys())
            return result_;
        auto folder = MakeTempFolder();
        if (!folder)
            return UnpackFailed(folder.error());
        folder_ = *folder;
        host_.OnStageEvent({StageEvent::Kind::kUnpacking});
        auto unpacked = UnpackPackage(request_.packagePath, keys_.modelKey, folder_);
        host_.OnStageEvent({StageEvent::Kind::kUnpacked});
        if (!unpacked)
            return UnpackFailed(unpacked.error());
        unpacked_ = std::move(*unpacked);
        host_.AppendReport(kUnpackedReport);
        host_.PumpMessages(kUnpackPauseMs);

        const bool selected[3] = {request_.voice, request_.map, request_.software};
        for (UpdateStage stage : kUpdateStages) {
            if (stage != UpdateStage::kVoice)
                host_.PumpMessages(kStagePauseMs);
            if (host_.StopRequested())
                return Ended(UpdateOutcome::kStopped);
            if (!selected[static_cast<int>(stage)])
                continue;
            host_.OnStageEvent({StageEvent::Kind::kStarted, stage});
            stageDetail_.clear();
            StageOutcome outcome = RunStage(stage);
            result_.stages[static_cast<int>(stage)] = outcome;
            host_.OnStageEvent({StageEvent::Kind::kFinished, stage, outcome, {}, stageDetail_});
            if (outcome == StageOutcome::kAborted)
                return result_;
        }
        if (host_.StopRequested())
            return Ended(UpdateOutcome::kStopped);
        result_.outcome = UpdateOutcome::kCompleted;
        host_.ShowMessage(result_.summary);
        return result_;
    }

    StageOutcome RunStage(UpdateStage stage) {
        const StageTexts& texts = TextsOf(stage);
        const std::string imagePath = folder_ + "/" + texts.fileName;
        if (!FileExists(imagePath))
            host_.AppendReport(std::string(texts.missingReport) + "\r\n");

        auto image = OpenForReading(imagePath);
        if (!image) {
            result_.summary += texts.openFailedSummary;
            return StageOutcome::kImageMissing;
        }
        EncodedDownloadHeader bytes{};
        auto got = ReadFully(image->get(), bytes, imagePath);
        auto fileBytes = FileSizeOf(image->get(), imagePath);
        image->reset();
        if (!got || *got < kDownloadHeaderSize || !fileBytes) {
            host_.AppendReport(texts.shortHeaderReport);
            result_.summary += texts.shortHeaderSummary;
            return StageOutcome::kImageDamaged;
        }
        const DownloadHeader header = DecodeDownloadHeader(bytes);
        if (header.mark != kHeaderMark) {
            host_.AppendReport(texts.badMarkReport);
            result_.summary += texts.badMarkSummary;
            return StageOutcome::kImageDamaged;
        }
        for (const std::string& line : DownloadHeaderLogLines(header))
            host_.AddStatusLine(line);
        host_.OnStageEvent({StageEvent::Kind::kHeader, stage, StageOutcome::kNotSelected, header});
        // An image that does not hold what its header says is never sent, on
        // either link: the device would take a short image, and the run would
        // report a success it cannot know. It gets the stage's format error.
        if (auto st = CheckDownloadImage(header, LinkOf(header), *fileBytes, texts.fileName); !st) {
            host_.AppendReport(texts.badMarkReport);
            result_.summary += texts.badMarkSummary;
            stageDetail_ = st.error().message;
            host_.ResetStage();
            return StageOutcome::kImageDamaged;
        }

        StageOutcome outcome;
        if (header.IsUsb()) {
            if (!host_.UsbPresent()) {
                host_.ShowWarning(kUsbDisconnectText);
                result_.outcome = UpdateOutcome::kUsbDisconnected;
                return StageOutcome::kAborted;
            }
            host_.AppendReport(texts.usbStartReport);
            if (host_.RunUsbDownload(imagePath, texts.label, keys_)) {
                host_.AppendReport(texts.usbSucceededReport);
                result_.summary += texts.usbSucceededSummary;
                outcome = StageOutcome::kUsbSucceeded;
            } else {
                host_.AppendReport(texts.usbFailedReport);
                result_.summary += texts.usbFailedSummary;
                outcome = StageOutcome::kUsbFailed;
            }
        } else {
            if (!host_.SerialConnected()) {
                host_.ShowWarning(kSerialDisconnectText);
                result_.outcome = UpdateOutcome::kSerialDisconnected;
                return StageOutcome::kAborted;
            }
            host_.StartUartDownload(imagePath);
            outcome = StageOutcome::kUartStarted;
        }
        host_.ResetStage();
        return outcome;
    }

    UpdateHost& host_;
    const UpdateRequest& request_;
    ModelKeyStore& keyStore_;
    UsbSessionKeys keys_;  // of the run's model, from SelectKeys on
    UpdateResult result_;
    std::string folder_;                 // the temporary folder, once made
    std::vector<std::string> unpacked_;  // the images unpacked into it
    std::string stageDetail_;            // what RunStage found wrong with its image
};

}  // namespace

std::vector<std::string> UpdateDevices(const std::string& serialDevice) {
    std::vector<std::string> devices = {ChosenUsbDeviceIdentity()};
    if (!serialDevice.empty())
        devices.push_back(serialDevice);
    return devices;
}

UpdateResult RunUpdate(UpdateHost& host, const UpdateRequest& request, ModelKeyStore& keys) {
    return UpdateRun(host, request, keys).Run();
}

}  // namespace tarvo
