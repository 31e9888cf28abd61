// tarvo-cli ports, in the Windows build: the serial ports come with the
// Windows serial link, which this build does not have yet (docs/windows.md).
#include <cstdio>
#include <memory>

#include "cli/commands.h"

namespace tarvo::cli {

void AddPortsCommand(CLI::App& app, CommandContext& context) {
    auto* command =
        app.add_subcommand("ports", "List the serial ports (not in this Windows build)");
    auto json = std::make_shared<bool>(false);
    command->add_flag("--json", *json, "Print the list as JSON");
    command->callback([json, &context] {
        std::fprintf(stderr,
                     "tarvo-cli: this Windows build has no serial link yet, so it lists no "
                     "serial ports; use the Linux build\n");
        context.exitCode = kExitFailure;
    });
}

}  // namespace tarvo::cli
