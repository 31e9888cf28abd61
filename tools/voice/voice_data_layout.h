// The layout of a voice data file: the address table after the header block,
// where each encoded file lands in device memory, and the header values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/download_header.h"
#include "platform/expected.h"

namespace tarvo {

inline constexpr std::uint32_t kNandSectorSize = 512;

// What the layout needs to know of one listed file.
struct VoiceFileFacts {
    std::uint64_t encodedLength = 0;  // bytes of its encoded file
    int freq = 0;                     // sample rate as listed
    int nbit = 4;                     // bits per code as listed
};

// Where a file's encoded bytes go, as the table source presents it. Serial
// flash: the byte address and the length minus 1. NAND: the first sector and
// the sector count. An empty encoded file has no place.
struct VoiceFilePlace {
    bool present = false;
    std::uint32_t start = 0;
    std::uint32_t size = 0;
};

struct VoiceDataLayout {
    std::vector<std::uint8_t> table;  // the VoiceAddressTable, T bytes
    std::vector<VoiceFilePlace> places;
    DownloadHeader header;
};

// T: 6 bytes per file (9 with rate and bits) plus 2, rounded up to whole
// sectors for NAND.
std::uint64_t VoiceTableLength(std::size_t fileCount, bool saveFreqNBit, bool nandFlash);

// Lays out the files behind startAddress (a byte address). Fails only when the
// data would not fit the header's 32-bit fields.
Expected<VoiceDataLayout> LayOutVoiceData(const std::vector<VoiceFileFacts>& files,
                                          std::uint32_t startAddress, bool saveFreqNBit,
                                          bool nandFlash, bool uartPort);

// The decimal value at the start of a listed number text, as C's atoi reads
// it ("8000" is 8000, "-1" is -1, "" is 0).
int DecimalValueOf(const std::string& text);

}  // namespace tarvo
