// tarvo-cli encode [-4|-3|-2] IN OUT [IN OUT ...]: waves or headerless samples
// to code streams through the codec library; the files chain the codec state.
// A wave named NAME.WAV is read as a wave, as in the voice tool.
#include "cli/codec_runner.h"
#include "cli/commands.h"

namespace tarvo::cli {

namespace {

struct EncodeOptions {
    bool fourBit = false;
    bool threeBit = false;
    bool linear = false;
    std::vector<std::string> files;
};

}  // namespace

void AddEncodeCommand(CLI::App& app, CommandContext& context) {
    auto* command = app.add_subcommand(
        "encode",
        "Encode waves (a path ending in \"wav\", or in \".wav\" in any case) or headerless "
        "16-bit samples");
    auto options = std::make_shared<EncodeOptions>();
    auto* four = command->add_flag("-4", options->fourBit, "4-bit ADPCM codes (the default)");
    auto* three = command->add_flag("-3", options->threeBit, "3-bit ADPCM codes");
    auto* linear =
        command->add_flag("-2", options->linear, "12-bit linear samples, no compression");
    four->excludes(three)->excludes(linear);
    three->excludes(linear);
    command->add_option("FILES", options->files, "Pairs of input and output files")
        ->required()
        ->expected(2, -1);
    command->callback([options, &context] {
        context.interruptNote.Set("interrupted while encoding: no output file was left");
        if (options->files.size() % 2 != 0)
            throw CLI::ValidationError("FILES", "give the files in pairs: IN OUT [IN OUT ...]");
        const char* option = options->threeBit ? "-3" : options->linear ? "-2" : "-4";
        context.exitCode = RunCodecPairs(CodecEntry::kEncoder, option, options->files);
    });
}

}  // namespace tarvo::cli
