// The image table as C source for the device's firmware: an enumeration with
// one upper-case name per image, the FileInfo table of the bitmaps' paths and
// the FilePos table of the start addresses (three bytes each), all three in
// the order of the image data file's table. Lines end in CR LF.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/expected.h"
#include "platform/file_io.h"

namespace tarvo {

// The source file's name: the output name up to and including its last "."
// (searched in the whole name, folders included), then "h". "Image.hdr" gives
// "Image.h"; a name without "." gives "h".
std::string ImageSourceFileNameOf(const std::string& outputName);

// Writes the source text section by section. The file appears under its name
// only when Close succeeds, so an unfinished run never leaves a cut-off text.
class ImageTableSource {
  public:
    // Creates the file for the output name; fails when it cannot be created.
    Status Open(const std::string& outputName);

    void WriteEnumHead();
    void WriteEnumEntry(const std::string& name, bool last);
    void WriteFileInfoHead();
    void WriteFileInfoEntry(int index, const std::string& path, bool last);
    void WriteFilePosHead();
    // startAddress: its low 24 bits, high byte first.
    void WriteFilePosEntry(int index, std::uint32_t startAddress, bool last);
    void WriteFilePosTail();

    // Writes the text and puts the file in place.
    Status Close();

    // Writes the text into the temporary file and finishes it, leaving it to
    // be put in place with other files (AtomicFileWriter::CommitAll on file()).
    Status WriteText();
    // The opened file; null before Open.
    AtomicFileWriter* file() { return file_ ? &*file_ : nullptr; }

    const std::string& path() const { return path_; }

  private:
    void Put(const std::string& text);

    std::string path_;
    std::optional<AtomicFileWriter> file_;
    std::string text_;
};

}  // namespace tarvo
