#include "tools/voice/voxa_encoder.h"

#include <cstdlib>
#include <vector>

namespace tarvo {

namespace {

// The codec reports synchronously on the calling thread; the report lands in
// the text of the call running on that thread.
thread_local std::string* t_report = nullptr;

void TakeReport(char* text) {
    if (text == nullptr)
        return;
    if (t_report != nullptr)
        *t_report += text;
    std::free(text);
}

}  // namespace

Expected<VoxaEncoder> VoxaEncoder::Load(const std::string& library) {
    auto loaded = DynamicLibrary::Load(library);
    if (!loaded)
        return loaded.error();
    auto encoder = loaded->Find<EncoderFn>("Encoder");
    if (encoder == nullptr)
        return Error{library + " has no Encoder entry point"};
    return VoxaEncoder(std::move(*loaded), encoder);
}

std::optional<EncoderFailure> VoxaEncoder::Encode(const std::string& option,
                                                  const std::string& inputPath,
                                                  const std::string& outputPath) const {
    // argv holds writable copies: the entry point takes char**.
    std::vector<std::string> texts = {"Encode", option, inputPath, outputPath};
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    std::string report;
    t_report = &report;
    int scratch = 0;
    int result = encoder_(4, argv.data(), scratch, &TakeReport, 0, nullptr);
    t_report = nullptr;
    if (result == 0)
        return std::nullopt;
    return EncoderFailure{result, report};
}

}  // namespace tarvo
