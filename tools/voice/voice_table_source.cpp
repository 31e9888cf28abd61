/*
 * Builds the C source of the voice table as one string, in three passes over the same entries. An
 * entry's position is its enum value, its FileInfo index and the number in its row comments, so
 * the order of entries ties the three parts together.
 */
#include "tools/voice/voice_table_source.h"

#include <cstdio>

namespace tarvo {

namespace {

constexpr const char* kEol = "\r\n";

std::string IndexComment(std::size_t index) {
    char text[32];
    std::snprintf(text, sizeof text, "\t/*%3zu*/ ", index);
    return text;
}

std::string PlaceBytes(const VoiceFilePlace& place) {
    char text[64];
    // Start and size are written high byte first, three bytes each: start 0x1000E becomes 0x01,
    // 0x00, 0x0e.
    std::snprintf(text, sizeof text, "0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x",
                  (place.start >> 16) & 0xFFu, (place.start >> 8) & 0xFFu, place.start & 0xFFu,
                  (place.size >> 16) & 0xFFu, (place.size >> 8) & 0xFFu, place.size & 0xFFu);
    return text;
}

}  // namespace

std::string VoiceTableSourceText(const std::vector<VoiceSourceEntry>& entries) {
    std::string text;
    // With no entries, size() - 1 would wrap; the 0 is never used, as the loops then do not run.
    const std::size_t last = entries.empty() ? 0 : entries.size() - 1;

    text += std::string("enum {") + kEol;
    for (std::size_t k = 0; k < entries.size(); ++k)
        text += "\t" + entries[k].name + (k == last ? "" : ",") + kEol;
    text += std::string("};") + kEol + kEol;

    text += std::string("const struct _FileInfo {") + kEol;
    text += std::string("\tchar         *FileName;") + kEol;
    text += std::string("\tunsigned int  Fs;") + kEol;
    text += std::string("\tunsigned char Nbit;") + kEol;
    text += std::string("} FileInfo[] = {") + kEol;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        text += IndexComment(k) + "{ \"" + entries[k].name + ".wav\", " + entries[k].freqText +
                ", " + entries[k].nbitText + (k == last ? " }" : " },") + kEol;
    }
    text += std::string("};") + kEol + kEol;

    text += std::string("const unsigned char FilePos[] = {") + kEol;
    text += std::string("\t      //addrh addrm addrl sizeh sizem sizel") + kEol;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        // A skipped entry still uses up its index, so the numbers in the comments keep matching
        // FileInfo.
        if (!entries[k].place.present)
            continue;
        text += IndexComment(k) + PlaceBytes(entries[k].place) + (k == last ? "" : ",") + kEol;
    }
    text += std::string("};") + kEol;
    return text;
}

}  // namespace tarvo
