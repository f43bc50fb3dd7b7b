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
#include <vector>

#include <unistd.h>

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
    // Named by the test and the process, so that tests running side by side,
    // in this build or another one's suite, keep their files apart.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string base = testing::TempDir() + test->test_suite_name() + "." + test->name() + "." +
                       std::to_string(getpid());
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
    AbortResult result{ReadWholeFile(out), ReadWholeFile(err)};
    std::remove(out.c_str());
    std::remove(err.c_str());
    return result;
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

// The lines of a core source file (CORE_SOURCE_DIR), first line at index 0.
inline std::vector<std::string> CoreSourceLines(const char* file) {
    std::ifstream in(std::string(CORE_SOURCE_DIR) + "/" + file);
    std::vector<std::string> lines;
    for (std::string text; std::getline(in, text);) {
        lines.push_back(text);
    }
    return lines;
}

// Line number of the check that a located abort names, found by the check's
// own text in a core source file: the nearest line holding check from the
// one line holding anchor (the message of the abort, or the head of the
// function whose argument checks follow it), searching upward with
// direction -1 and downward with +1, the anchor's line included. 0 when the
// anchor is missing or not unique, or no such check follows, so that a moved
// or duplicated check shows up as a wrong location while a comment or a
// blank line added anywhere changes nothing.
inline int CoreCheckLine(const char* file, const std::string& anchor, const std::string& check,
                         int direction) {
    const std::vector<std::string> lines = CoreSourceLines(file);
    int at = -1;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        if (lines[i].find(anchor) != std::string::npos) {
            if (at >= 0) {
                return 0;
            }
            at = i;
        }
    }
    for (int i = at; at >= 0 && i >= 0 && i < static_cast<int>(lines.size()); i += direction) {
        if (lines[i].find(check) != std::string::npos) {
            return i + 1;
        }
    }
    return 0;
}

// The line of the Core_Where that locates the abort with message text.
inline int CoreWhereLine(const char* file, const std::string& message) {
    return CoreCheckLine(file, message, "Core_Where(", -1);
}
