// Loading a shared library by name and looking up its exports: the stand-in
// for loading a DLL by file name.
#pragma once

#include <string>

#include "platform/expected.h"

// The file name this system gives a shared library of ours called base, as a
// string literal: "libVoxa100.so" on Linux, "Voxa100.dll" on Windows (where
// no "lib" goes in front).
#ifdef _WIN32
#define TARVO_SHARED_LIBRARY_FILE(base) base ".dll"
#else
#define TARVO_SHARED_LIBRARY_FILE(base) "lib" base ".so"
#endif

namespace tarvo {

class DynamicLibrary {
  public:
    // Loads fileName (e.g. "libVoxa100.so", "Voxa100.dll") from the program's folder first,
    // then through the usual search path.
    static Expected<DynamicLibrary> Load(const std::string& fileName);

    DynamicLibrary() = default;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    ~DynamicLibrary();

    bool loaded() const { return handle_ != nullptr; }
    // The address of an exported symbol, or null.
    void* Symbol(const char* name) const;
    template <typename Function>
    Function Find(const char* name) const {
        return reinterpret_cast<Function>(Symbol(name));
    }
    void Unload();

  private:
    explicit DynamicLibrary(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

}  // namespace tarvo
