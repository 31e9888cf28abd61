/*
 * Returns the fake codec's path, which the build supplies as a macro.
 */
#include "tools/voice/testing/fake_codec_library.h"

namespace tarvo::testing {

std::string FakeCodecLibrary() {
    return TARVO_FAKE_CODEC_LIBRARY;
}

}  // namespace tarvo::testing
