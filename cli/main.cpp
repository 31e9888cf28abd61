// tarvo-cli: every job of the update tool from the command line.
#include <cstdio>

#include "cli/commands.h"
#include "platform/file_io.h"

int main(int argc, char** argv) {
    tarvo::IgnoreFileSizeLimitSignal();  // a full disk is reported, not fatal
    CLI::App app{"Tarvo: update a GPS speed-camera warning device and make its images"};
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Show help for every subcommand");
    int exitCode = tarvo::cli::kExitOk;
    tarvo::cli::AddInspectCommand(app, exitCode);
    tarvo::cli::AddPackCommand(app, exitCode);
    tarvo::cli::AddUnpackCommand(app, exitCode);
    tarvo::cli::AddUpdateCommand(app, exitCode);
    tarvo::cli::AddHeaderGenCommand(app, exitCode);
    tarvo::cli::AddVoiceCommand(app, exitCode);
#ifdef TARVO_HAVE_IMAGE_COMMAND
    tarvo::cli::AddImageCommand(app, exitCode);
#endif
    tarvo::cli::AddEncodeCommand(app, exitCode);
    tarvo::cli::AddDecodeCommand(app, exitCode);
    tarvo::cli::AddPortsCommand(app, exitCode);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        int code = app.exit(error);
        return code == 0 ? tarvo::cli::kExitOk : tarvo::cli::kExitUsage;
    }
    return exitCode;
}
