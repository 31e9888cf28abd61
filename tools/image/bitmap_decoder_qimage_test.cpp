// Bitmaps written by QImage, a writer we did not make, decode to the
// pixels QImage was given.
#include <gtest/gtest.h>

#include <QImage>

#include "tests/support/scratch_folder.h"
#include "tools/image/bitmap_decoder.h"

namespace tarvo {
namespace {

using testing::ScratchFolder;

TEST(DecodeBitmapFile, ReadsWhatQImageWrites) {
    ScratchFolder folder;
    QImage image(4, 2, QImage::Format_RGB32);
    image.fill(QColor(0x12, 0x34, 0x56));
    // Pixel (3, 0) ends the top row, so it must come out at index 3; upside down it would be at 7,
    // mirrored at 0.
    image.setPixel(3, 0, qRgba(0xAB, 0xCD, 0xEF, 0xFF));
    // Each of these formats can hold the two colours exactly, Indexed8 through its colour table,
    // so one expected list serves them all. Every save replaces q.bmp.
    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32,
                                  QImage::Format_RGB888, QImage::Format_Indexed8}) {
        ASSERT_TRUE(
            image.convertToFormat(format).save(QString::fromStdString(folder / "q.bmp"), "BMP"));
        auto decoded = DecodeBitmapFile(folder / "q.bmp");
        ASSERT_TRUE(decoded) << format << ": " << decoded.error().message;
        EXPECT_EQ(decoded->pixels,
                  (std::vector<std::uint32_t>{0x123456, 0x123456, 0x123456, 0xABCDEF, 0x123456,
                                              0x123456, 0x123456, 0x123456}))
            << format;
    }
}

}  // namespace
}  // namespace tarvo
