#include "cli/codec_runner.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "cli/cli_output.h"
#include "cli/commands.h"
#include "codec/voxa100.h"
#include "platform/dynamic_library.h"
#include "platform/regular_file.h"

namespace tarvo::cli {

namespace {

// The report text of the current call; the library hands over ownership.
std::string g_ReportText;

void ReceiveReport(char* text) {
    if (text) {
        g_ReportText += text;
        std::free(text);
    }
}

// The library reads its options from the front of the argument vector, so
// a path that begins with "-" is passed as "./-…".
std::string AsLibraryPath(const std::string& path) {
    return !path.empty() && path[0] == '-' ? "./" + path : path;
}

std::string TrimNewlines(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

}  // namespace

int RunCodecPairs(CodecEntry entry, const std::string& option,
                  const std::vector<std::string>& files) {
    auto library = DynamicLibrary::Load(kCodecLibraryName);
    if (!library)
        return ReportFailure(library.error().message +
                             " (it belongs beside tarvo-cli; rebuild or reinstall)");
    // Every input is looked at before the first call, so a pipe or device
    // among them is refused before any output is written (the library
    // refuses it too).
    for (std::size_t i = 0; i + 1 < files.size(); i += 2) {
        if (auto regular = RefuseNonRegularPath(files[i]); !regular)
            return ReportFailure(regular.error());
    }
    const char* name = entry == CodecEntry::kEncoder ? "Encoder" : "Decoder";
    auto run = library->Find<VoxaEncoderFn>(name);
    if (!run)
        return ReportFailure(std::string(kCodecLibraryName) + " has no " + name +
                             " entry point (the library does not belong to this tool)");

    // The library codes a whole file per call, so progress counts files; it
    // shows only on a terminal and only for more than one file.
    const std::size_t pairs = files.size() / 2;
    const bool showProgress = pairs > 1 && ::isatty(STDERR_FILENO);
    for (std::size_t i = 0; i + 1 < files.size(); i += 2) {
        if (showProgress)
            std::fprintf(stderr, "[%zu/%zu] %s\n", i / 2 + 1, pairs, files[i].c_str());
        std::string program = name;
        std::string mode = option;
        std::string input = AsLibraryPath(files[i]);
        std::string output = AsLibraryPath(files[i + 1]);
        char* argv[] = {program.data(), mode.data(), input.data(), output.data(), nullptr};
        g_ReportText.clear();
        const int result = run(4, argv, 0, ReceiveReport, 0, nullptr);
        if (entry == CodecEntry::kDecoder) {
            // End the library's "n-bit decoding..." line.
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        if (result != 0) {
            std::string text = TrimNewlines(g_ReportText);
            if (text.empty())
                text = std::string(name) + " failed on " + files[i];
            return ReportFailure(text);
        }
    }
    return kExitOk;
}

}  // namespace tarvo::cli
