// The main window's choice of the USB device an update talks to: the only
// one, or the one the user picks when several are attached.
#include <cstdlib>

#include "console/tarvo_dlg.h"
#include "guisupport/message_box.h"

namespace tarvo {

bool CTarvoDlg::SelectUpdateDevice(std::optional<std::string>& previous) {
    // Nothing ticked: the run says so, and no device is needed.
    if (m_UpdateVoice == 0 && m_UpdateMap == 0 && m_UpdateSoftware == 0)
        return true;
    auto settings = LoadDeviceSettings();
    if (!settings) {
        WarningBox(QString::fromStdString(settings.error().message));
        return false;
    }
    const UpdateDeviceChoice choice = ChooseUpdateDevice(listDevices_(*settings), *settings);
    std::string path;
    switch (choice.state) {
        case UpdateDeviceState::kNone:
            return true;  // the run says there is no device
        case UpdateDeviceState::kNoMatch:
            WarningBox(QString::fromStdString(choice.noMatch));
            return false;
        case UpdateDeviceState::kOne:
            path = choice.usable.front().path;
            break;
        case UpdateDeviceState::kSeveral: {
            auto chosen = chooseDevice_ ? chooseDevice_(choice.usable) : std::nullopt;
            if (!chosen)
                return false;
            path = *chosen;
            break;
        }
    }
    // Only this thread changes the environment; the link guards the change
    // against the monitor thread's calls into the library.
    const char* before = std::getenv(kUsbDeviceVariable);
    previous = before ? before : "";
    usbLink_->SelectDevice(path);
    // The poll tested for any of the devices; test again for the chosen
    // one, so the run starts with its presence known.
    if (choice.state == UpdateDeviceState::kSeveral)
        OnTimer();
    return true;
}

}  // namespace tarvo
