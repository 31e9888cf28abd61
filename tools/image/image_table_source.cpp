/*
 * Builds the C source in memory and hands it to an atomic file writer in one piece. The caller
 * opens first, then writes the enumeration, FileInfo and FilePos sections in that order, because
 * each later head also closes the table before it. Close writes, finishes and commits; a caller
 * that commits several files together uses WriteText instead.
 */
#include "tools/image/image_table_source.h"

#include <cstdio>

namespace tarvo {

namespace {

std::string IndexComment(int index) {
    char text[32];
    // The width is a minimum: index 7 gets two leading spaces, and 1000 simply takes four columns.
    std::snprintf(text, sizeof text, "\t/*%3d*/ ", index);
    return text;
}

}  // namespace

std::string ImageSourceFileNameOf(const std::string& outputName) {
    const auto dot = outputName.rfind('.');
    if (dot == std::string::npos)
        return "h";
    return outputName.substr(0, dot + 1) + "h";
}

Status ImageTableSource::Open(const std::string& outputName) {
    path_ = ImageSourceFileNameOf(outputName);
    text_.clear();
    // Dropped before the new file is created, so that after a failed Open WriteText reports an
    // error instead of using an earlier file.
    file_.reset();
    auto file = AtomicFileWriter::Create(path_);
    if (!file)
        return file.error();
    file_.emplace(std::move(*file));
    return {};
}

// Callers pass plain line feeds; a text that already held CR LF would end up with two carriage
// returns.
void ImageTableSource::Put(const std::string& text) {
    for (char c : text) {
        if (c == '\n')
            text_ += "\r\n";
        else
            text_ += c;
    }
}

void ImageTableSource::WriteEnumHead() {
    Put("enum {\n");
}

void ImageTableSource::WriteEnumEntry(const std::string& name, bool last) {
    Put("\t" + name + (last ? "\n" : ",\n"));
}

void ImageTableSource::WriteFileInfoHead() {
    Put("};\n\n");
    Put("const struct _FileInfo {\n");
    Put("\tchar *FileName;\n");
    Put("} FileInfo[] = {\n");
}

void ImageTableSource::WriteFileInfoEntry(int index, const std::string& path, bool last) {
    Put(IndexComment(index) + "{ \"" + path + "\"" + (last ? " }\n" : " },\n"));
}

void ImageTableSource::WriteFilePosHead() {
    Put("};\n\n");
    Put("const unsigned char FilePos[] = {\n");
    Put("\t      //addrh addrm addrl\n");
}

void ImageTableSource::WriteFilePosEntry(int index, std::uint32_t startAddress, bool last) {
    char bytes[64];
    // The masks keep each value to two hex digits and drop bits above the low 24: 0x001009 gives
    // 0x00, 0x10, 0x09.
    std::snprintf(bytes, sizeof bytes, "0x%02x, 0x%02x, 0x%02x", (startAddress >> 16) & 0xFF,
                  (startAddress >> 8) & 0xFF, startAddress & 0xFF);
    Put(IndexComment(index) + bytes + (last ? "\n" : ",\n"));
}

void ImageTableSource::WriteFilePosTail() {
    Put("};\n");
}

Status ImageTableSource::WriteText() {
    if (!file_)
        return Error{path_ + ": the source file was not opened"};
    const auto* data = reinterpret_cast<const std::uint8_t*>(text_.data());
    if (auto written = file_->Write({data, text_.size()}); !written)
        return written;
    return file_->Finish();
}

Status ImageTableSource::Close() {
    Status written = WriteText();
    if (written)
        written = file_->Commit();
    // Released on failure too, so another Close without a new Open returns an error.
    file_.reset();
    return written;
}

}  // namespace tarvo
