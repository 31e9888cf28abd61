// tarvo-cli decode [-4|-3] IN OUT [IN OUT ...]: code streams back to headerless
// 16-bit samples through the codec library; the files chain the codec state.
#include "cli/codec_runner.h"
#include "cli/commands.h"

namespace tarvo::cli {

namespace {

struct DecodeOptions {
    bool fourBit = false;
    bool threeBit = false;
    std::vector<std::string> files;
};

}  // namespace

void AddDecodeCommand(CLI::App& app, CommandContext& context) {
    auto* command =
        app.add_subcommand("decode", "Decode code streams to headerless 16-bit samples");
    auto options = std::make_shared<DecodeOptions>();
    auto* four = command->add_flag("-4", options->fourBit, "4-bit ADPCM codes (the default)");
    auto* three = command->add_flag("-3", options->threeBit, "3-bit ADPCM codes");
    four->excludes(three);
    command->add_option("FILES", options->files, "Pairs of input and output files")
        ->required()
        ->expected(2, -1);
    command->callback([options, &context] {
        context.interruptNote.Set("interrupted while decoding: no output file was left");
        if (options->files.size() % 2 != 0)
            throw CLI::ValidationError("FILES", "give the files in pairs: IN OUT [IN OUT ...]");
        context.exitCode =
            RunCodecPairs(CodecEntry::kDecoder, options->threeBit ? "-3" : "-4", options->files);
    });
}

}  // namespace tarvo::cli
