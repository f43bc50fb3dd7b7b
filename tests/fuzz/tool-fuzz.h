// tool-fuzz: runs the whole tool (WinMain and tool/, compiled in) against
// the fake driver manager for the fuzz targets of the tool, and stops the
// process when a run leaves a memory block or a handle behind.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "fake-odbc.h"
#include "sys-double.h"
#include "sys.h"
#include "tarn-internal.h"

// Sends standard output to nowhere once: the tool prints every report there,
// which would only slow the fuzzer down.
inline void ToolFuzz_QuietOutput() {
    static bool quiet = false;
    if (!quiet) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
        quiet = true;
    }
}

// A result of two rows of an integer, a short text and a long text read
// with SQLGetData; every command at the prompt answers it.
inline void ToolFuzz_ScriptResult() {
    static const FakeColumn kColumns[] = {{"id", 4, 10}, {"name", 12, 20}, {"note", -1, 100}};
    FakeOdbc_SetColumns(kColumns, 3);
    FakeValue first[] = {FakeOdbc_Int(1), FakeOdbc_Text("alpha"), FakeOdbc_Text("long one")};
    FakeValue second[] = {FakeOdbc_Int(2), FakeOdbc_Null(), FakeOdbc_Text("long two")};
    FakeOdbc_AddRow(first);
    FakeOdbc_AddRow(second);
}

// Runs WinMain over argc arguments (argv[argc] null) with the keys queued
// before, without a history file; aborts when a block or a handle is left
// afterwards. Returns WinMain's exit code.
inline int ToolFuzz_Run(int argc, char** argv) {
    ToolFuzz_QuietOutput();
    setenv("QUERIST_HISTFILE", "", 1);
    Sys_SetArgs(argc, argv);
    int exitCode = WinMain(nullptr, nullptr, nullptr, 0);
    Core_Flush();
    if (g_mem.blockCount != 0 || g_mem.bytesInUse != 0) std::abort();
    if (FakeOdbc_LiveHandles() != 0) std::abort();
    return exitCode;
}

// Reads away what a run left of its input, so that the next run starts
// with an empty reader.
inline void ToolFuzz_DrainInput() {
    char rest[64];
    int length = 0;
    while (Sys_ReadLine(rest, sizeof rest, &length) == 1) {
    }
}
