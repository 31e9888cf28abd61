/*
 * Fills the port and baud rate lists, reads numbers back out of their entries and turns a user's
 * port choice into a device. The entry text is the only link between a list and the settings:
 * FillPortLists selects an entry and then parses the port number from it, and ResolveSerialPort
 * parses a typed choice by the same rule.
 */
#include "update/com_ports.h"

#include <algorithm>
#include <cctype>

namespace tarvo {

namespace {

// Reads digits up to the first other character, so "10 (/dev/ttyX10)" gives 10; empty text or a
// leading letter gives 0.
int LeadingNumber(const std::string& text) {
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        if (value > 0x7FFFFFFF)
            return 0x7FFFFFFF;
    }
    return static_cast<int>(value);
}

}  // namespace

void SortedList::Add(const std::string& text) {
    auto at = std::upper_bound(entries.begin(), entries.end(), text);
    const int index = static_cast<int>(at - entries.begin());
    entries.insert(at, text);
    // Keeps the selection on the same entry when the new one lands at or before it: selection 1
    // with an insert at 0 becomes 2. No selection, -1, stays as it is.
    if (selection >= index)
        ++selection;
}

std::string SortedList::SelectedText() const {
    if (selection < 0 || selection >= static_cast<int>(entries.size()))
        return {};
    return entries[static_cast<std::size_t>(selection)];
}

int FillComPortList(SortedList& list, const std::vector<SerialPortEntry>& ports) {
    for (const SerialPortEntry& port : ports)
        list.Add(port.Text());
    return static_cast<int>(ports.size());
}

int FillPortLists(SortedList& portList, SortedList& baudList, ComSettings& settings,
                  const std::vector<SerialPortEntry>& ports) {
    const int found = FillComPortList(portList, ports);
    baudList.Add("115200");
    baudList.Add("57600");
    // Index 0 is "115200" because the list sorts as text and '1' comes before '5'; this matches
    // the speed set below.
    baudList.selection = 0;
    if (found == 0)
        return 0;
    portList.selection = 0;
    settings.m_Port = PortNumberOfEntry(portList.SelectedText());
    settings.m_Speed = 115200;
    return 1;
}

int PortNumberOfEntry(const std::string& text) {
    // The length check also keeps substr from throwing on text shorter than three characters.
    return text.size() <= 3 ? 0 : LeadingNumber(text.substr(3));
}

int SpeedOfEntry(const std::string& text) {
    return LeadingNumber(text);
}

Expected<std::string> ResolveSerialPort(const std::string& choice,
                                        const std::vector<SerialPortEntry>& ports) {
    const bool comName = choice.size() > 3 &&
                         std::toupper(static_cast<unsigned char>(choice[0])) == 'C' &&
                         std::toupper(static_cast<unsigned char>(choice[1])) == 'O' &&
                         std::toupper(static_cast<unsigned char>(choice[2])) == 'M' &&
                         std::isdigit(static_cast<unsigned char>(choice[3]));
    // Anything but "COM" and a digit, in either letter case, is taken as a device path and
    // returned without a look at the port list.
    if (!comName)
        return choice;
    const int number = PortNumberOfEntry(choice);
    for (const SerialPortEntry& port : ports) {
        if (static_cast<int>(port.number) == number)
            return port.device;
    }
    return Error{"there is no serial port COM" + std::to_string(number) +
                 " (tarvo-cli ports lists them; a device path such as /dev/ttyUSB0 also works)"};
}

}  // namespace tarvo
