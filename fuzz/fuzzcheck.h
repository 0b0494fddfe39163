#pragma once

#include <cstdio>

// Traps, so that libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);    \
            __builtin_trap();                                                                     \
        }                                                                                         \
    } while (false)
