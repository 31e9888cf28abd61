// The work behind the library's Encoder and Decoder entry points, on a state
// the caller owns. The library keeps one such state for as long as it is
// loaded; tests make a fresh one per case.
#pragma once

#include <string>

#include "codec/adpcm_core.h"
#include "codec/bit_stream.h"

namespace tarvo::voxa {

// Everything that carries over from one call to the next.
struct LibraryState {
    AdpcmState adpcm;
    BitWriter writer;
    BitReader reader;
};

// Both return 0, or −1 with the report text in failure.
int RunEncoder(LibraryState& state, int argc, char** argv, std::string& failure);
int RunDecoder(LibraryState& state, int argc, char** argv, std::string& failure);

}  // namespace tarvo::voxa
