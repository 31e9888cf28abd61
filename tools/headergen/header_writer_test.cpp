/*
 * Runs the image writer on real files in a scratch folder and reads the committed image back. Each
 * parameterized case seeks the input to an offset, has the rest copied, and checks size, header,
 * payload and zero padding. A separate test promises more bytes than the input holds and checks
 * the error text.
 */
#include "tools/headergen/header_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/scratch_folder.h"

namespace tarvo {
namespace {

using testing::PatternBytes;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;

struct WriterCase {
    std::size_t inputSize;
    std::size_t skip;
    std::uint8_t port;
    std::uint8_t flash;
    // Payload length rounded up to whole packets, without the 1024-byte header block.
    std::uint32_t fileSize;
    std::uint32_t packets;
};

void PrintTo(const WriterCase& c, std::ostream* os) {
    *os << c.inputSize << " bytes from " << c.skip << ", port " << int(c.port) << ", flash "
        << int(c.flash);
}

class HeaderWriter : public ::testing::TestWithParam<WriterCase> {};

TEST_P(HeaderWriter, WritesTheBlockThePayloadAndZerosToWholePackets) {
    const WriterCase& c = GetParam();
    ScratchFolder folder;
    const std::vector<std::uint8_t> input = PatternBytes(c.inputSize, 3);
    WriteBytes(folder / "in.bin", input);
    auto fd = OpenForReading(folder / "in.bin");
    ASSERT_TRUE(fd);
    // The writer copies from the descriptor's current position, so the skipped bytes are passed
    // over here and n counts what remains.
    ASSERT_EQ(::lseek(fd->get(), static_cast<off_t>(c.skip), SEEK_SET), static_cast<off_t>(c.skip));
    auto out = AtomicFileWriter::Create(folder / "in.hdr");
    ASSERT_TRUE(out);
    const std::uint64_t n = c.inputSize - c.skip;
    ASSERT_TRUE(
        WriteHeaderAndPayload(fd->get(), folder / "in.bin", *out, n, 0x1234, c.flash, c.port));
    ASSERT_TRUE(out->Commit());

    const std::vector<std::uint8_t> image = ReadBytes(folder / "in.hdr");
    ASSERT_EQ(image.size(), 1024u + c.fileSize);
    EXPECT_EQ(DecodeDownloadHeader(std::span<const std::uint8_t, kDownloadHeaderSize>(
                  image.data(), kDownloadHeaderSize)),
              (DownloadHeader{'$', c.port, c.flash, 0x1234, c.fileSize, c.packets}));
    // The header's values end at offset 15; the rest of the block up to the payload has to be
    // zero.
    EXPECT_TRUE(std::all_of(image.begin() + 15, image.begin() + 1024,
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(
        std::equal(input.begin() + static_cast<long>(c.skip), input.end(), image.begin() + 1024));
    EXPECT_TRUE(std::all_of(image.begin() + 1024 + static_cast<long>(n), image.end(),
                            [](std::uint8_t b) { return b == 0; }));
}

// 100 bytes become one 1024-byte packet for UART but two 64-byte packets for USB. 200000 bytes
// take three full copy pieces and one of 3392, and round up to 196 * 1024 = 200704. An empty
// payload leaves the header block alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderWriter,
    ::testing::Values(WriterCase{100, 0, kPortUart, kFlashEFlash, 1024, 1},
                      WriterCase{100, 0, kPortUsb, kFlashSerial, 128, 2},
                      WriterCase{2048, 0, kPortUsb, kFlashEFlash, 2048, 32},
                      WriterCase{0x5000, 0x1000, kPortUsb, kFlashEFlash, 0x4000, 256},
                      WriterCase{0x5000, 0x1000, kPortUart, kFlashEFlash, 0x4000, 16},
                      // Stored as given for NAND too, and across the 64 KiB copy pieces.
                      WriterCase{200000, 0, kPortUart, kFlashNand, 200704, 196},
                      WriterCase{0, 0, kPortUsb, kFlashSerial, 0, 0}));

// The one read of the copy asks for 600 bytes and gets 500, and the message has to name both
// counts.
TEST(HeaderWriterErrors, AnInputShorterThanPromisedFails) {
    ScratchFolder folder;
    WriteBytes(folder / "in.bin", PatternBytes(500));
    auto fd = OpenForReading(folder / "in.bin");
    auto out = AtomicFileWriter::Create(folder / "in.hdr");
    ASSERT_TRUE(fd && out);
    Status st =
        WriteHeaderAndPayload(fd->get(), folder / "in.bin", *out, 600, 0, kFlashEFlash, kPortUsb);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find("ended after 500 of 600 bytes"), std::string::npos)
        << st.error().message;
}

}  // namespace
}  // namespace tarvo
