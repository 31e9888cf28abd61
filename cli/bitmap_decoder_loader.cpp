#include "cli/bitmap_decoder_loader.h"

#include "cli/bitmap_decoder_module.h"

namespace tarvo::cli {

Expected<LoadedBitmapDecoder> LoadBitmapDecoder() {
    const std::string fix = std::string(" (the image command needs ") + kBitmapDecoderModule +
                            " beside tarvo-cli: install Tarvo again or rebuild it)";
    auto module = DynamicLibrary::Load(kBitmapDecoderModule);
    if (!module)
        return Error{"cannot decode bitmaps: " + module.error().message + fix};
    auto entry = module->Find<BitmapDecoderExport>(kBitmapDecoderExport);
    DecodeBitmapFunction decode = entry ? entry() : nullptr;
    if (!decode)
        return Error{std::string("cannot decode bitmaps: ") + kBitmapDecoderModule + " has no " +
                     kBitmapDecoderExport + fix};
    return LoadedBitmapDecoder{std::move(*module), decode};
}

}  // namespace tarvo::cli
