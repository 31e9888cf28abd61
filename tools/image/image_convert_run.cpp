#include "tools/image/image_convert_run.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <filesystem>
#include <map>
#include <optional>

#include "platform/clock.h"
#include "platform/file_identity.h"
#include "platform/file_io.h"
#include "tools/common/path_functions.h"
#include "tools/image/converted_image.h"
#include "tools/image/image_data_layout.h"
#include "tools/image/image_table_source.h"

namespace tarvo {

namespace {

// Pause after each bitmap so that the preview can show it.
constexpr unsigned kBitmapPauseMs = 10;
// A converted image holds at most 4 + 3 * 255 * 255 bytes.
constexpr std::uint64_t kMaxConvertedSize = 1u << 20;

std::string Trimmed(const std::string& text) {
    auto isBlank = [](unsigned char c) { return c == ' ' || c == '\t'; };
    auto first = std::find_if_not(text.begin(), text.end(), isBlank);
    auto last = std::find_if_not(text.rbegin(), text.rend(), isBlank).base();
    return first < last ? std::string(first, last) : std::string();
}

class Run {
  public:
    Run(const ImageConvertSettings& settings, const BitmapDecoder& decoder,
        const ImageConvertHooks& hooks)
        : settings_(settings), decoder_(decoder), hooks_(hooks) {}

    Expected<std::string> Go();

  private:
    std::size_t Count() const { return settings_.bitmapPaths.size(); }
    bool Last(std::size_t k) const { return k + 1 == Count(); }
    void Progress(std::size_t k, int span, int base) {
        SetProgress(static_cast<int>(k * static_cast<std::size_t>(span) / Count()) + base);
    }
    void SetProgress(int position) {
        if (hooks_.setProgress)
            hooks_.setProgress(position);
    }
    bool Stopped() const { return hooks_.stopRequested && hooks_.stopRequested->load(); }
    Error StoppedError() const {
        return Error{"The run was stopped; " + settings_.outputFileName + " was not written."};
    }
    // Waits, waking early when the run is asked to stop.
    void Wait(unsigned milliseconds) const {
        const std::uint64_t end = TickCountMs() + milliseconds;
        for (std::uint64_t now = TickCountMs(); now < end && !Stopped(); now = TickCountMs())
            SleepMs(static_cast<unsigned>(std::min<std::uint64_t>(end - now, 20)));
    }

    Status CheckFilesStandApart() const;
    Status CheckOutputNames() const;
    void WarnAboutSourceName() const;
    Status ConvertBitmap(std::size_t k);
    Expected<std::uint64_t> ConvertedSize(std::size_t k) const;
    Expected<std::vector<std::uint8_t>> ReadConverted(std::size_t k, std::uint64_t size) const;

