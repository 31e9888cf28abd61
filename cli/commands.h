// The subcommands of tarvo-cli. Each Add…Command registers its options and a
// callback that stores the command's exit code in exitCode.
#pragma once

#include <CLI/CLI.hpp>

namespace tarvo::cli {

// Exit codes shared by every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

void AddImageCommand(CLI::App& app, int& exitCode);
void AddInspectCommand(CLI::App& app, int& exitCode);
void AddPackCommand(CLI::App& app, int& exitCode);
void AddUnpackCommand(CLI::App& app, int& exitCode);
void AddUpdateCommand(CLI::App& app, int& exitCode);
void AddHeaderGenCommand(CLI::App& app, int& exitCode);
void AddVoiceCommand(CLI::App& app, int& exitCode);
void AddEncodeCommand(CLI::App& app, int& exitCode);
void AddDecodeCommand(CLI::App& app, int& exitCode);
void AddPortsCommand(CLI::App& app, int& exitCode);

}  // namespace tarvo::cli
