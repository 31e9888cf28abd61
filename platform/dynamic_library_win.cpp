// The Windows side of dynamic_library.h: LoadLibraryW and GetProcAddress.
#include <windows.h>

#include <utility>

#include "platform/dynamic_library.h"
#include "platform/program_path.h"
#include "platform/utf16_win.h"

namespace tarvo {

namespace {

HMODULE LoadFrom(const std::string& path) {
    // No "cannot find the DLL" box from the system: the caller says why.
    const UINT oldMode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = ::LoadLibraryW(Utf16(path).c_str());
    ::SetErrorMode(oldMode);
    return module;
}

}  // namespace

Expected<DynamicLibrary> DynamicLibrary::Load(const std::string& fileName) {
    if (HMODULE module = LoadFrom(ProgramFolder() + "\\" + fileName))
        return DynamicLibrary(module);
    if (HMODULE module = LoadFrom(fileName))
        return DynamicLibrary(module);
    return Error{"cannot load " + fileName + ": " + SystemErrorText(::GetLastError())};
}

void* DynamicLibrary::Symbol(const char* name) const {
    if (!handle_)
        return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void DynamicLibrary::Unload() {
    if (handle_)
        ::FreeLibrary(static_cast<HMODULE>(std::exchange(handle_, nullptr)));
}

}  // namespace tarvo