    const ImageConvertSettings& settings_;
    const BitmapDecoder& decoder_;
    const ImageConvertHooks& hooks_;
    // Where each bitmap's converted file goes, and the file itself while the
    // run makes and reads it: a pending temporary file beside its target,
    // which is removed when the run ends early or is interrupted, and put in
    // place with the outputs only when the converted files are kept.
    std::vector<std::string> converted_;
    std::vector<AtomicFileWriter> convertedFiles_;
};

// Every file the run writes must stand apart from the bitmaps and from the
// files of other bitmaps: a converted file or an output on a listed bitmap
// would overwrite it, two bitmaps sharing a converted file would pack one
// picture twice, and an output on a converted file would be replaced by it.
// Files are told apart by what they are (a hard or symbolic link to a bitmap
// is that bitmap), not by how their paths are spelt; a path that cannot be
// told (its folder is missing) fails later, when it is written.
Status Run::CheckFilesStandApart() const {
    std::map<FileIdentity, std::size_t> bitmaps;    // identity -> list index
    std::map<FileIdentity, std::size_t> converted;  // identity -> list index
    std::vector<std::optional<FileIdentity>> bitmapIds;
    for (std::size_t k = 0; k < Count(); ++k) {
        bitmapIds.push_back(FileIdentityOf(settings_.bitmapPaths[k]));
        if (bitmapIds.back())
            bitmaps.emplace(*bitmapIds.back(), k);
    }
    for (std::size_t k = 0; k < Count(); ++k) {
        const auto id = FileIdentityOf(converted_[k]);
        if (!id)
            continue;
        if (bitmaps.count(*id))
            return Error{"The converted file of " + settings_.bitmapPaths[k] + " would overwrite " +
                         "the listed bitmap " + converted_[k] +
                         ". Rename that bitmap or leave it out."};
        auto [first, added] = converted.emplace(*id, k);
        if (!added && bitmapIds[first->second] != bitmapIds[k])
            return Error{settings_.bitmapPaths[first->second] + " and " + settings_.bitmapPaths[k] +
                         " would both be converted to " + converted_[k] + ". Rename one of them."};
    }
    const std::string outputs[] = {settings_.outputFileName,
                                   ImageSourceFileNameOf(settings_.outputFileName)};
    const auto outputIds = std::array{FileIdentityOf(outputs[0]), FileIdentityOf(outputs[1])};
    for (std::size_t i = 0; i < 2; ++i) {
        if (!outputIds[i])
            continue;
        if (bitmaps.count(*outputIds[i]) || converted.count(*outputIds[i]))
            return Error{"The output " + outputs[i] + " would overwrite " +
                         (bitmaps.count(*outputIds[i]) ? "a listed bitmap" : "a converted file") +
                         ". Choose another output file name."};
    }
    if (outputIds[0] && outputIds[0] == outputIds[1])
        return Error{"The output " + outputs[0] + " and its table source " + outputs[1] +
                     " are one file. Choose another output file name."};
    return {};
}

// The outputs (and the converted files when they are kept) must name files:
// an existing folder of that name would be found only when the run puts its
// files in place, after all the work.
Status Run::CheckOutputNames() const {
    const std::string& output = settings_.outputFileName;
    if (GetFileNameOf(output, false).empty())
        return Error{"The output name \"" + output +
                     "\" names no file. Type a file name such as Image.hdr."};
    for (const std::string& name : {output, ImageSourceFileNameOf(output)}) {
        std::error_code ignored;
        if (std::filesystem::is_directory(name, ignored))
            return Error{"The output " + name + " is a folder. Choose a file name, such as " +
                         output + "/Image.hdr."};
    }
    if (!settings_.tempFileClean) {
        for (std::size_t k = 0; k < Count(); ++k) {
            std::error_code ignored;
            if (std::filesystem::is_directory(converted_[k], ignored))
                return Error{"The converted file of " + settings_.bitmapPaths[k] + " would be " +
                             converted_[k] + ", which is a folder. Rename or remove it."};
        }
    }
    return {};
}

// The table source is named after the output up to its last ".", wherever
// that lies; when it lies in a folder name (or there is none), the source
// lands somewhere the user may not expect, possibly over a file of theirs.
void Run::WarnAboutSourceName() const {
    if (!hooks_.warn)
        return;
    const std::string& output = settings_.outputFileName;
    const std::size_t dot = output.rfind('.');
    const std::size_t slash = output.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return;
    const std::string source = ImageSourceFileNameOf(output);
    std::error_code ignored;
    const bool exists = std::filesystem::exists(source, ignored);
    hooks_.warn("The table source of " + output + " is written to " + source +
                " (the output name up to its last \".\")" +
                (exists ? ", replacing the file there" : "") +
                ". Give the output file name an extension, such as " + output +
                ".hdr, to keep the source beside it.");
}

Status Run::ConvertBitmap(std::size_t k) {
    const std::string& path = settings_.bitmapPaths[k];
    auto bitmap = decoder_(path);
    if (!bitmap)
        return bitmap.error();
    if (auto sized = CheckBitmapSize(path, bitmap->width, bitmap->height); !sized)
        return sized;
    if (bitmap->pixels.size() != static_cast<std::size_t>(bitmap->width) * bitmap->height)
        return Error{path + ": the decoder gave " + std::to_string(bitmap->pixels.size()) +
                     " pixels for " + std::to_string(bitmap->width) + " x " +
                     std::to_string(bitmap->height)};
    if (hooks_.preview)
        hooks_.preview->ShowBitmap(*bitmap);
    const std::vector<std::uint8_t> bytes = EncodeConvertedImage(*bitmap);
    auto file = AtomicFileWriter::Create(converted_[k]);
    Status written = file ? file->Write(bytes) : Status(file.error());
    if (written)
        written = file->Finish();
    if (!written)
        return Error{written.error().message +
                     " (the converted image is written next to its bitmap, so that folder must "
                     "be writable)"};
    convertedFiles_.push_back(std::move(*file));
    return {};
}

Expected<std::uint64_t> Run::ConvertedSize(std::size_t k) const {
    const std::string& path = convertedFiles_[k].tempPath();
    auto fd = OpenForReading(path);
    if (!fd)
        return WithContext(kTmpFileMessage, fd.error());
    auto size = FileSizeOf(fd->get(), path);
    if (!size)
        return WithContext(kTmpFileMessage, size.error());
    return *size;
}

Expected<std::vector<std::uint8_t>> Run::ReadConverted(std::size_t k, std::uint64_t size) const {
    auto bytes = ReadWholeFile(convertedFiles_[k].tempPath(), kMaxConvertedSize);
    if (!bytes)
        return WithContext(kTmpFileMessage, bytes.error());
    if (bytes->size() != size)
        return Error{converted_[k] + " changed while the run was using it (" +
                     std::to_string(size) + " bytes before, " + std::to_string(bytes->size()) +
                     " now). Run the conversion again."};
    return bytes;
}

// Above the complexity ceiling: the run's steps in their order, each failure returning its own
// text.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
Expected<std::string> Run::Go() {
    const std::size_t count = Count();
    if (count == 0)
        return Error{kNoImageFilesMessage};
    auto displaySpeed = ParseDisplaySpeed(settings_.displaySpeedText);
    if (!displaySpeed)
        return displaySpeed.error();
    auto address = ParseImageAddress(settings_.addressText);
    if (!address)
        return address.error();
    if (count > kMaxImageCount)
        return Error{std::to_string(count) +
                     " images are listed; an image data file holds at most 65535. Split the "
                     "list into several files."};
    const ImageDataOptions options{*address, settings_.nand, settings_.uart};
    for (const std::string& path : settings_.bitmapPaths)
        converted_.push_back(ConvertedFilePathOf(path));
    if (auto named = CheckOutputNames(); !named)
        return named.error();
    if (auto distinct = CheckFilesStandApart(); !distinct)
        return distinct.error();
    WarnAboutSourceName();

    // The output files are made first, so that an output that cannot be
    // written is found before any bitmap is converted.
    auto output = AtomicFileWriter::Create(settings_.outputFileName);
    if (!output)
        return WithContext(kTmpFileMessage, output.error());
    ImageTableSource source;
    if (auto opened = source.Open(settings_.outputFileName); !opened)
        return WithContext(kTmpFileMessage, opened.error());

    // Bitmap pass.
    for (std::size_t k = 0; k < count; ++k) {
        if (Stopped())
            return StoppedError();
        if (auto converted = ConvertBitmap(k); !converted)
            return converted.error();
        if (hooks_.preview)
            Wait(kBitmapPauseMs);
        Progress(k, 45, 0);
    }
    if (hooks_.preview)
        hooks_.preview->RemoveBitmap();

    // Enumeration pass.
    source.WriteEnumHead();
    for (std::size_t k = 0; k < count; ++k) {
        if (Stopped())
            return StoppedError();
        if (auto size = ConvertedSize(k); !size)
            return size.error();
        source.WriteEnumEntry(GetFileTitleOf(converted_[k], true), Last(k));
        Progress(k, 5, 45);
    }

    // File-name pass.
    source.WriteFileInfoHead();
    for (std::size_t k = 0; k < count; ++k) {
        source.WriteFileInfoEntry(static_cast<int>(k), settings_.bitmapPaths[k], Last(k));
        Progress(k, 5, 50);
    }
    source.WriteFilePosHead();

    // Address table pass.
    std::vector<std::uint64_t> sizes;
    for (std::size_t k = 0; k < count; ++k) {
        if (Stopped())
            return StoppedError();
        auto size = ConvertedSize(k);
        if (!size)
            return size.error();
        sizes.push_back(*size);
        Progress(k, 5, 55);
    }
    auto layout = LayOutImageData(options, sizes);
    if (!layout)
        return layout.error();
    if (auto written = output->Write(MakeHeaderBlock(layout->header)); !written)
        return written.error();
    if (auto written = output->Write(layout->table); !written)
        return written.error();
    std::uint64_t bytesAfterHeader = layout->table.size();

    // Packing pass.
    for (std::size_t k = 0; k < count; ++k) {
        if (Stopped())
            return StoppedError();
        auto bytes = ReadConverted(k, sizes[k]);
        if (!bytes)
            return bytes.error();
        auto picture = DecodeConvertedImage(*bytes, converted_[k]);
        if (!picture)
            return picture.error();
        if (hooks_.preview) {
            hooks_.preview->ShowConvertedImage(*picture);
            Wait(static_cast<unsigned>(*displaySpeed));
            hooks_.preview->ClearConvertedImage();
        }
        source.WriteFilePosEntry(static_cast<int>(k), layout->startAddresses[k], Last(k));
        if (auto written = output->Write(*bytes); !written)
            return written.error();
        bytesAfterHeader += bytes->size();
        Progress(k, 35, 60);
    }
    if (Stopped())
        return StoppedError();

    const std::vector<std::uint8_t> padding(ImageDataPaddingFor(bytesAfterHeader, options), 0);
    if (auto written = output->Write(padding); !written)
        return written.error();
    source.WriteFilePosTail();
    if (auto written = source.WriteText(); !written)
        return written.error();

    // The image data file, its source and (when they are kept) the converted
    // files appear together; converted files not kept go with the run.
    std::vector<AtomicFileWriter*> files = {source.file(), &*output};
    if (!settings_.tempFileClean) {
        for (AtomicFileWriter& file : convertedFiles_)
            files.push_back(&file);
    }
    if (auto committed = AtomicFileWriter::CommitAll(files); !committed)
        return committed.error();
    SetProgress(100);
    return FinishMessage(count, settings_.outputFileName);
}

}  // namespace

std::string FinishMessage(std::size_t imageCount, const std::string& outputName) {
    return "Finish up converting!!\n\n" + std::to_string(imageCount) +
           " file(s) has been converted to \"" + outputName + "\"";
}

Expected<std::uint32_t> ParseImageAddress(const std::string& text) {
    std::string digits = Trimmed(text);
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.erase(0, 2);
    std::uint64_t value = 0;
    bool valid = !digits.empty();
    for (char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            valid = false;
            break;
        }
        const int digit =
            c <= '9' ? c - '0' : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        value = value * 16 + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFu) {
            valid = false;
            break;
        }
    }
    if (!valid)
        return Error{"Address \"" + text +
                     "\" is not a flash start address: type a hexadecimal number of at most 8 "
                     "digits, such as 1000."};
    return static_cast<std::uint32_t>(value);
}

Expected<int> ParseDisplaySpeed(const std::string& text) {
    const std::string digits = Trimmed(text);
    long long value = 0;
    bool valid = !digits.empty();
    for (char c : digits) {
        if (c < '0' || c > '9') {
            valid = false;
            break;
        }
        value = value * 10 + (c - '0');
        if (value > INT_MAX) {
            valid = false;
            break;
        }
    }
    if (!valid)
        return Error{"Display speed \"" + text +
                     "\" is not a time: type the preview time of each image in milliseconds, "
                     "such as 100."};
    return static_cast<int>(value);
}

Expected<std::string> ImageConvertThread(const ImageConvertSettings& settings,
                                         const BitmapDecoder& decoder,
                                         const ImageConvertHooks& hooks) {
    return Run(settings, decoder, hooks).Go();
}

}  // namespace tarvo
