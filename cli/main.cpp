// tarvo-cli: every job of the update tool from the command line.
#include "cli/commands.h"
#include "platform/file_io.h"
#include "platform/interrupt_watch.h"

int main(int argc, char** argv) {
    tarvo::IgnoreFileSizeLimitSignal();  // a full disk is reported, not fatal
    // Never destroyed: a signal may still arrive while the program returns
    // from main, and the watcher then reads the context's note.
    auto& context = *new tarvo::cli::CommandContext;
    // SIGINT, SIGTERM and SIGHUP end the command: one line says what was
    // interrupted, and nothing half-made or decrypted is left behind.
    tarvo::StartInterruptWatch([&context](int signal) {
        tarvo::EndForInterrupt("tarvo-cli", context.interruptNote.Text(), signal);
    });
    CLI::App app{"Tarvo: update a GPS speed-camera warning device and make its images"};
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Show help for every subcommand");
    tarvo::cli::AddInspectCommand(app, context);
    tarvo::cli::AddPackCommand(app, context);
    tarvo::cli::AddUnpackCommand(app, context);
    tarvo::cli::AddUpdateCommand(app, context);
    tarvo::cli::AddHeaderGenCommand(app, context);
    tarvo::cli::AddVoiceCommand(app, context);
#ifdef TARVO_HAVE_IMAGE_COMMAND
    tarvo::cli::AddImageCommand(app, context);
#endif
    tarvo::cli::AddEncodeCommand(app, context);
    tarvo::cli::AddDecodeCommand(app, context);
    tarvo::cli::AddPortsCommand(app, context);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        int code = app.exit(error);
        return code == 0 ? tarvo::cli::kExitOk : tarvo::cli::kExitUsage;
    }
    return context.exitCode;
}
