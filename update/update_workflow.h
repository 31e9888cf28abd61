// One update run: the checks, the unpack, the voice, map and software stages
// and the summary. The run makes every decision; its front end (the main
// window or tarvo-cli) supplies the device links, the pauses and the way texts
// are shown through UpdateHost.
#pragma once

#include <string>
#include <vector>

#include "formats/download_header.h"
#include "package/model_keys.h"
#include "update/update_texts.h"

namespace tarvo {

// What happened to one stage.
enum class StageOutcome {
    kNotSelected,
    kImageMissing,  // the image file is not in the package's folder, or cannot be opened
    kImageDamaged,  // shorter than a header, its first byte is not "$", or it does not hold
                    // what its header says (nothing of it is sent)
    kUsbSucceeded,  // the device took the whole image
    kUsbFailed,     // the device refused the handshake or the transfer ended early
    kUartStarted,   // handed to the serial download, which goes on by itself
    kAborted,       // the link was gone when the stage was about to send
};

struct StageEvent {
    enum class Kind {
        kUnpacking,  // the package's unpack begins (stage is not used)
        kUnpacked,   // the unpack has ended, well or not (stage is not used)
        kStarted,
        kHeader,    // the image's header was read; the stage sends next
        kFinished,  // the stage ended (see outcome)
    } kind;
    UpdateStage stage = UpdateStage::kVoice;
    StageOutcome outcome = StageOutcome::kNotSelected;  // for kFinished
    DownloadHeader header{};                            // for kHeader
    std::string detail{};  // for kFinished: what is wrong with a damaged image, else empty
};

// What the run needs from its front end.
class UpdateHost {
  public:
    virtual ~UpdateHost() = default;

    // Whether the last presence test found the device.
    virtual bool UsbPresent() = 0;
    // Appends to the update report (and refreshes what shows it).
    virtual void AppendReport(const std::string& text) = 0;
    // Adds a line at the end of the status list.
    virtual void AddStatusLine(const std::string& line) = 0;
    // Keeps the front end responsive for about ms milliseconds.
    virtual void PumpMessages(unsigned ms) = 0;
    virtual void SetUpdateEnabled(bool enabled) = 0;
    // Clears the status list, the image paths, the progress and the monitor text.
    virtual void ResetStage() = 0;
    virtual void ShowWarning(const std::string& text) = 0;
    virtual void ShowMessage(const std::string& text) = 0;

    // Sends an image over USB with the keys of the run's model; true when the
    // device passed the handshake and took every payload byte.
    virtual bool RunUsbDownload(const std::string& imagePath, const std::string& label,
                                const UsbSessionKeys& keys) = 0;
    // Whether the serial port is connected.
    virtual bool SerialConnected() = 0;
    // Starts the serial download of an image; it goes on after this returns.
    // The download must open the image before returning: the run removes the
    // unpacked files when it ends.
    virtual void StartUartDownload(const std::string& imagePath) = 0;

    // The devices the run talks to, each named by the path it is reached
    // through (see UpdateDevices). The run holds an exclusive lock on each
    // from before the unpack until it returns, so a second run against one of
    // them ends at once as busy instead of interleaving with this one.
    virtual std::vector<std::string> DeviceIdentities() = 0;

    // Progress of the run for front ends that report events (optional).
    virtual void OnStageEvent(const StageEvent&) {}
    // Whether the front end wants the run to stop (its window is closing):
    // the run then starts no further step, shows no summary and removes the
    // unpacked files. Asked between the steps.
    virtual bool StopRequested() { return false; }
};

// The device identities of a run for a host: the USB device the front end
// chose (see ChosenUsbDeviceIdentity; the simulator's socket path when none
// is chosen), and the serial device when serialDevice (the connected port's
// device path) is not empty.
std::vector<std::string> UpdateDevices(const std::string& serialDevice);

struct UpdateRequest {
    bool voice = false;
    bool map = false;
    bool software = false;
    int modelIndex = 10;
    std::string packagePath;
};

enum class UpdateOutcome {
    kCompleted,  // went through every stage (see the stage outcomes)
    kNoDevice,   // no device at the start
    kNothingSelected,
    kKeysUnavailable,     // the model key settings could not be loaded (or hold no such model)
    kPackageMismatch,     // the package could not be unpacked
    kCannotWrite,         // the unpacked files could not be written (full disk, no permission)
    kUsbDisconnected,     // the device was gone when a USB stage was about to send
    kSerialDisconnected,  // the serial port was not connected for a UART stage
    kDeviceBusy,          // another run holds a device's lock (detail names its pid)
    kDeviceLockFailed,    // a device's lock could not be taken (an unsafe lock folder)
    kStopped,             // the front end asked the run to stop (StopRequested)
};

struct UpdateResult {
    UpdateOutcome outcome = UpdateOutcome::kCompleted;
    std::string summary;  // the summary box text (kCompleted)
    StageOutcome stages[3] = {StageOutcome::kNotSelected, StageOutcome::kNotSelected,
                              StageOutcome::kNotSelected};
    // Why the keys, the unpack or a device lock failed, or what could not be written.
    std::string detail;

    StageOutcome StageResult(UpdateStage stage) const { return stages[static_cast<int>(stage)]; }
};

class ModelKeyStore;

// Runs one update with the keys of request.modelIndex from keys, which it
// loads first when they are not loaded yet (showing the key file's warnings,
// or why it cannot be used). Shows its message boxes through the host, and
// always leaves the update button enabled and the unpacked files removed when
// it returns.
UpdateResult RunUpdate(UpdateHost& host, const UpdateRequest& request, ModelKeyStore& keys);

}  // namespace tarvo
