/*
 * Settles two inputs of a voice run: the codec library name, taken from the first non-empty of
 * three sources, and a 32-bit start address read from hex text.
 */
#include "tools/voice/voice_run_settings.h"

#include <cstdlib>

#include "platform/hex_digit.h"

namespace tarvo {

std::string CodecLibraryFor(const VoiceRunSettings& settings) {
    if (!settings.CodecLibrary.empty())
        return settings.CodecLibrary;
    const char* variable = std::getenv(kCodecLibraryVariable);
    // A variable that is set but empty counts as unset.
    if (variable != nullptr && *variable != '\0')
        return variable;
    return kCodecLibraryName;
}

Expected<std::uint32_t> ParseStartAddress(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    // "0x" counts as a prefix only when a digit follows ("0x" alone is zero).
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        HexDigitValue(text[i + 2]) >= 0)
        i += 2;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; i < text.size() && HexDigitValue(text[i]) >= 0; ++i, ++digits) {
        value = value * 16 + static_cast<std::uint64_t>(HexDigitValue(text[i]));
        // Checked after each digit, so value never exceeds 32 bits before the next multiplication
        // and the 64-bit arithmetic cannot wrap, however long the text.
        if (value > 0xFFFFFFFFu)
            return Error{"the start address \"" + text +
                         "\" does not fit in 32 bits (at most FFFFFFFF)"};
    }
    // The count tells a typed zero from no number.
    if (digits == 0)
        return Error{"the start address \"" + text +
                     "\" holds no hexadecimal number (type it in hex, for example 10000)"};
    return static_cast<std::uint32_t>(value);
}

}  // namespace tarvo
