/*
 * Decides which reachable device an update would use and puts that decision into words.
 * ChooseUpdateDevice runs UsableDevices over the list and records the result as a state with its
 * device lists; DeviceRows, UpdateDeviceNote and SeveralDevicesText read that record and decide
 * nothing anew. DeviceRows feeds FormatDeviceTable, which sees only the rows. The remaining
 * functions load the settings, explain an empty result and name the identity to lock by.
 */
#include "update/device_choice.h"

#include <algorithm>
#include <cstdlib>

#include "platform/program_path.h"
#include "usblink/usb_wire.h"

namespace tarvo {
namespace {

// Kind and path together identify a device; the serial number and whether it can be opened play no
// part.
bool SameDevice(const ReachableDevice& a, const ReachableDevice& b) {
    return a.kind == b.kind && a.path == b.path;
}

bool Contains(const std::vector<ReachableDevice>& devices, const ReachableDevice& device) {
    return std::any_of(devices.begin(), devices.end(),
                       [&](const ReachableDevice& other) { return SameDevice(other, device); });
}

std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

// Puts a comma before each id but the first, as in "1234:0001,1234:0002"; no ids give empty text.
std::string IdList(const std::vector<UsbId>& ids) {
    std::string text;
    for (const UsbId& id : ids)
        text += (text.empty() ? "" : ",") + FormatUsbId(id);
    return text;
}

}  // namespace

// Uses the same folder as LoadDeviceSettings, so the path shown to the user is the one the
// settings are read from.
std::string DeviceSettingsPath() {
    return UsbSettingsPath(ProgramFolder());
}

Expected<UsbSettings> LoadDeviceSettings() {
    return LoadUsbSettings(ProgramFolder());
}

UpdateDeviceChoice ChooseUpdateDevice(std::vector<ReachableDevice> all,
                                      const UsbSettings& settings) {
    UpdateDeviceChoice choice;
    choice.all = std::move(all);
    choice.backend = settings.backend;
    // The rule runs twice. This pass has the chosen device cleared and finds what the backend
    // setting alone permits, so the rows can still mark the alternatives once a device has been
    // chosen. If it fails, candidates stays empty.
    UsbSettings unchosen = settings;
    unchosen.device.clear();
    if (auto candidates = UsableDevices(choice.all, unchosen))
        choice.candidates = std::move(*candidates);
    auto usable = UsableDevices(choice.all, settings);
    // An error from the second pass means that the chosen device was not matched. usable stays
    // empty, and the message is kept for UpdateDeviceNote.
    if (!usable) {
        choice.state = UpdateDeviceState::kNoMatch;
        choice.noMatch = usable.error().message;
        return choice;
    }
    choice.usable = std::move(*usable);
    choice.state = choice.usable.empty()       ? UpdateDeviceState::kNone
                   : choice.usable.size() == 1 ? UpdateDeviceState::kOne
                                               : UpdateDeviceState::kSeveral;
    return choice;
}

std::vector<DeviceRow> DeviceRows(const UpdateDeviceChoice& choice) {
    std::vector<DeviceRow> rows;
    for (const ReachableDevice& device : choice.all) {
        DeviceRow row;
        row.path = device.path;
        row.backend = DeviceKindName(device.kind);
        row.id = device.kind == DeviceKind::kUsb ? FormatUsbId(device.id) : std::string();
        row.serial = device.serial;
        row.canOpen = device.canOpen;
        row.problem = device.problem;
        row.candidate = Contains(choice.candidates, device);
        // The state is tested first because usable[0] exists for certain only in kOne. With
        // several usable devices no row is marked as used.
        row.used = choice.state == UpdateDeviceState::kOne && SameDevice(choice.usable[0], device);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string FormatDeviceTable(const std::vector<DeviceRow>& rows) {
    std::vector<std::vector<std::string>> cells = {
        {"PATH", "BACKEND", "ID", "SERIAL", "OPEN", "USED"}};
    // Worked out from the rows alone: a choice is open when more than one is a candidate and none
    // is used. Once one of two is used, the other candidate shows "no" and not "choose".
    bool several =
        std::count_if(rows.begin(), rows.end(),
                      [](const DeviceRow& row) { return row.candidate; }) > 1 &&
        std::none_of(rows.begin(), rows.end(), [](const DeviceRow& row) { return row.used; });
    for (const DeviceRow& row : rows) {
        const char* used = row.used ? "yes" : row.candidate && several ? "choose" : "no";
        cells.push_back({row.path, row.backend, OrDash(row.id), OrDash(row.serial),
                         row.canOpen ? "yes" : "no", used, row.problem});
    }
    // The problem, last, needs no width.
    std::vector<std::size_t> widths(7, 0);
    // The heading has six cells and a device row seven, so each line is walked by its own length;
    // widths must hold an entry for the longest.
    for (const auto& line : cells)
        for (std::size_t column = 0; column < line.size(); ++column)
            widths[column] = std::max(widths[column], line[column].size());
    std::string text;
    for (const auto& line : cells) {
        std::string out;
        for (std::size_t column = 0; column < line.size(); ++column) {
            if (column > 0)
                out += "  ";
            out += line[column];
            if (column + 1 < line.size())
                out.append(widths[column] - line[column].size(), ' ');
        }
        // A row without a problem ends in an empty seventh cell, which leaves the padding of USED
        // and the gap after it at the end of the line.
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        text += out + "\n";
    }
    return text;
}

std::string UpdateDeviceNote(const UpdateDeviceChoice& choice) {
    switch (choice.state) {
        case UpdateDeviceState::kOne:
            return "an update would use " + choice.usable[0].path + " (" +
                   DeviceKindName(choice.usable[0].kind) + ")";
        case UpdateDeviceState::kSeveral:
            return std::to_string(choice.usable.size()) +
                   " devices could be updated: choose one with tarvo-cli update --device PATH";
        case UpdateDeviceState::kNoMatch:
            return choice.noMatch;
        case UpdateDeviceState::kNone:
            break;
    }
    // Only kNone gets here. If devices were reachable all the same, the backend setting is given
    // as the reason.
    if (choice.all.empty())
        return "no device found";
    return std::string("no device an update could use: ") + kUsbBackendVariable +
           (choice.backend == UsbBackend::kLibusb ? "=libusb takes USB devices only"
                                                  : "=socket takes the simulator only");
}

std::string NoDeviceHint(const UsbSettings& settings, const std::string& settingsPath) {
    std::string text = std::string(kUsbIdVariable) + ": ";
    if (settings.ids.empty())
        text += "not set, so no USB device is looked for";
    else
        text += IdList(settings.ids);
    // The hint appears when the placeholder is anywhere among the ids, even beside real ones.
    if (std::find(settings.ids.begin(), settings.ids.end(), kPlaceholderUsbId) !=
        settings.ids.end())
        text += " (" + FormatUsbId(kPlaceholderUsbId) +
                " is the shipped placeholder: put your device's id there, as lsusb shows it)";
    text += "\nsettings file: " + settingsPath;
    if (settings.file.empty())
        text += " (not found: the defaults apply)";
    text += "\nthe simulator's socket: " + UsbSocketPath() + " (nothing answers there)";
    text += "\nsee docs/usb.md";
    return text;
}

std::string SeveralDevicesText(const UpdateDeviceChoice& choice) {
    std::string text = std::to_string(choice.usable.size()) +
                       " devices are attached; choose one with --device PATH:\n";
    for (const ReachableDevice& device : choice.usable)
        text += "  " + DeviceLabel(device) + "\n";
    // Drops the newline after the last device, so the caller decides how the text ends.
    text.pop_back();
    return text;
}

std::string DeviceLabel(const ReachableDevice& device) {
    std::string text = device.path;
    if (device.kind == DeviceKind::kUsb)
        text += "  " + FormatUsbId(device.id);
    if (!device.serial.empty())
        text += "  " + device.serial;
    text += "  ";
    text += DeviceKindName(device.kind);
    // The problem is shown only for a device that cannot be opened, and only when there is a text
    // for it.
    if (!device.canOpen && !device.problem.empty())
        text += "  (" + device.problem + ")";
    return text;
}

std::string ChosenUsbDeviceIdentity() {
    const char* chosen = std::getenv(kUsbDeviceVariable);
    // An empty variable counts as unset. This also guarantees that path.front() below has a
    // character to read.
    if (!chosen || !*chosen)
        return UsbSocketPath();
    std::string path = chosen;
    // A leading slash marks a socket path, which is its own identity; "1-2" becomes "usb:1-2".
    return path.front() == '/' ? path : "usb:" + path;
}

}  // namespace tarvo
