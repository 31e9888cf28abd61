// The conversion run of the image tool: every listed bitmap becomes a
// converted image file next to it, then all of them are packed behind the
// image table and a download header into one image data file, and the table
// is written as C source beside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/expected.h"
#include "tools/image/decoded_bitmap.h"

namespace tarvo {

// The run's texts.
inline constexpr const char* kNoImageFilesMessage = "No Image Files";
inline constexpr const char* kTmpFileMessage = "Tmp File could not be opened !\n";
// "Finish up converting!!\n\n%d file(s) has been converted to \"%s\"".
std::string FinishMessage(std::size_t imageCount, const std::string& outputName);

struct ImageConvertSettings {
    std::vector<std::string> bitmapPaths;  // in storage order
    std::string addressText = "0";         // flash start address, hexadecimal
    std::string displaySpeedText = "100";  // preview time per image in milliseconds
    bool tempFileClean = true;             // delete the converted files once packed
    std::string outputFileName = "Image.hdr";
    bool nand = false;  // NAND flash instead of Serial flash
    bool uart = false;  // UART link instead of USB
};

// Where the run shows its pictures. Called on the run's thread.
class ImagePreview {
  public:
    virtual ~ImagePreview() = default;
    // A bitmap as it is converted; it stays until the next one replaces it.
    virtual void ShowBitmap(const DecodedBitmap& bitmap) = 0;
    // After the last bitmap.
    virtual void RemoveBitmap() = 0;
    // A converted image as it is packed, decoded; the run then waits the
    // display speed time and clears it.
    virtual void ShowConvertedImage(const DecodedBitmap& picture) = 0;
    virtual void ClearConvertedImage() = 0;
};

struct ImageConvertHooks {
    std::function<void(int position)> setProgress;  // 0..100; may be empty
    ImagePreview* preview = nullptr;                // none: no pictures and no waits
    const std::atomic<bool>* stopRequested = nullptr;
    // A note for the user that does not stop the run (the table source goes
    // somewhere unexpected); called before anything is written. May be empty.
    std::function<void(const std::string& text)> warn;
};

// Flash start address: hexadecimal, blanks around it and a 0x prefix allowed.
Expected<std::uint32_t> ParseImageAddress(const std::string& text);
// Display speed: decimal milliseconds, blanks around it allowed.
Expected<int> ParseDisplaySpeed(const std::string& text);

// Runs the conversion. Returns the finish message after a complete run, or
// the reason for the early end. Before anything is written the run refuses
// files that would land on each other or on a bitmap (told by the file, not by
// the spelling of its path). Every file it makes is a pending temporary file
// until the end of a complete run, when the image data file, its source file
// and (unless tempFileClean) the converted files appear together; an early
// end, a stop or an interrupt leaves none of them, and older files of the same
// names as they were.
Expected<std::string> ImageConvertThread(const ImageConvertSettings& settings,
                                         const BitmapDecoder& decoder,
                                         const ImageConvertHooks& hooks = {});

}  // namespace tarvo
