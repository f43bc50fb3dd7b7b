// Shared helpers of the core's tests: a clean core per test, the console's
// output captured, and aborts run in a child process whose standard output
// and standard error are kept in files for exact comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core_start.h"
#include "sys-double.h"
#include "sys.h"
#include "tarn-internal.h"

// The whole content of a file; empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Puts the core back into its state at process start: not started, no lock,
// no flags; memory accounting cleared with the tracking mode given.
inline void ResetCore(int tracking) {
    static char program[] = "test_core";
    static char* argv[] = {program, nullptr};
    if (g_core.coreLock != nullptr) {
        Core_Shutdown();
    }
    Core_LogClose();
    Sys_FlushAll();
    std::memset(&g_core, 0, sizeof g_core);
    g_core.lockBypass = 1;
    g_mem.blockCount = 0;
    g_mem.bytesInUse = 0;
    Mem_SetTracking(tracking);
    Sys_SetArgs(1, argv);
    SysDouble_Reset();
}

// Output of a child that ended with exit code 1.
struct AbortResult {
    std::string out;  // what it wrote to standard output
    std::string err;  // what it wrote to standard error
};

// Runs body in a death-test child, which must end with exit code 1, and
// returns what it wrote. Buffered output of this process is written out
// first so that the child does not write it again.
template <class F>
AbortResult RunAbort(F body) {
    // Named by the test, so that tests running side by side keep their files apart.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string base = testing::TempDir() + test->test_suite_name() + "." + test->name();
    for (size_t at = base.find('/', testing::TempDir().size()); at != std::string::npos;
         at = base.find('/', at))
        base[at] = '_';
    const std::string out = base + ".abort-out";
    const std::string err = base + ".abort-err";
    std::remove(out.c_str());
    std::remove(err.c_str());
    Sys_FlushAll();
    EXPECT_EXIT(
        {
            if (std::freopen(out.c_str(), "w", stdout) == nullptr ||
                std::freopen(err.c_str(), "w", stderr) == nullptr) {
                std::_Exit(3);
            }
            body();
        },
        testing::ExitedWithCode(1), "");
    return AbortResult{ReadWholeFile(out), ReadWholeFile(err)};
}

// The abort text of the core for a message at a location.
inline std::string AbortText(const std::string& message, const std::string& file, int line) {
    return "\n\nABORT: " + message + "       (" + file + "/" + std::to_string(line) + ")\n";
}

// Console output of body, written out through the OS layer.
template <class F>
std::string CaptureConsole(F body) {
    return Captured(body, Sys_FlushAll);
}

// An address as the formatter's "%p" writes it: upper-case hex, at least 8 digits.
inline std::string HexAddress(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%08llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

// Line of the one line of a core source file (CORE_SOURCE_DIR) that holds
// needle, plus offset; 0 when the needle is missing or not unique, so that a
// moved or duplicated assertion shows up as a wrong location.
inline int CoreSourceLine(const char* file, const std::string& needle, int offset = 0) {
    std::ifstream in(std::string(CORE_SOURCE_DIR) + "/" + file);
    std::string text;
    int found = 0;
    int hits = 0;
    for (int line = 1; std::getline(in, text); ++line) {
        if (text.find(needle) != std::string::npos) {
            found = line;
            ++hits;
        }
    }
    return hits == 1 ? found + offset : 0;
}
