#include "cli/codec_runner.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cli/cli_output.h"
#include "cli/commands.h"
#include "codec/voxa100.h"
#include "platform/dynamic_library.h"
#include "platform/file_identity.h"
#include "platform/file_io.h"
#include "platform/open_file_path.h"
#include "platform/pending_file_group.h"
#include "platform/regular_file.h"
#include "tools/voice/codec_input_links.h"

namespace tarvo::cli {

namespace {

// The report text of the current call; the library hands over ownership. A
// global because the library's report callback receives the text alone, with
// no pointer of the caller's to say where it belongs; one call runs at a time.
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

// Refuses what would destroy an input or lose an output before anything is
// written: an output that is an input or another output, or that is a folder.
Status CheckPairs(const std::vector<std::string>& files) {
    std::vector<std::string> inputs, outputs;
    for (std::size_t i = 0; i + 1 < files.size(); i += 2) {
        inputs.push_back(files[i]);
        outputs.push_back(files[i + 1]);
    }
    if (auto st = CheckOutputsStandApart(inputs, outputs); !st)
        return st;
    for (const std::string& output : outputs) {
        if (IsFolder(output))
            return Error{"the output " + output + " is a folder: name a file"};
    }
    return {};
}

}  // namespace

// Above the complexity ceiling: the whole command from its checks to the outputs put in place; each
// failure returns at once with its own text.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
int RunCodecPairs(CodecEntry entry, const std::string& option,
                  const std::vector<std::string>& files) {
    if (auto st = CheckPairs(files); !st)
        return ReportFailure(st.error());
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

    // Each output is coded into a temporary file beside it, and all outputs
    // are put in place together after the last pair, so a failure or an
    // interrupt leaves none. Every temporary file is made before the first
    // pair is coded: an output folder that cannot be written is found before
    // any work.
    PendingFileGroup outputs;
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i + 1 < files.size(); i += 2) {
        auto added = outputs.Add(files[i + 1]);
        if (!added)
            return ReportFailure(added.error());
        all.push_back(*added);
    }

    // The library codes a whole file per call, so progress counts files; it
    // shows only on a terminal and only for more than one file.
    const std::size_t pairs = files.size() / 2;
    const bool showProgress = pairs > 1 && ::isatty(STDERR_FILENO);
    // A wave named NAME.WAV is handed to the encoder so that it reads it as a
    // wave, as the voice tool does.
    CodecInputLinks links;
    for (std::size_t i = 0; i + 1 < files.size(); i += 2) {
        if (showProgress)
            std::fprintf(stderr, "[%zu/%zu] %s\n", i / 2 + 1, pairs, files[i].c_str());
        auto target = outputs.OpenForWriting(i / 2);
        if (!target)
            return ReportFailure(target.error());
        std::string program = name;
        std::string mode = option;
        std::string linked = files[i];
        if (entry == CodecEntry::kEncoder) {
            auto link = links.InputFor(files[i]);
            if (!link)
                return ReportFailure(link.error());
            linked = *link;
        }
        std::string input = AsLibraryPath(linked);
        // The library opens its output by name: it gets one that reaches the
        // open temporary file and can never make a new file.
        std::string output = PathOfOpenFile(target->get(), AsLibraryPath(outputs.TempPath(i / 2)));
        char* argv[] = {program.data(), mode.data(), input.data(), output.data(), nullptr};
        g_ReportText.clear();
        const int result = run(4, argv, 0, ReceiveReport, 0, nullptr);
        target->reset();
        if (entry == CodecEntry::kDecoder) {
            // End the library's "n-bit decoding..." line.
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        if (result != 0) {
            // The report names the paths the library was given; the user knows
            // the files by the names they gave.
            std::string text = WithPathAsKnown(TrimNewlines(g_ReportText), output, files[i + 1]);
            text = WithPathAsKnown(std::move(text), linked, files[i]);
            if (text.empty())
                text = std::string(name) + " failed on " + files[i];
            return ReportFailure(text + (pairs > 1 ? " (no output file was written)" : ""));
        }
    }
    if (auto st = outputs.Commit(all); !st)
        return ReportFailure(st.error());
    return kExitOk;
}

}  // namespace tarvo::cli
