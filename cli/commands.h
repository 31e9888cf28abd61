// The subcommands of tarvo-cli. Each Add…Command registers its options and a
// callback that stores the command's exit code in the context and keeps its
// interrupt note up to date.
#pragma once

#include <CLI/CLI.hpp>

#include "platform/interrupt_note.h"

namespace tarvo::cli {

// Exit codes shared by every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// What a running command shares with main.
struct CommandContext {
    int exitCode = kExitOk;
    // Printed when a signal ends the program during the command.
    InterruptNote interruptNote;
};

void AddImageCommand(CLI::App& app, CommandContext& context);
void AddInspectCommand(CLI::App& app, CommandContext& context);
void AddPackCommand(CLI::App& app, CommandContext& context);
void AddUnpackCommand(CLI::App& app, CommandContext& context);
void AddUpdateCommand(CLI::App& app, CommandContext& context);
void AddHeaderGenCommand(CLI::App& app, CommandContext& context);
void AddVoiceCommand(CLI::App& app, CommandContext& context);
void AddEncodeCommand(CLI::App& app, CommandContext& context);
void AddDecodeCommand(CLI::App& app, CommandContext& context);
void AddPortsCommand(CLI::App& app, CommandContext& context);
void AddDevicesCommand(CLI::App& app, CommandContext& context);

}  // namespace tarvo::cli
