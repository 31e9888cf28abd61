#include "cli/bitmap_decoder_loader.h"

#include <dlfcn.h>

#include <string>

#include "cli/bitmap_decoder_module.h"
#include "platform/program_path.h"

namespace tarvo::cli {

Expected<BitmapDecoder> LoadBitmapDecoder() {
    const std::string fix = std::string(" (the image command needs ") + kBitmapDecoderModule +
                            " beside tarvo-cli: install Tarvo again or rebuild it)";
    const std::string path = ProgramFolder() + "/" + kBitmapDecoderModule;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) {
        const char* reason = ::dlerror();  // names the file and why it did not load
        return Error{"cannot decode bitmaps: " +
                     (reason ? std::string(reason) : "cannot load " + path) + fix};
    }
    auto entry = reinterpret_cast<BitmapDecoderExport>(::dlsym(module, kBitmapDecoderExport));
    DecodeBitmapFunction decode = entry ? entry() : nullptr;
    if (!decode)
        return Error{"cannot decode bitmaps: " + path + " has no " + kBitmapDecoderExport + fix};
    return BitmapDecoder(decode);
}

}  // namespace tarvo::cli
