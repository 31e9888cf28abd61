// tarvo-cli devices, in the Windows build: the device links come later, so it
// lists nothing and says so (docs/windows.md).
#include <cstdio>
#include <memory>

#include "cli/commands.h"

namespace tarvo::cli {

void AddDevicesCommand(CLI::App& app, CommandContext& context) {
    auto* command =
        app.add_subcommand("devices", "List the reachable devices (not in this Windows build)");
    auto json = std::make_shared<bool>(false);
    auto udevRule = std::make_shared<bool>(false);
    command->add_flag("--json", *json, "Print the list as JSON");
    command->add_flag("--udev-rule", *udevRule, "Print the udev rule for the configured ids");
    command->callback([&context] {
        std::fprintf(stderr,
                     "tarvo-cli: this Windows build has no device link yet, so it lists no "
                     "devices; use the Linux build\n");
        context.exitCode = kExitFailure;
    });
}

}  // namespace tarvo::cli
