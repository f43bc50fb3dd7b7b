// The core started as the tool starts it, once per test program, and the
// console output of a piece of test code.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "sys.h"
#include "tarn-core.h"

// Starts the core the first time it is called: program as the only argument,
// the tool's flags (console only, no message box) and, when memoryLimit is
// not 0, the memory tracker with that limit. Later calls do nothing.
inline void StartCoreOnce(const char* program, int32_t memoryLimit) {
    static bool started = false;
    if (started) {
        return;
    }
    static char name[64];
    static char* argv[] = {name, nullptr};
    std::snprintf(name, sizeof name, "%s", program);
    Sys_SetArgs(1, argv);
    Core_Init("debug.log", CORE_CONSOLE | CORE_NOMSGBOX);
    if (memoryLimit != 0) {
        Mem_Init(memoryLimit);
    }
    started = true;
}

// What body wrote to standard output; flush writes out what is buffered
// before and after it, so that only body's output is caught.
template <class F>
std::string Captured(F body, void (*flush)() = Core_Flush) {
    flush();
    testing::internal::CaptureStdout();
    body();
    flush();
    return testing::internal::GetCapturedStdout();
}
