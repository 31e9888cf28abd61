// The COM port choice of the main window, apart from its widgets: the port
// and baud rate lists as the sorted drop-downs hold them, the rule that turns
// an entry into a port number, and the two connection parameters.
#pragma once

#include <string>
#include <vector>

#include "platform/expected.h"
#include "platform/serial_ports.h"

namespace tarvo {

// The connection parameters (the COM port settings' m_Port and m_Speed).
struct ComSettings {
    int m_Port = 0;
    int m_Speed = 0;
};

// A drop-down list that sorts its entries alphabetically, with a selection.
struct SortedList {
    std::vector<std::string> entries;
    int selection = -1;

    void Add(const std::string& text);
    std::string SelectedText() const;
};

// Adds each port's entry text to list; returns the number added.
int FillComPortList(SortedList& list, const std::vector<SerialPortEntry>& ports);

// Fills both lists, selects "115200" and the first port entry and sets the
// parameters from them; 1 when a port was found, else 0 (parameters stay 0).
int FillPortLists(SortedList& portList, SortedList& baudList, ComSettings& settings,
                  const std::vector<SerialPortEntry>& ports);

// The port number of a list entry: the text after its first three
// characters, read as a decimal number (0 without leading digits).
int PortNumberOfEntry(const std::string& text);
// A baud rate entry read as a number.
int SpeedOfEntry(const std::string& text);

// The device that a user's port choice names: a "COMn" entry (with or without
// its device in brackets) or a device path.
Expected<std::string> ResolveSerialPort(const std::string& choice,
                                        const std::vector<SerialPortEntry>& ports);

}  // namespace tarvo
