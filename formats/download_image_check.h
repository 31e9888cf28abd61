// Whether a download image is consistent: its header's fields against each
// other and against the payload that follows them. The host checks an image
// file with it before anything is sent; the simulated device checks what it
// received by the same rule.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/download_header.h"
#include "platform/expected.h"

namespace tarvo {

// The link an image travels over.
enum class DownloadLink { kUsb, kSerial };

// The link a header's port byte names: any nonzero port is USB.
DownloadLink LinkOf(const DownloadHeader& header);

// How many payload bytes may follow a header, both ends included.
struct PayloadRange {
    std::uint64_t least = 0;
    std::uint64_t most = 0;
};

// A padded image holds exactly file_size payload bytes. A NAND image counts
// file_size in whole 512-byte sectors (the image and voice data tools leave a
// USB one unpadded), so the bytes that follow can differ from it: at least
// one byte when file_size is not 0, at most file_size plus the rest of a
// sector, rounded up to the link's packets.
PayloadRange AllowedPayload(const DownloadHeader& header, DownloadLink link);

// What is wrong with the header's fields for an image sent over link: the
// mark, the port against the link, the flash memory (1-3), and file_size and
// packet_count against the link's packet size. Empty when they agree.
std::vector<std::string> HeaderProblems(const DownloadHeader& header, DownloadLink link);

// What is wrong with a payload of payloadBytes after the header, as the
// device sees it ("payload has 0 bytes, file_size says 30016"); empty when it
// fits AllowedPayload.
std::string PayloadProblem(const DownloadHeader& header, DownloadLink link,
                           std::uint64_t payloadBytes);

// Checks an image file of fileBytes bytes (the header block included) before
// it is sent over link. The error names imageName and says what is wrong:
// "edogvoice.hdr is damaged: it holds 0 payload bytes, its header says 30016".
Status CheckDownloadImage(const DownloadHeader& header, DownloadLink link, std::uint64_t fileBytes,
                          const std::string& imageName);

}  // namespace tarvo
