// The internal steps and shared state of the base layer (tarn-core and
// tarn-str): the records behind the core's globals, the writer's and the
// tracker's own steps, and the formatter's field builder. Only the files of
// these two modules and their tests include it; the rest of the library and
// the tool use the public headers alone.
#pragma once

#include <cstdint>

#include "tarn-core.h"
#include "tarn-str.h"

// The process-wide state of the core.
struct CoreState {
    uint32_t coreFlags;        // flags of Core_Init; 0 = not started, all output off
    char debugLogPath[260];    // full path of the debug log; also the console title
    char openLogPath[260];     // path of the log file now open
    int logFile;               // handle of the open log file; 0 = none
    int consoleOut;            // 1 once standard output is set up
    uint32_t mainThread;       // id of the thread that called Core_Init
    const char* whereFile;     // location text recorded by Core_Where / Core_SetWhere
    int whereLine;             // source line recorded with it
    char textBuffer[4096];     // the one buffer in which messages are composed
    void* coreLock;            // the core lock; null when not created
    int lockBypass;            // 1 = lock operations do nothing
    int reportCopy;            // file handle Core_Report copies to; 0 = none
};

// One block's tracking record, placed at the first 8-byte boundary after the
// block's trailing guard inside the same allocation.
struct MemRecord {
    int32_t srcLine;           // source line given to Mem_Alloc
    const char* srcFile;       // location text given to Mem_Alloc (kept, not copied)
    int32_t reqSize;           // requested size
    int32_t allocFlags;        // flags given to Mem_Alloc
    unsigned char* blockBase;  // start of the block (its leading guard)
    MemRecord* nextRecord;     // next older record, null at the end
    MemRecord* prevRecord;     // next newer record, null at the head
};

// Memory accounting and tracking state.
struct MemState {
    int32_t blockCount;        // live blocks
    int32_t bytesInUse;        // block bytes of live blocks, guards and rounding included
    int32_t byteLimit;         // ceiling on bytesInUse
    int32_t peakBlocks;        // highest blockCount since Mem_Init
    int32_t peakBytes;         // highest bytesInUse since Mem_Init
    int32_t trackingOn;        // 1 = blocks carry a MemRecord and are listed
    MemRecord* liveHead;       // newest record
    uintptr_t lowestAddress;   // lowest block start seen
    uintptr_t highestAddress;  // highest block end seen
};

extern CoreState g_core;
extern MemState g_mem;

// ---- the writer -------------------------------------------------------------

// Caption of the message box that shows an abort or a failed log file.
inline constexpr char CORE_BOX_CAPTION[] = "Internal error...";

// Composes a message and writes it out. Kind 0 is ordinary text, 1 an abort.
int Core_Emit(int kind, const char* prefix, const char* file, int line, const char* format,
              FormatArgs args);
// Writes length bytes of a composed text to the console and, by the flags,
// to the log files.
int Core_LogWrite(const char* text, size_t length, int kind);
// The same without lock and flag test. REQUIRES: the caller holds the lock.
int Core_PrintLockedList(const char* format, FormatArgs args);
template <class... T>
int Core_PrintLocked(const char* format, const T&... args) {
    auto pack = Format_PackAll(args...);
    return Core_PrintLockedList(format, pack.View());
}
// Records the location without taking the lock.
void Core_SetWhere(const char* file, int line);
// Writes length bytes of text to a file handle, or to the console when
// handle is 0; with CORE_NOBELL every BEL is written as a space.
void Core_PutText(int handle, const char* text, size_t length, uint32_t flags);
// The log-file side of Core_LogWrite: names, opens and writes the debug log
// or, for an abort text with CORE_ERRORLOG, the error log.
void Core_LogFileWrite(const char* text, size_t length, int kind);
// Closes the open log file, if any; openLogPath stays.
void Core_LogClose();
// Copies the text at text into copy (size bytes, REQUIRES size > 0) without
// ever faulting; 1 when it could be read, ends within size - 1 characters
// and holds no control character or DEL, else 0 with copy empty (also for a
// NULL text).
int Core_ReadText(const char* text, char* copy, int size);

// ---- the memory tracker -----------------------------------------------------

// 1 when both guards are intact; otherwise prints the damage and returns 0 (or aborts when strict).
// A block outside the range, of a size below 1, or whose guards cannot be
// read aborts as an invalid address, strict or not.
int Mem_CheckBlock(int strict, unsigned char* block, int32_t size, const char* file, int line);
// 1 when the record is sound; otherwise aborts. A record or link that cannot
// be read counts as an invalid address; nothing is read through it.
int Mem_CheckLinks(MemRecord* record, unsigned char* block, int32_t size, const char* file, int line);
// Verifies every tracked block; 1 or aborts. A loop in the list ends in the
// abort of the count mismatch.
int Mem_CheckAll();
// One line per live block, newest first (tracking mode only). A record that
// cannot be read or does not link back to the one listed before it ends the
// listing with a line that names it, so no block is listed twice; one whose
// source text cannot be read is listed as damaged.
int Mem_ListBlocks();
// 1 when the address lies within the range of blocks seen.
int Mem_InRange(uintptr_t address);
// Switches tracking mode. REQUIRES: no block is live.
void Mem_SetTracking(int on);

// ---- the formatter ----------------------------------------------------------

// Field flags of one directive.
enum : uint32_t {
    FMT_NEGATIVE = 0x01,  // the value is negative: a "-" is written
    FMT_RIGHT = 0x02,     // padding goes before the text
    FMT_ZERO = 0x04,      // padding is "0" and the sign comes before it
    FMT_UPPER = 0x08,     // letters of the text are written upper case
    FMT_PLUS = 0x10,      // a "+" is written for a value that is not negative
    FMT_GROUP = 0x20,     // the integer part is grouped by threes with ","
};

// The formatter's record for one call: the output sink and the field being built.
struct FormatState {
    int32_t width;       // field width of the directive; the byte count of a dump
    uint32_t flags;      // FMT_* flags of the directive
    int32_t length;      // characters of the field's text
    int32_t zeros;       // "0" characters between the sign and the text
    char* writePos;      // next byte of the caller's buffer to store
    char* end;           // one past the last byte that may be stored
    int32_t count;       // characters stored so far in this call
    char digits[60];     // scratch for a number, a character or an address
    const char* text;    // first character of the field's text
};

// Stores one character; 0 when the buffer is full.
int Format_PutChar(FormatState* state, char c);
// Writes the field whose text is state->text, stepping `step` bytes per character.
int Format_EmitField(FormatState* state, int step);
// Kinds of Format_Number.
enum FormatKind { FORMAT_BASE2 = 2, FORMAT_BASE8 = 8, FORMAT_BASE10 = 10, FORMAT_BASE16 = 16,
                  FORMAT_FIXED1616 = 1, FORMAT_FLOAT = 0 };
// Converts a number into state->digits, sets state->text and adds to state->length.
int Format_Number(FormatState* state, uint64_t value, int isSigned, double real,
                  FormatKind kind, int precision);
