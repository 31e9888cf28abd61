// A broken rule in a fuzz target: trap at once, so the fuzzer keeps the input.
#pragma once

#define CHECK(condition)      \
    do {                      \
        if (!(condition))     \
            __builtin_trap(); \
    } while (false)
