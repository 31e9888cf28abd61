// The codec library's Encoder, loaded by file name for one voice data run.
// The codec keeps its state for as long as it is loaded, so the files encoded
// through one VoxaEncoder form one continuous chain.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/dynamic_library.h"
#include "platform/expected.h"

namespace tarvo {

// Encoder(argc, argv, reserved, report, reserved, reserved): 0 or -1. On a
// failure it hands report a malloc()ed text, which the receiver frees.
using VoxaReportFn = void (*)(char* text);
using EncoderFn = int (*)(int, char**, int, VoxaReportFn, int, void*);

// What a failed call returned and the text the codec reported with it.
struct EncoderFailure {
    int result = 0;
    std::string report;
};

class VoxaEncoder {
  public:
    // Loads the library (a bare file name is looked up beside the program,
    // then on the search path) and finds Encoder.
    static Expected<VoxaEncoder> Load(const std::string& library);

    // Encodes inputPath into outputPath with "-4" or "-3" (option); nothing
    // on success. Calls are made one at a time: the library is not reentrant.
    std::optional<EncoderFailure> Encode(const std::string& option, const std::string& inputPath,
                                         const std::string& outputPath) const;

  private:
    VoxaEncoder(DynamicLibrary library, EncoderFn encoder)
        : library_(std::move(library)), encoder_(encoder) {}
    DynamicLibrary library_;
    EncoderFn encoder_ = nullptr;
};

}  // namespace tarvo
