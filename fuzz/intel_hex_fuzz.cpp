// libFuzzer target for the Intel HEX parser: any text must parse or stop with
// a fault, never touch memory outside the buffer, and keep end in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/headergen/intel_hex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tarvo::HexParseResult parsed =
        tarvo::ParseIntelHex({reinterpret_cast<const char*>(data), size});
    if (parsed.image.memory.size() != tarvo::kHexBufferSize ||
        parsed.image.end > tarvo::kHexBufferSize)
        std::abort();
    if (!parsed.fault &&
        tarvo::HexBinaryOf(parsed.image).size() != tarvo::HexBinaryLength(parsed.image.end))
        std::abort();
    return 0;
}
