// Windows only, included first into every test program of the Windows build:
// POSIX's setenv and unsetenv, which the shared tests use to set a variable
// for one case, over the C runtime's _putenv_s (which also sets the process
// environment that the system's calls read).
#pragma once

#include <stdlib.h>

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name) != nullptr)
        return 0;
    return _putenv_s(name, value);
}

inline int unsetenv(const char* name) {
    return _putenv_s(name, "");
}
