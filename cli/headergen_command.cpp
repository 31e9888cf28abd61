// tarvo-cli headergen: make a download image from a firmware file, with the
// header tool's options and report.
#include <cstdio>
#include <map>

#include "cli/cli_output.h"
#include "cli/commands.h"
#include "tools/headergen/header_gen.h"

namespace tarvo::cli {

namespace {

// Filled while the command line is parsed, read when the callback runs. The defaults for port and
// flash are also what the help shows; an empty address means none was given.
struct HeaderGenArgs {
    std::map<HeaderGenOption, bool> chosen;
    std::string input;
    std::string address;
    std::string port = "usb";
    std::string flash = "serial";
};

// The report with native line ends.
void PrintReportLine(std::string line) {
    // Takes out the carriage return alone: "ok\r\n" has size 4, so index 2 goes and "ok\n" stays.
    // Lines with another ending pass unchanged.
    if (line.ends_with("\r\n"))
        line.erase(line.size() - 2, 1);
    std::fputs(line.c_str(), stdout);
}

// Turns the parsed texts into a request, runs the conversion with PrintReportLine as its report
// sink, and maps the outcome to an exit code.
int RunHeaderGen(const HeaderGenArgs& args, HeaderGenOption option) {
    HeaderGenRequest request;
    request.inputPath = args.input;
    request.option = option;
    // The dialog's address for the option unless one is given.
    const bool offsetOption = option == HeaderGenOption::kConvertWithOffset ||
                              option == HeaderGenOption::kNoConvertWithOffset;
    // A given address wins for each option; only an empty one falls back to 0x1000 or 0x0.
    request.addressText = !args.address.empty() ? args.address : offsetOption ? "0x1000" : "0x0";
    // One comparison is enough here and for the flash, since the IsMember checks let just two
    // values through.
    request.port = args.port == "uart" ? kPortUart : kPortUsb;
    request.flash = args.flash == "nand" ? FlashChoice::kNand : FlashChoice::kSerial;

    const HeaderGenResult result = ConvertFirmware(request, PrintReportLine);
    // Pushes the report out of the stdio buffer before a failure is reported.
    std::fflush(stdout);
    switch (result.outcome) {
        case HeaderGenOutcome::kDone:
            return kExitOk;
        case HeaderGenOutcome::kStopped:
        case HeaderGenOutcome::kFileError:
            return ReportFailure(result.detail.empty()
                                     ? result.message
                                     : result.message + " (" + result.detail + ")");
    }
    // Reached only with an outcome that no case names. With no default label, a compiler can warn
    // when an enumerator is added but not handled.
    return kExitFailure;
}

}  // namespace

void AddHeaderGenCommand(CLI::App& app, CommandContext& context) {
    auto* command = app.add_subcommand(
        "headergen", "Make a download image from an Intel HEX or binary firmware file");
    // The callback runs during parsing, after this function has returned, so its copy of the
    // shared pointer keeps the bound fields alive.
    auto args = std::make_shared<HeaderGenArgs>();
    const std::pair<HeaderGenOption, const char*> flags[] = {
        {HeaderGenOption::kConvertWithOffset,
         "Intel HEX input; the image holds the binary from the address on [code area]"},
        {HeaderGenOption::kConvertWithoutOffset,
         "Intel HEX input; the image holds the whole binary [code area]"},
        {HeaderGenOption::kNoConvert, "Binary input, whole file [code area]"},
        {HeaderGenOption::kExternalFlash, "Binary input, whole file [external flash, see --flash]"},
        {HeaderGenOption::kNoConvertWithOffset,
         "Binary input; the image holds the file from the address on [code area]"},
    };
    auto* group = command->add_option_group("option", "Conversion option (exactly one)");
    // Indexing creates the entry as false and binds the flag to it. A std::map never moves its
    // entries on insertion, so the earlier flags' references stay valid; a container that
    // relocates its elements would break them.
    for (const auto& [option, help] : flags)
        group->add_flag(OptionText(option), args->chosen[option], help);
    // Exactly one flag must be given, which the callback relies on when it runs the first chosen
    // entry it finds.
    group->require_option(1);
    command->add_option("INPUT", args->input, "Firmware file (.hex for -C and -I)")->required();
    command->add_option("--address", args->address,
                        "Target or offset address, \"0x\" and hexadecimal digits "
                        "(default 0x1000 for -C and -M, else 0x0)");
    command->add_option("--port", args->port, "Link the image is made for")
        ->check(CLI::IsMember({"usb", "uart"}))
        ->capture_default_str();
    command->add_option("--flash", args->flash, "External flash for -S")
        ->check(CLI::IsMember({"serial", "nand"}))
        ->capture_default_str();
    command->footer(
        "Writes INPUT with its last three characters replaced by \"hdr\" (and, for -C and -I, "
        "the converted binary with \"bin\") beside the input.\n");
    command->callback([args, &context] {
        context.interruptNote.Set("interrupted during the conversion: no file was written");
        // The map holds an entry for each flag, given or not, so the value has to be tested and
        // not just the key.
        for (const auto& [option, chosen] : args->chosen) {
            if (chosen) {
                context.exitCode = RunHeaderGen(*args, option);
                return;
            }
        }
    });
}

}  // namespace tarvo::cli
