// The POSIX side of dynamic_library.h: dlopen and dlsym.
#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <utility>

#include "platform/program_path.h"

namespace tarvo {

Expected<DynamicLibrary> DynamicLibrary::Load(const std::string& fileName) {
    std::string besideProgram = ProgramFolder() + "/" + fileName;
    // The slash in the path keeps dlopen from searching, so a copy beside the program wins.
    // RTLD_NOW makes unresolved functions fail here, not at their first call.
    if (void* handle = ::dlopen(besideProgram.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        return DynamicLibrary(handle);
    }
    if (void* handle = ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        return DynamicLibrary(handle);
    }
    // Describes the second attempt, the latest failure.
    const char* reason = ::dlerror();
    return Error{"cannot load " + fileName + (reason ? std::string(": ") + reason : "")};
}

void* DynamicLibrary::Symbol(const char* name) const {
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

void DynamicLibrary::Unload() {
    // Cleared as it is closed, so unloading again does nothing.
    if (handle_)
        ::dlclose(std::exchange(handle_, nullptr));
}

}  // namespace tarvo
