// tarvo-cli ports: the serial ports as the main window's COM port list
// offers them, "COM<n> (<device>)", and the baud rates.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "update/com_ports.h"

namespace tarvo::cli {

namespace {

// Prints the ports as JSON or as text lines. Finding none is no failure: both forms return
// kExitOk.
int ListPorts(bool json) {
    const std::vector<SerialPortEntry> ports = ListSerialPorts();
    if (json) {
        // Made an array explicitly, so that with no ports the output has "ports":[] and not null.
        nlohmann::json list = nlohmann::json::array();
        for (const SerialPortEntry& port : ports)
            list.push_back({{"name", port.Name()}, {"device", port.device}, {"text", port.Text()}});
        // The inner pairs begin with a string, so the library builds an object from them, and the
        // two rates become an array. This path returns before the hint below, so a script reads an
        // empty list instead.
        std::printf(
            "%s\n",
            nlohmann::json{{"ports", list}, {"baud_rates", {115200, 57600}}}.dump().c_str());
        return kExitOk;
    }
    for (const SerialPortEntry& port : ports)
        std::printf("%s\n", port.Text().c_str());
    // The hint goes to standard error, which leaves standard output empty for a script that counts
    // lines.
    if (ports.empty())
        std::fprintf(stderr,
                     "tarvo-cli: no serial ports found (TARVO_SERIAL_PORTS can name device "
                     "paths, separated by colons)\n");
    return kExitOk;
}

}  // namespace

void AddPortsCommand(CLI::App& app, CommandContext& context) {
    auto* command = app.add_subcommand(
        "ports",
        "List the serial ports as \"COM<n> (<device>)\": the devices named in TARVO_SERIAL_PORTS "
        "(colon-separated) first, then the system's serial devices. Baud rates: 115200, 57600");
    // Outlives this function through the callback's copy, which reads the flag during parsing.
    auto json = std::make_shared<bool>(false);
    command->add_flag("--json", *json, "Print the list as one JSON object");
    command->callback([json, &context] { context.exitCode = ListPorts(*json); });
}

}  // namespace tarvo::cli
