// tarvo-cli unpack: unscramble an update package into a folder.
#include <cstdio>

#include "cli/cli_output.h"
#include "cli/commands.h"
#include "package/package_format.h"
#include "package/unpacker.h"

namespace tarvo::cli {

namespace {

struct UnpackOptions {
    int model = kDefaultModelIndex;
    std::string package;
    std::string outputFolder;
};

}  // namespace

void AddUnpackCommand(CLI::App& app, CommandContext& context) {
    auto* command =
        app.add_subcommand("unpack", "Unscramble an update package's images into a folder");
    // Parsing fills these options and runs the callback after this function has returned, so the
    // callback holds a share of them. The context is held by reference and must outlive the app.
    auto options = std::make_shared<UnpackOptions>();
    // Both ends of the range are allowed, hence the - 1.
    command->add_option("--model", options->model, "Model index 0-10")
        ->check(CLI::Range(0, kModelCount - 1))
        ->capture_default_str();
    command->add_option("PACKAGE", options->package, "Update package (qmzt.dll)")->required();
    command->add_option("OUTDIR", options->outputFolder, "Folder to write the images into")
        ->required();
    command->callback([options, &context] {
        // Set before the key is loaded, so the note is in place for the whole of the work.
        context.interruptNote.Set("interrupted during the unpack: no image was written");
        const std::optional<Key> key = LoadModelKeyFor(options->model);
        if (!key) {
            context.exitCode = kExitFailure;
            return;
        }
        auto unpacked = UnpackPackage(options->package, *key, options->outputFolder);
        if (!unpacked) {
            // A folder that cannot take the images is not the package's fault.
            const Error& error = unpacked.error();
            // The hint about the tool or model is added only when writing was not the problem, so
            // a full disk does not send the user looking for another package.
            context.exitCode = ReportFailure(
                error.outputFailed
                    ? error.message
                    : error.message + " (the package does not match this tool or model)");
            return;
        }
        // Reached only after the whole unpack succeeded, so a failed one lists no paths on stdout.
        for (const std::string& path : *unpacked)
            std::printf("%s\n", path.c_str());
        context.exitCode = kExitOk;
    });
}

}  // namespace tarvo::cli
