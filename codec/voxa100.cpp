// The library's two exports. All state lives here, for as long as the
// library is loaded; nothing else is visible outside it.
#include "codec/voxa100.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "codec/voxa_codec.h"

namespace {

tarvo::voxa::LibraryState g_State;

// Report texts travel in blocks of this size, cut to fit.
constexpr std::size_t kReportBlockSize = 512;

// Hands a copy of text to the caller's callback, which owns it from then on.
void Report(VoxaReportFn report, const std::string& text) {
    if (!report)
        return;
    char* block = static_cast<char*>(std::malloc(kReportBlockSize));
    if (!block)
        return;
    std::size_t length = std::min(text.size(), kReportBlockSize - 1);
    // Never cut a multi-byte character in half.
    if (length < text.size())
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    std::memcpy(block, text.data(), length);
    block[length] = '\0';
    report(block);
}

using Run = int (*)(tarvo::voxa::LibraryState&, int, char**, std::string&);

int Call(Run run, int argc, char** argv, VoxaReportFn report) {
    std::string failure;
    int result = -1;
    try {
        result = run(g_State, argc, argv, failure);
    } catch (const std::exception&) {
        failure = "Not enough memory to run the codec.\n";
    }
    if (result != 0)
        Report(report, failure);
    return result;
}

}  // namespace

extern "C" {

VOXA_EXPORT int Encoder(int argc, char** argv, int, VoxaReportFn report, int, void*) {
    return Call(tarvo::voxa::RunEncoder, argc, argv, report);
}

VOXA_EXPORT int Decoder(int argc, char** argv, int, VoxaReportFn report, int, void*) {
    return Call(tarvo::voxa::RunDecoder, argc, argv, report);
}

}  // extern "C"
