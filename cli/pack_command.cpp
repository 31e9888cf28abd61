// tarvo-cli pack: make an update package for one model.
#include "cli/cli_output.h"
#include "cli/commands.h"
#include "package/packer.h"

namespace tarvo::cli {

namespace {

// The three images have names of their own, so each positional argument binds to one field in the
// order VOICE, MAP, SOFTWARE.
struct PackOptions {
    int model = kDefaultModelIndex;
    std::string output;
    std::string voice, map, software;
};

}  // namespace

void AddPackCommand(CLI::App& app, CommandContext& context) {
    auto* command = app.add_subcommand(
        "pack", "Make an update package of the voice, map and software images for one model");
    auto options = std::make_shared<PackOptions>();
    // Range includes both ends, so the highest index is kModelCount - 1. The help text spells out
    // 0-10 and has to be changed along with that constant.
    command->add_option("--model", options->model, "Model index 0-10")
        ->check(CLI::Range(0, kModelCount - 1))
        ->capture_default_str();
    command->add_option("-o,--output", options->output, "Package file to write")->required();
    command->add_option("VOICE", options->voice, "Voice data image")->required();
    command->add_option("MAP", options->map, "Map database image")->required();
    command->add_option("SOFTWARE", options->software, "Device software image")->required();
    command->callback([options, &context] {
        context.interruptNote.Set("interrupted while packing: no package was written");
        // Without a key nothing is packed: the command ends with a failure code before the output
        // path is used.
        const std::optional<Key> key = LoadModelKeyFor(options->model);
        if (!key) {
            context.exitCode = kExitFailure;
            return;
        }
        // Pairs each file with its entry name by position: 0 voice, 1 map, 2 software. Reordering
        // one side alone would store an image under another's name.
        std::array<PackInput, kPackageEntryCount> inputs = {{
            {kPackageImageNames[0], options->voice},
            {kPackageImageNames[1], options->map},
            {kPackageImageNames[2], options->software},
        }};
        if (auto st = PackPackage(options->output, *key, inputs); !st) {
            context.exitCode = ReportFailure(st.error());
            return;
        }
        context.exitCode = kExitOk;
    });
}

}  // namespace tarvo::cli
