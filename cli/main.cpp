// tarvo-cli: every job of the update tool from the command line.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/command_suggestion.h"
#include "cli/commands.h"
#include "platform/file_io.h"
#include "platform/interrupt_watch.h"
#include "platform/program_start.h"
#include "platform/version.h"

namespace {

bool TakesFiles(const CLI::App& command) {
    return !command.get_options([](const CLI::Option* o) { return o->get_positional(); }).empty();
}

// After a usage error: an argument that looks like an option but is none of
// the command's is most often a file name that begins with "-".
void ExplainUnknownOption(CLI::App& app) {
    for (const CLI::App* command : app.get_subcommands()) {
        if (!TakesFiles(*command))
            continue;
        for (const std::string& argument : command->remaining(true)) {
            if (argument.size() > 1 && argument[0] == '-') {
                std::fprintf(stderr,
                             "tarvo-cli: \"%s\" is not an option of %s; to name a file that "
                             "begins with \"-\", put \"--\" before it\n",
                             argument.c_str(), command->get_name().c_str());
                return;
            }
        }
    }
}

// The commands with their descriptions, one a line, for a call that names
// none or one that does not exist.
std::string CommandList(const CLI::App& app) {
    std::size_t width = 0;
    for (const CLI::App* command : app.get_subcommands({}))
        width = std::max(width, command->get_name().size());
    std::string list = "Commands:\n";
    for (const CLI::App* command : app.get_subcommands({})) {
        const std::string& name = command->get_name();
        list += "  " + name + std::string(width + 2 - name.size(), ' ') +
                tarvo::cli::CommandSummary(command->get_description()) + "\n";
    }
    return list +
           "Run \"tarvo-cli COMMAND --help\" for a command's options, \"tarvo-cli "
           "--help-all\" for every command's.\n";
}

// A call without a command, or whose first word is no command: says so, with
// the commands the user likely meant and the list of all. Returns false when
// the command line names a command (or begins with an option) and parsing
// goes on.
bool ExplainMissingCommand(const CLI::App& app, const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) {
        std::fprintf(stderr, "tarvo-cli: give a command\n%s", CommandList(app).c_str());
        return true;
    }
    const std::string& typed = arguments[1];
    if (typed.empty() || typed[0] == '-')
        return false;
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands({}))
        names.push_back(command->get_name());
    if (std::find(names.begin(), names.end(), typed) != names.end())
        return false;
    std::string text = "tarvo-cli: \"" + typed + "\" is not a command";
    const std::vector<std::string> near = tarvo::cli::NearCommands(typed, names);
    for (std::size_t i = 0; i < near.size(); ++i)
        text += (i == 0 ? "; did you mean " : i + 1 == near.size() ? " or " : ", ") + near[i];
    text += near.empty() ? "\n" : "?\n";
    std::fprintf(stderr, "%s%s", text.c_str(), CommandList(app).c_str());
    return true;
}

int RunCli(int argc, char** argv) {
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
    app.set_version_flag("--version", "tarvo-cli " + std::string(tarvo::ProgramVersion()),
                         "Show the version and exit");
    tarvo::cli::AddInspectCommand(app, context);
    tarvo::cli::AddPackCommand(app, context);
    tarvo::cli::AddUnpackCommand(app, context);
    tarvo::cli::AddUpdateCommand(app, context);
    tarvo::cli::AddHeaderGenCommand(app, context);
    tarvo::cli::AddVoiceCommand(app, context);
    tarvo::cli::AddImageCommand(app, context);
    tarvo::cli::AddEncodeCommand(app, context);
    tarvo::cli::AddDecodeCommand(app, context);
    tarvo::cli::AddPortsCommand(app, context);
    tarvo::cli::AddDevicesCommand(app, context);
    // Set after the commands, which would otherwise take it over.
    app.footer(
        "Options may stand before or after the file names and take one value each (a comma list "
        "where the help says so). After \"--\" every argument is a file name, for names that "
        "begin with \"-\": tarvo-cli inspect -- -old.hdr");
    for (CLI::App* command : app.get_subcommands({})) {
        if (TakesFiles(*command))
            command->footer(command->get_footer() + (command->get_footer().empty() ? "" : "\n") +
                            "After \"--\" every argument is a file name, for names that begin "
                            "with \"-\".");
    }
    // UTF-8 arguments on every system (file names in any script).
    const std::vector<std::string> arguments = tarvo::ProgramArguments(argc, argv);
    std::vector<const char*> argumentPointers;
    for (const std::string& argument : arguments)
        argumentPointers.push_back(argument.c_str());
    if (ExplainMissingCommand(app, arguments))
        return tarvo::cli::kExitUsage;
    try {
        app.parse(static_cast<int>(argumentPointers.size()), argumentPointers.data());
    } catch (const CLI::ParseError& error) {
        if (app.exit(error) == 0)
            return tarvo::cli::kExitOk;
        ExplainUnknownOption(app);
        return tarvo::cli::kExitUsage;
    }
    return context.exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    tarvo::PrepareConsoleOutput();  // the Chinese texts show in a Windows console
    // An exception that escapes a command (an allocation that fails) ends it
    // with its reason; unwinding first removes what the command had made.
    try {
        return RunCli(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarvo-cli: %s\n", error.what());
        return tarvo::cli::kExitFailure;
    }
}
