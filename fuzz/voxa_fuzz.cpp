// libFuzzer target: arbitrary bytes as a wave file, as headerless samples and
// as a code stream through Encoder and Decoder on a fresh state. Nothing may
// be read or written outside a buffer, and every call must return.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "codec/voxa_codec.h"
#include "fuzz/fuzz_scratch.h"

namespace {

const std::string& Folder() {
    return tarvo::fuzz::Scratch();
}

void Run(bool decoder, const char* option, const std::string& in, const std::string& out) {
    tarvo::voxa::LibraryState state;
    std::string args[] = {"Voxa100", option, in, out};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
    std::string failure;
    if (decoder)
        tarvo::voxa::RunDecoder(state, 4, argv, failure);
    else
        tarvo::voxa::RunEncoder(state, 4, argv, failure);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static const char* const kOptions[] = {"-4", "-3", "-2"};
    const char* option = kOptions[data[0] % 3];
    const std::string wave = Folder() + "/in.wav";
    const std::string raw = Folder() + "/in.raw";
    const std::string out = Folder() + "/out";
    for (const std::string& path : {wave, raw}) {
        if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
            std::fwrite(data + 1, 1, size - 1, file);
            std::fclose(file);
        }
    }
    Run(false, option, wave, out);
    Run(false, option, raw, out);
    Run(true, option, raw, out);
    return 0;
}
