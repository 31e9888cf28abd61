#include "tools/image/qimage_bitmap_decoder.h"

#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QImageReader>

#include "platform/file_io.h"
#include "tools/image/bitmap_header.h"

namespace tarvo {

Expected<DecodedBitmap> DecodeBitmapWithQImage(const std::string& path) {
    // Opened once, by us: only a regular file is read (a named pipe would
    // block the open), and QImage reads the file that was checked.
    auto fd = OpenForReading(path);
    if (!fd)
        return fd.error();
    // The headers first: a picture too large to store is refused before its
    // pixels are decoded, and a file cut short instead of decoded with gaps.
    auto info = ReadBitmapFileInfo(fd->get(), path);
    if (!info)
        return info.error();
    QFile file;
    if (::lseek(fd->get(), 0, SEEK_SET) != 0 ||
        !file.open(fd->get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return Error{path + ": cannot open the bitmap (" + file.errorString().toStdString() + ")"};
    QImageReader reader(&file, "bmp");
    reader.setAutoTransform(false);
    const QImage image = reader.read();
    if (image.isNull())
        return Error{path + ": cannot decode the bitmap (" + reader.errorString().toStdString() +
                     ")"};
    if (auto sized = CheckBitmapSize(path, image.width(), image.height()); !sized)
        return sized.error();

    // Alpha plays no part: the picture is shown as its colour channels, so they
    // are taken unpremultiplied.
    const QImage rgb = image.convertToFormat(QImage::Format_ARGB32);
    DecodedBitmap bitmap;
    bitmap.width = rgb.width();
    bitmap.height = rgb.height();
    bitmap.pixels.reserve(static_cast<std::size_t>(bitmap.width) * bitmap.height);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            bitmap.pixels.push_back(line[x] & 0xFFFFFFu);
    }
    return bitmap;
}

}  // namespace tarvo
