/*
 * Builds a download image from an open descriptor: a length check, the header block, the payload
 * in pieces, then zero padding. The header goes out before the payload is read, so its sizes rest
 * on the promised length, and an input that ends early has to fail the copy. Errors return at once
 * and leave the output uncommitted.
 */
#include "tools/headergen/header_writer.h"

#include <algorithm>
#include <vector>

namespace tarvo {

Status WriteHeaderAndPayload(int inputFd, const std::string& inputPath, AtomicFileWriter& output,
                             std::uint64_t length, std::uint32_t startAddress,
                             std::uint8_t flashMemory, std::uint8_t port) {
    if (length > kMaxHeaderToolPayload)
        return Error{inputPath + " is too large for a download image (" + std::to_string(length) +
                     " bytes; at most " + std::to_string(kMaxHeaderToolPayload) + ")"};
    const DownloadHeader header = FillDownloadHeader(length, port, flashMemory, startAddress);
    if (auto st = output.Write(MakeHeaderBlock(header)); !st)
        return st;

    // Pieces of 64 KiB are whole packets of either port.
    std::vector<std::uint8_t> piece(64 * 1024);
    std::uint64_t left = length;
    while (left > 0) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
        auto got = ReadFully(inputFd, {piece.data(), want}, inputPath);
        if (!got)
            return got.error();
        if (*got < want)
            return Error{inputPath + " ended after " + std::to_string(length - left + *got) +
                         " of " + std::to_string(length) +
                         " bytes (was it changed while reading?)"};
        if (auto st = output.Write({piece.data(), want}); !st)
            return st;
        left -= want;
    }
    // A length of 100 with a file_size of 1024 adds 924 zeros; a length that already fills whole
    // packets adds none.
    const std::vector<std::uint8_t> zeros(header.file_size - length, 0);
    return output.Write(zeros);
}

}  // namespace tarvo
