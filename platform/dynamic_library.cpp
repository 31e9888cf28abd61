// What both sides of dynamic_library.h share: ownership of the handle, which
// each side's Unload releases.
#include "platform/dynamic_library.h"

#include <utility>

namespace tarvo {

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        Unload();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

DynamicLibrary::~DynamicLibrary() {
    Unload();
}

}  // namespace tarvo
