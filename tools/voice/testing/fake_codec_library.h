// The fake codec library of the voice tests (testing/fake_voxa.cpp): it
// writes dataBytes / 4 encoded bytes for a wave with the plain 44-byte header
// and obeys the data chunk ids described in tests/support/wave_builder.h.
#pragma once

#include <string>

namespace tarvo::testing {

// The path of the fake codec library.
std::string FakeCodecLibrary();

}  // namespace tarvo::testing
