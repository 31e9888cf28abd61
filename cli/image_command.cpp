// tarvo-cli image: convert bitmaps into an image data file and its table source.
#include <cstdio>

#include "cli/cli_output.h"
#include "cli/commands.h"
#include "cli/terminal_progress.h"
#include "tools/image/bitmap_decoder.h"
#include "tools/image/image_convert_run.h"

namespace tarvo::cli {

namespace {

// The command's parsed values, with defaults that capture_default_str puts in the help. Address,
// flash and port stay text here; the callback turns the last two into booleans.
struct ImageOptions {
    std::string address = "0";
    std::string flash = "serial";
    std::string port = "usb";
    bool keepTemp = false;
    std::string output = "Image.hdr";
    std::vector<std::string> bitmaps;
};

}  // namespace

void AddImageCommand(CLI::App& app, CommandContext& context) {
    auto* command = app.add_subcommand(
        "image",
        "Convert bitmaps (at most 255 x 255 pixels) into run-length-coded RGB565 images and "
        "pack them behind an address table into an image data file; the table is also "
        "written as C source (the output name with its extension replaced by \"h\")");
    // Shared with the callback, which runs after this function has returned.
    auto options = std::make_shared<ImageOptions>();
    command->add_option("--address", options->address, "Flash start address, hexadecimal")
        ->capture_default_str();
    command->add_option("--flash", options->flash, "Flash memory the images go to")
        ->check(CLI::IsMember({"serial", "nand"}))
        ->capture_default_str();
    command->add_option("--port", options->port, "Link the image data file is made for")
        ->check(CLI::IsMember({"usb", "uart"}))
        ->capture_default_str();
    command->add_flag("--keep-temp", options->keepTemp,
                      "Keep the converted image files (BMP name ending in \"bin\") beside the "
                      "bitmaps");
    command->add_option("-o,--output", options->output, "Image data file to write")
        ->capture_default_str();
    // The order on the command line is kept in the vector and handed on as it is.
    command->add_option("BMP", options->bitmaps, "Bitmaps in storage order")->required();
    command->callback([options, &context] {
        context.interruptNote.Set("interrupted while converting the images: no file was written");
        ImageConvertSettings settings;
        settings.bitmapPaths = options->bitmaps;
        settings.addressText = options->address;
        settings.displaySpeedText = "0";  // no preview here
        // The sense is reversed: the flag asks to keep the files, the setting to remove them, so
        // without --keep-temp this is true.
        settings.tempFileClean = !options->keepTemp;
        settings.outputFileName = options->output;
        // The IsMember checks leave two values each, so false means serial here and usb below.
        settings.nand = options->flash == "nand";
        settings.uart = options->port == "uart";

        TerminalProgress progress("Converting images");
        ImageConvertHooks hooks;
        // The hook holds a reference to the local progress object, so it must not be called once
        // this callback has returned.
        hooks.setProgress = [&progress](int position) { progress.Update(position); };
        hooks.warn = [](const std::string& text) {
            std::fprintf(stderr, "tarvo-cli: warning: %s\n", text.c_str());
        };
        auto result = ImageConvertThread(settings, DecodeBitmapFile, hooks);
        // Ends the progress display on both paths before the error or the result text is printed.
        progress.Finish();
        if (!result) {
            context.exitCode = ReportFailure(result.error());
            return;
        }
        // On success the result carries a text, which goes to standard output, while warnings go
        // to standard error.
        std::printf("%s\n", result->c_str());
        context.exitCode = kExitOk;
    });
}

}  // namespace tarvo::cli
