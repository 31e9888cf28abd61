/*
 * Unpacks an update package into a temporary folder and reads the header of each selected image
 * there, reporting it both as text lines and as an event. CheckPackage creates the folder and
 * removes it after use, while CheckImage only reads from it. A damaged image does not end the
 * loop, so one run reports on every selected image.
 */
#include "cli/update_check.h"

#include <string>

#include "cli/commands.h"
#include "cli/update_exit_codes.h"
#include "formats/download_header.h"
#include "package/unpacker.h"
#include "update/update_texts.h"

namespace tarvo::cli {

namespace {

// Shows one stage's image; false when its header cannot be read.
bool CheckImage(const StageTexts& texts, const std::string& folder, Printer& printer) {
    auto header = ReadDownloadHeader(folder + "/" + texts.fileName);
    if (!header) {
        printer.Error(std::string(texts.name) + ": " + header.error().message);
        printer.Event({{"event", "check"},
                       {"stage", texts.name},
                       {"ok", false},
                       {"error", header.error().message}});
        return false;
    }
    const char* link = header->IsUsb() ? "USB" : "UART (serial)";
    printer.Line(std::string(texts.name) + " (" + texts.fileName + ") would go over " + link + ":");
    for (const std::string& line : DownloadHeaderLogLines(*header))
        printer.Line("  " + line);
    printer.Event({{"event", "check"},
                   {"stage", texts.name},
                   {"ok", true},
                   {"port", header->IsUsb() ? "usb" : "uart"},
                   {"flash_memory", header->flash_memory},
                   {"start_address", header->start_address},
                   {"file_size", header->file_size},
                   {"packet_count", header->packet_count}});
    return true;
}

}  // namespace

int CheckPackage(const UpdateOptions& options, const Key& modelKey, Printer& printer) {
    auto folder = MakeTempFolder();
    if (!folder) {
        printer.Error(CannotWriteText(folder.error().message));
        return kExitFailure;
    }
    auto unpacked = UnpackPackage(options.package, modelKey, *folder);
    if (!unpacked) {
        // A failed unpack yields no list of paths, so the list is empty and only the folder is
        // named.
        RemoveUnpackedFiles({}, *folder);
        const Error& error = unpacked.error();
        // A write error says nothing about the package and gives 1; every other unpack error
        // counts as a mismatch and gives 4.
        if (error.outputFailed) {
            printer.Error(CannotWriteText(error.message));
            return kExitFailure;
        }
        printer.Error(std::string(kPackageMismatchText) + "\n" + error.message);
        return kExitPackageMismatch;
    }
    // Indexed by the number of the UpdateStage, so this order must match the enum's values.
    const bool selected[3] = {options.voice, options.map, options.software};
    int exitCode = kExitOk;
    for (UpdateStage stage : kUpdateStages) {
        // The selection is tested first, so an image nobody asked for is never opened. Nothing
        // sets the code back: with a damaged voice image and a good map image, both are shown and
        // the result stays 4.
        if (selected[static_cast<int>(stage)] && !CheckImage(TextsOf(stage), *folder, printer))
            exitCode = kExitPackageMismatch;
    }
    // Must follow the loop, which still reads the images from the folder.
    RemoveUnpackedFiles(*unpacked, *folder);
    return exitCode;
}

}  // namespace tarvo::cli
