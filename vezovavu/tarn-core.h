// tarn-core: start-up and shutdown, the re-entrant core lock, the one output
// path of every message, assertions, the seconds clock, memory accounting and
// the memory tracker, log files, and the command-line tokeniser.
//
// Programming faults are never returned: Core_Where followed by Core_Abort
// prints the located message and ends the process with exit code 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarn-str.h"

// Record tag of the core; also the location text of tarn-core.cpp. Every
// other file of the module passes its own path text as the location of its
// aborts and allocations, so that a location leads to the file and line.
extern const char CORE_MODULE[];

// The program's entry, supplied by the program that links the library; main
// (tarn-main.cpp) calls it with the rebuilt command line and ends the process
// with its result.
int WinMain(void* instance, void* previousInstance, char* commandLine, int showWindow);

// Option flags of Core_Init and Core_Configure.
enum : uint32_t {
    CORE_CONSOLE = 0x0001,       // text goes to standard output
    CORE_LOGFILE = 0x0002,       // text goes to the debug log file
    CORE_VERBOSE = 0x0004,       // banners and memory summaries
    CORE_APPEND = 0x0008,        // the debug log is appended to, not cut
    CORE_NOMSGBOX = 0x0010,      // an abort shows no message box
    CORE_TIMESTAMP = 0x0020,     // every log-file write starts with date and time
    CORE_DATEDLOG = 0x0040,      // the log file name carries the date
    CORE_ERRORLOG = 0x0080,      // abort texts go to a separate error log
    CORE_THREADED = 0x0100,      // console only from the main thread; per-thread logs
    CORE_MEMTRACE = 0x0200,      // a trace line per allocation and release
    CORE_ALWAYSFORMAT = 0x0400,  // Core_Print composes even with no output on
    CORE_NOBELL = 0x0800,        // BEL characters are written as spaces
    CORE_DEBUGBREAK = 0x1000,    // an abort breaks into an attached debugger
    CORE_MEMCHECK = 0x2000,      // every Mem_Alloc and Mem_Free checks all blocks
    CORE_NOCOMMIT = 0x8000,      // log-file writes are not committed one by one
};

// Allocation flags of Mem_Alloc and Mem_Free.
enum : int32_t {
    MEM_LOCAL = 0x0002,  // the block comes from the second heap
};

// Starts the core. REQUIRES: logName is not NULL; not already started. Its
// refusals abort with their text; when no output would take that text yet
// (no console set up, no log file, no error log), the message box shows it
// even with CORE_NOMSGBOX, on standard error.
int Core_Init(const char* logName, uint32_t flags);
// Replaces the flags and, when logPath is not NULL, the debug log path.
// CORE_THREADED without CORE_APPEND is refused as Core_Init's refusals are.
int Core_Configure(const char* logPath, uint32_t flags);
// Closes the log file and the lock; output keeps working, unlocked, and a
// later log-file write appends to its file.
int Core_Shutdown();
// Takes the core lock; 0 when the wait failed.
int Core_Lock();
// Releases the core lock once.
int Core_Unlock();

// Formatted message, locked; nothing unless console, log file or always-format is on.
int Core_PrintList(const char* format, FormatArgs args);
// Writes length bytes of text unchanged, locked, zero bytes included; no
// length limit. Nothing unless an output is on. Returns 1.
int Core_WriteLength(const char* text, size_t length);
// Core_WriteLength of a terminated text.
int Core_Write(const char* text);
// Names a file handle of the system layer (Sys_FileOpen) that the reports
// of failures are copied to besides the console, as the program's results
// log; 0 names none. Core_Report and Core_ReportWrite write there.
void Core_CopyReports(int handle);
// Core_PrintList and Core_Write for the report of a failure: the same text,
// also copied to the handle of Core_CopyReports.
int Core_ReportList(const char* format, FormatArgs args);
int Core_ReportWrite(const char* text);
// Writes a banner line of 79 characters; the title may be NULL.
int Core_Section(const char* title);
// Takes the lock and records the location of the abort that follows.
void Core_Where(const char* file, int line);
// Prints the abort text and ends the process with exit code 1.
[[noreturn]] void Core_AbortList(const char* format, FormatArgs args);
// Writes out everything buffered for the console and the open files.
void Core_Flush();
// Writes out what is buffered for the console alone.
void Core_FlushConsole();

// Seconds of a monotonic millisecond clock.
double Core_Seconds();

template <class... T>
int Core_Print(const char* format, const T&... args) {
    auto pack = Format_PackAll(args...);
    return Core_PrintList(format, pack.View());
}
template <class... T>
int Core_Report(const char* format, const T&... args) {
    auto pack = Format_PackAll(args...);
    return Core_ReportList(format, pack.View());
}
template <class... T>
[[noreturn]] void Core_Abort(const char* format, const T&... args) {
    auto pack = Format_PackAll(args...);
    Core_AbortList(format, pack.View());
}

// Stops the program, located at module and line, unless record is not NULL
// and tag, its tag field, is module's own tag. tag is read only by the caller,
// and only for a record that is not NULL: REQUIRES a record that is not NULL
// to be readable memory. A foreign tag is never followed blindly: the
// mismatch message shows its text only when that can be read safely as a
// text, and otherwise the bytes of the tag field.
void Core_CheckRecord(const void* record, const char* tag, const char* module, int line);
// The assertion of every module: a NULL pointer stops the program, located
// at file (the path text of the file that holds the check) and its line.
#define CORE_REQUIRE_POINTER(file, pointer)            \
    do {                                               \
        if ((pointer) == nullptr) {                    \
            Core_Where((file), __LINE__);              \
            Core_Abort("Pointer is NULL\n");           \
        }                                              \
    } while (0)

// Starts memory accounting with a byte limit.
int Mem_Init(int32_t limit);
// Prints peak use and what was not released.
int Mem_Report();
// Returns size zeroed bytes; every failure aborts.
void* Mem_Alloc(int32_t size, int32_t flags, const char* file, int line);
// Releases a block; size and MEM_LOCAL must be those of the allocation. Returns NULL.
// An address that lies outside every block seen, cannot be read, or (in
// tracking mode) whose record does not hold together aborts. A block released
// twice cannot always be caught: nothing in the call tells a stale address
// from a live one, so once the heap has handed the same address out again, a
// second release with the same size takes the new owner's block (in tracking
// mode another size is caught as a tracking mismatch).
void* Mem_Free(void* address, int32_t size, int32_t flags, const char* file, int line);
// Tokeniser of a command line. Separators are bytes 1 to 32 (bytes from 128
// up are ordinary characters, so UTF-8 text stays whole); quotes group: the
// text of a field that begins with a quote starts after it, a doubled quote
// is a literal pair inside quotes and out, and any other quote opens or
// closes quoting.
// Stores the number of fields in count; 1 when it is not 0.
int Core_CountFields(const char* text, int* count);
// Copies field n into buffer (at most size - 1 characters); 0 when there is none.
int Core_GetField(const char* text, int n, char* buffer, int size);
// Finds field n: first and last character; count (optional) gets the fields seen.
int Core_FindField(const char* text, int n, int* count, const char** start, const char** end);
// Copies start..end into buffer, a doubled quote giving one. Returns 1.
int Core_CopyField(const char* start, const char* end, char* buffer, int size);
