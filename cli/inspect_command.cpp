// tarvo-cli inspect IMAGE: the header lines the update logs for an image.
#include <cstdio>

#include "cli/cli_output.h"
#include "cli/commands.h"
#include "formats/download_header.h"

namespace tarvo::cli {

void AddInspectCommand(CLI::App& app, CommandContext& context) {
    auto* command = app.add_subcommand("inspect", "Show the download header of an image");
    // Shared so that the string the option writes to still exists when the callback reads it
    // during parsing.
    auto image = std::make_shared<std::string>();
    command->add_option("IMAGE", *image, "Download image file")->required();
    command->callback([image, &context] {
        // Holds either the header or an error; the error must be handled first, since the lines
        // below dereference the header.
        auto header = ReadDownloadHeader(*image);
        if (!header) {
            context.exitCode = ReportFailure(header.error());
            return;
        }
        for (const std::string& line : DownloadHeaderLogLines(*header))
            std::printf("%s\n", line.c_str());
        context.exitCode = kExitOk;
    });
}

}  // namespace tarvo::cli
