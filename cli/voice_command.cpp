// tarvo-cli voice: make the voice data image and its table source from wave
// files, with the same run as the voice data dialog.
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>

#include "cli/cli_output.h"
#include "cli/commands.h"
#include "cli/terminal_progress.h"
#include "tools/voice/voice_data_run.h"
#include "tools/voice/wave_reader.h"

namespace tarvo::cli {

namespace {

// path made absolute, UTF-8 in and out on every system (the standard
// library's narrow paths are in the ANSI code page on Windows).
std::string AbsolutePath(const std::string& path) {
    const std::u8string absolute =
        std::filesystem::absolute(std::filesystem::path(std::u8string(path.begin(), path.end())))
            .lexically_normal()
            .u8string();
    return std::string(absolute.begin(), absolute.end());
}

struct VoiceOptions {
    std::string address = "0";
    std::string flash = "serial";
    std::string port = "usb";
    bool saveFreqNBit = false;
    std::vector<std::string> bitsArguments;  // as given: "4", "3" or a list "4,3,4"
    std::vector<std::string> bits;           // one value for every file, or one per file
    bool keepTemp = false;
    std::string output = kDefaultVoiceOutputName;
    std::vector<std::string> waves;
};

// The values of one --bits argument: "4", "3" or a comma list of them.
std::optional<std::vector<std::string>> SplitBitsList(std::string_view text) {
    std::vector<std::string> values;
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::string_view value = text.substr(0, comma);
        if (value != "4" && value != "3")
            return std::nullopt;
        values.emplace_back(value);
        if (comma == std::string_view::npos)
            return values;
        text.remove_prefix(comma + 1);
    }
}

class ProgressObserver : public VoiceRunObserver {
  public:
    void OnVoiceRunProgress(int percent) override { bar_.Update(percent); }

  private:
    TerminalProgress bar_{"voice data"};
};

int RunVoice(const VoiceOptions& options) {
    auto address = ParseStartAddress(options.address);
    if (!address)
        return ReportFailure(address.error());

    VoiceRunSettings settings;
    for (std::size_t k = 0; k < options.waves.size(); ++k) {
        WaveRow row = ReadWaveRow(options.waves[k]);
        if (row.outcome != WaveRow::Outcome::kAdded)
            return ReportFailure(row.message);
        settings.WavePaths.push_back(options.waves[k]);
        settings.FreqTexts.push_back(std::to_string(row.info.m_nFreq));
        settings.NBitTexts.push_back(options.bits.size() == 1 ? options.bits[0] : options.bits[k]);
    }
    settings.SaveFreqNBit = options.saveFreqNBit;
    settings.TempFileClean = !options.keepTemp;
    settings.NandFlash = options.flash == "nand";
    settings.UartPort = options.port == "uart";
    // A bare name goes beside the last wave file as in the dialog; a name with
    // a folder means what it says on the command line.
    settings.OutputFileName = options.output.find('/') == std::string::npos
                                  ? options.output
                                  : AbsolutePath(options.output);

    Expected<VoiceRunResult> result = Error{};
    {
        ProgressObserver observer;
        result = GenerateVoiceData(settings, *address, observer);
    }
    if (!result)
        return ReportFailure(result.error());
    std::cout << VoiceRunFinishText(result->fileCount, options.output) << "\n"
              << "data file: " << result->dataPath << "\n"
              << "source file: " << result->sourcePath << "\n";
    return kExitOk;
}

}  // namespace

void AddVoiceCommand(CLI::App& app, CommandContext& context) {
    auto* command = app.add_subcommand(
        "voice", "Encode mono wave files into a voice data image and its table source");
    auto options = std::make_shared<VoiceOptions>();
    command->add_option("--address", options->address, "Start address in hexadecimal")
        ->capture_default_str();
    command->add_option("--flash", options->flash, "Flash memory of the device")
        ->check(CLI::IsMember({"serial", "nand"}))
        ->capture_default_str();
    command->add_option("--port", options->port, "Link the image is made for")
        ->check(CLI::IsMember({"usb", "uart"}))
        ->capture_default_str();
    command->add_flag("--save-freq-nbit", options->saveFreqNBit,
                      "Put each file's sample rate and bits into the address table");
    // Exactly one argument per --bits, so the wave names after it stay wave
    // names; the values of a comma list and of repeated --bits add up.
    command
        ->add_option("--bits", options->bitsArguments,
                     "Bits per code: one value for every file, or one per file as a comma list "
                     "(4,3,4) or a repeated --bits")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(CLI::Validator(
            [](std::string& text) {
                return SplitBitsList(text)
                           ? std::string()
                           : "\"" + text + "\" is not 4, 3 or a comma list of them (4,3,4)";
            },
            ""))
        ->type_name("4|3[,...]")
        ->default_str("4");
    command->add_flag("--keep-temp", options->keepTemp,
                      "Keep the encoded .enc files beside the wave files");
    command
        ->add_option("-o,--output", options->output,
                     "Data file name, written beside the last wave file (the source file gets "
                     "the extension .h)")
        ->capture_default_str();
    command->add_option("WAV", options->waves, "Mono wave files, in table order")->required();
    command->callback([options, &context] {
        context.interruptNote.Set("interrupted while making the voice data: no file was written");
        options->bits.clear();
        for (const std::string& argument : options->bitsArguments) {
            for (std::string& value : SplitBitsList(argument).value_or(std::vector<std::string>{}))
                options->bits.push_back(std::move(value));
        }
        if (options->bits.empty())
            options->bits = {"4"};
        if (options->bits.size() != 1 && options->bits.size() != options->waves.size())
            throw CLI::ValidationError("--bits",
                                       "give one value for every file or one per file (" +
                                           std::to_string(options->waves.size()) + " files, " +
                                           std::to_string(options->bits.size()) + " values)");
        context.exitCode = RunVoice(*options);
    });
}

}  // namespace tarvo::cli
