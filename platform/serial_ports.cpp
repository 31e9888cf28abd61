/*
 * Builds the numbered port list by putting the explicit paths ahead of the names found in the
 * sysfs folder, and gives out numbers only after duplicates are dropped. ListSerialPortsFrom works
 * from its arguments, ListSerialPorts feeds it the environment and the real folder, and
 * SerialPortDevice searches a fresh list. Nothing is cached, so a number can name another device
 * once a port is plugged in or removed.
 */
#include "platform/serial_ports.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace tarvo {

namespace {

// "ttyS10" after "ttyS9": names compared by their text and then by the
// number they end with.
struct TtyName {
    std::string stem;
    unsigned long number = 0;
};

TtyName SplitTtyName(const std::string& name) {
    // For a name of digits alone, npos + 1 wraps to 0 and the stem is empty; "ttyS10" splits into
    // "ttyS" and 10.
    std::size_t digits = name.find_last_not_of("0123456789") + 1;
    TtyName split{name.substr(0, digits)};
    // At most nine digits are converted, which fits even a 32-bit unsigned long, so stoul cannot
    // throw. Longer runs keep number 0 and are ordered by the text comparison in NaturalLess.
    if (digits < name.size() && name.size() - digits < 10)
        split.number = std::stoul(name.substr(digits));
    return split;
}

bool NaturalLess(const std::string& a, const std::string& b) {
    TtyName x = SplitTtyName(a), y = SplitTtyName(b);
    if (x.stem != y.stem)
        return x.stem < y.stem;
    if (x.number != y.number)
        return x.number < y.number;
    // Reached for names such as "ttyS1" and "ttyS01", equal in stem and number; the whole text
    // still gives them a fixed order.
    return a < b;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A legacy UART slot that the kernel reserved without hardware behind it
// reports the port type 0.
bool IsEmptyUartSlot(const std::string& ttyFolder) {
    std::ifstream type(ttyFolder + "/type");
    int value = -1;
    // A missing or unreadable type counts as a real port, so ttys without this attribute stay
    // listed.
    return type && (type >> value) && value == 0;
}

std::vector<std::string> SystemTtyNames(const std::string& sysfsRoot) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(sysfsRoot.c_str());
    if (!dir)
        return names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        const std::string folder = sysfsRoot + "/" + name;
        if (!Exists(folder + "/device") || IsEmptyUartSlot(folder))
            continue;
        names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), NaturalLess);
    return names;
}

}  // namespace

std::vector<SerialPortEntry> ListSerialPortsFrom(const std::string& sysfsRoot,
                                                 const std::string& extraPaths) {
    std::vector<std::string> devices;
    std::size_t start = 0;
    // Empty pieces are skipped: "a::b" gives a and b. After the last piece start becomes size() +
    // 1, which ends the loop.
    while (start <= extraPaths.size()) {
        std::size_t end = extraPaths.find(':', start);
        if (end == std::string::npos)
            end = extraPaths.size();
        if (end > start)
            devices.push_back(extraPaths.substr(start, end - start));
        start = end + 1;
    }
    for (const std::string& name : SystemTtyNames(sysfsRoot))
        devices.push_back("/dev/" + name);

    std::vector<SerialPortEntry> ports;
    for (const std::string& device : devices) {
        if (ports.size() == kMaxSerialPorts)
            break;
        const bool listed = std::any_of(ports.begin(), ports.end(), [&](const SerialPortEntry& p) {
            return p.device == device;
        });
        // The number follows from the ports kept so far, so a dropped duplicate leaves no gap.
        if (!listed)
            ports.push_back({static_cast<unsigned>(ports.size() + 1), device});
    }
    return ports;
}

std::vector<SerialPortEntry> ListSerialPorts() {
    const char* extra = std::getenv("TARVO_SERIAL_PORTS");
    // An unset variable gives null, from which a std::string must not be built.
    return ListSerialPortsFrom("/sys/class/tty", extra ? extra : "");
}

std::optional<std::string> SerialPortDevice(unsigned number) {
    for (const SerialPortEntry& port : ListSerialPorts()) {
        if (port.number == number)
            return port.device;
    }
    return std::nullopt;
}

}  // namespace tarvo
