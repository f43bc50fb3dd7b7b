// tarn-core: start-up and shutdown, the core lock, the output path of every
// message, assertions and the seconds clock.
#include "tarn-internal.h"

#include <cstring>

#include "sys.h"

const char CORE_MODULE[] = "vezovavu\\tarn-core";

CoreState g_core = {0, {}, {}, 0, 0, 0, nullptr, 0, {}, nullptr, 1, 0};

namespace {

const char kVersion[] = "0.50";          // version text of the library
const char kRevision[] = "9.517.1219.07";  // revision text of the library
constexpr int kPathSize = 260;          // size of the core's path buffers
constexpr int kLongTextLimit = 4086;    // longest message that is not reported as cut
constexpr int kSectionWidth = 79;       // characters of a banner line before its newline

// Clock state of Core_Seconds.
struct ClockState {
    uint64_t lastTick;   // last millisecond count read
    uint64_t tickWraps;  // wrap-arounds of the 32-bit count seen
};
ClockState g_clock = {0, 0};

// Switches the lock bypass while holding the lock; a value it already has
// changes nothing. The bypass is left on when no lock exists.
void Core_SetBypass(int value) {
    if (g_core.lockBypass == value || g_core.coreLock == nullptr) {
        return;
    }
    Sys_LockTake(g_core.coreLock);
    g_core.lockBypass = value;
    Sys_LockRelease(g_core.coreLock);
}

// The module's own path without a long-path prefix; empty when unknown.
void Core_ModulePath(char* path) {
    Sys_ModulePath(path, kPathSize);
    if (Str_StartsWithNoCase(path, "\\\\?\\UNC\\")) {
        char rest[kPathSize];
        Str_CopyN(rest, path + 8, kPathSize);
        Str_Copy(path, "\\\\");
        Str_CopyN(path + 2, rest, kPathSize - 2);
    } else if (Str_StartsWithNoCase(path, "\\\\?\\")) {
        char rest[kPathSize];
        Str_CopyN(rest, path + 4, kPathSize);
        Str_Copy(path, rest);
    }
}

// Builds the debug log path from the log name: an absolute name as it is,
// any other in the module's directory (cut to fit the 260 bytes).
void Core_BuildLogPath(const char* logName, char* path) {
    if ((logName[0] != '\0' && logName[1] == ':') || logName[0] == '/' || logName[0] == '\\') {
        Str_CopyN(path, logName, kPathSize);
        return;
    }
    Core_ModulePath(path);
    int cut = 0;
    for (int i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '\\' || path[i] == '/') {
            cut = i + 1;
        }
    }
    path[cut] = '\0';
    const char* name = Str_Length(logName) < 2 ? "debug.log" : logName;
    Str_CopyN(path + cut, name, kPathSize - cut);
}

// 1 when console output of the calling thread reaches standard output under
// flags: the console is on and set up, and with CORE_THREADED only the main
// thread writes there.
int Core_ConsoleTakes(uint32_t flags) {
    return (flags & CORE_CONSOLE) && g_core.consoleOut != 0 &&
           !((flags & CORE_THREADED) && Sys_ThreadId() != g_core.mainThread);
}

// Ends a refused start with the abort text of message at the location
// recorded last. When no output would take that text (no console set up, no
// log file, no error log), the message box is shown even with CORE_NOMSGBOX,
// so that the text reaches standard error and a refused start never ends
// without a word.
[[noreturn]] void Core_Refuse(const char* message) {
    const uint32_t flags = g_core.coreFlags;
    if (!Core_ConsoleTakes(flags) && !(flags & (CORE_LOGFILE | CORE_ERRORLOG))) {
        g_core.coreFlags = flags & ~CORE_NOMSGBOX;
    }
    Core_Abort(message);
}

}  // namespace

// ---- start-up and shutdown -------------------------------------------------

int Core_Init(const char* logName, uint32_t flags) {
    if (logName == nullptr) {
        Core_Where(CORE_MODULE, __LINE__);
        Core_Refuse("Pointer is NULL\n");
    }
    g_core.mainThread = Sys_ThreadId();
    if (g_core.coreLock != nullptr) {
        Core_Where(CORE_MODULE, __LINE__);
        Core_Refuse("Vezovavu already initialized\n");
    }
    g_core.coreLock = Sys_LockCreate();
    Core_SetBypass(0);
    if (!Sys_HasCommandLine()) {
        Core_Where(CORE_MODULE, __LINE__);
        Core_Refuse("Unable to retrieve commandline!\n");
    }
    char path[kPathSize];
    Core_BuildLogPath(logName, path);
    return Core_Configure(path, flags);
}

int Core_Configure(const char* logPath, uint32_t flags) {
    Core_Lock();
    g_core.coreFlags = flags;
    if (logPath != nullptr) {
        Str_CopyN(g_core.debugLogPath, logPath, kPathSize);
    }
    if ((flags & CORE_THREADED) && !(flags & CORE_APPEND)) {
        Core_Where(CORE_MODULE, __LINE__);
        Core_Refuse("Threaded logging requires append to be on\n");
    }
    Core_LogClose();
    if (flags == 0) {
        Core_Unlock();
        return 1;
    }
    if ((flags & CORE_CONSOLE) && g_core.consoleOut == 0) {
        g_core.consoleOut = 1;
        Sys_SetConsoleTitle(g_core.debugLogPath);
    }
    Core_Unlock();
    if (flags & CORE_VERBOSE) {
        if (kRevision[0] == '?') {
            Core_Print("VezoVavu v%s\n", kVersion);
        } else {
            Core_Print("VezoVavu v%s (rev: %s)\n", kVersion, kRevision);
        }
    }
    return 1;
}

int Core_Shutdown() {
    Core_LogClose();
    g_core.coreFlags |= CORE_APPEND;
    Core_SetBypass(1);
    if (g_core.coreLock != nullptr) {
        Sys_LockClose(g_core.coreLock);
        g_core.coreLock = nullptr;
    }
    return 1;
}

// ---- lock ------------------------------------------------------------------

int Core_Lock() {
    if (g_core.lockBypass == 1) {
        return 1;
    }
    return Sys_LockTake(g_core.coreLock) ? 1 : 0;
}

int Core_Unlock() {
    if (g_core.lockBypass != 1) {
        Sys_LockRelease(g_core.coreLock);
    }
    return 1;
}

// ---- output ----------------------------------------------------------------

// Hands length bytes to the console (handle 0) or to a file, the latter in
// pieces that fit its int length; results are ignored.
static void Core_PutBytes(int handle, const char* bytes, size_t length) {
    if (handle == 0) {
        if (length > 0) {
            Sys_ConsoleWrite(bytes, length);
        }
        return;
    }
    constexpr size_t kPiece = size_t{1} << 30;
    while (length > 0) {
        const size_t piece = length < kPiece ? length : kPiece;
        Sys_FileWrite(handle, bytes, static_cast<int>(piece));
        bytes += piece;
        length -= piece;
    }
}

void Core_PutText(int handle, const char* text, size_t length, uint32_t flags) {
    if (!(flags & CORE_NOBELL)) {
        Core_PutBytes(handle, text, length);
        return;
    }
    const char* run = text;
    const char* end = text + length;
    for (const char* p = text; p < end; ++p) {
        if (*p != 7) {
            continue;
        }
        Core_PutBytes(handle, run, static_cast<size_t>(p - run));
        Core_PutBytes(handle, " ", 1);
        run = p + 1;
    }
    Core_PutBytes(handle, run, static_cast<size_t>(end - run));
}

int Core_Emit(int kind, const char* prefix, const char* file, int line, const char* format,
              FormatArgs args) {
    char* buffer = g_core.textBuffer;
    const int size = static_cast<int>(sizeof(g_core.textBuffer));
    int length = 0;
    if (kind == 1) {
        length += Str_Printf(buffer, size, "\n\n%s", prefix);
    }
    length += Str_Format(buffer + length, size - length, format, args);
    if (kind == 1) {
        length += Str_Printf(buffer + length, size - length, "       (%s/%d)\n",
                             file != nullptr ? file : "Unknown", line);
    }
    Core_LogWrite(buffer, std::strlen(buffer), kind);
    if (kind == 1 && !(g_core.coreFlags & CORE_NOMSGBOX)) {
        Sys_MessageBox(CORE_BOX_CAPTION, buffer + 2);
    }
    if (length > kLongTextLimit) {
        Core_Emit(0, "", file, line, "\n\n***** Last string too large for debug buffer\n\n",
                  FormatArgs{nullptr, 0});
    }
    return 1;
}

int Core_LogWrite(const char* text, size_t length, int kind) {
    const uint32_t flags = g_core.coreFlags;
    if (Core_ConsoleTakes(flags)) {
        Core_PutText(0, text, length, flags);
    }
    if ((flags & CORE_LOGFILE) || (kind == 1 && (flags & CORE_ERRORLOG))) {
        Core_LogFileWrite(text, length, kind);
    }
    return 1;
}

int Core_PrintList(const char* format, FormatArgs args) {
    const uint32_t flags = g_core.coreFlags;
    if (!(flags & (CORE_CONSOLE | CORE_LOGFILE | CORE_ALWAYSFORMAT))) {
        return 1;
    }
    Core_Lock();
    Core_Emit(0, "", g_core.whereFile, g_core.whereLine, format, args);
    Core_Unlock();
    return 1;
}

int Core_PrintLockedList(const char* format, FormatArgs args) {
    return Core_Emit(0, "", g_core.whereFile, g_core.whereLine, format, args);
}

int Core_Write(const char* text) { return Core_WriteLength(text, std::strlen(text)); }

int Core_WriteLength(const char* text, size_t length) {
    if (g_core.coreFlags == 0) {
        return 1;
    }
    Core_Lock();
    Core_LogWrite(text, length, 0);
    Core_Unlock();
    return 1;
}

void Core_CopyReports(int handle) {
    Core_Lock();
    g_core.reportCopy = handle;
    Core_Unlock();
}

// Copies length bytes of a report just written to the console to the
// handle of Core_CopyReports. REQUIRES: the caller holds the core lock.
static void Core_CopyReport(const char* text, size_t length) {
    if (g_core.reportCopy != 0) {
        Core_PutBytes(g_core.reportCopy, text, length);
    }
}

int Core_ReportList(const char* format, FormatArgs args) {
    Core_Lock();
    Core_Emit(0, "", g_core.whereFile, g_core.whereLine, format, args);
    Core_CopyReport(g_core.textBuffer, std::strlen(g_core.textBuffer));
    Core_Unlock();
    return 1;
}

int Core_ReportWrite(const char* text) {
    const size_t length = std::strlen(text);
    Core_Lock();
    if (g_core.coreFlags != 0) {
        Core_LogWrite(text, length, 0);
    }
    Core_CopyReport(text, length);
    Core_Unlock();
    return 1;
}

int Core_Section(const char* title) {
    if (g_core.coreFlags == 0) {
        return 1;
    }
    Core_Lock();
    char* buffer = g_core.textBuffer;
    const int size = static_cast<int>(sizeof(g_core.textBuffer));
    int length = title != nullptr ? Str_Printf(buffer, size, "====[%s]", title)
                                  : Str_Printf(buffer, size, "====");
    for (; length < kSectionWidth; ++length) {
        buffer[length] = '=';
    }
    buffer[kSectionWidth] = '\n';
    Core_LogWrite(buffer, kSectionWidth + 1, 0);
    Core_Unlock();
    return 1;
}

// The system layer guards its buffers itself; a flush touches no state of
// the core, so it takes no core lock.
void Core_Flush() { Sys_FlushAll(); }

void Core_FlushConsole() { Sys_FlushConsole(); }

// ---- assertions ------------------------------------------------------------

void Core_Where(const char* file, int line) {
    Core_Lock();
    Core_SetWhere(file, line);
}

void Core_SetWhere(const char* file, int line) {
    g_core.whereFile = file;
    g_core.whereLine = line;
}

void Core_CheckRecord(const void* record, const char* tag, const char* module, int line) {
    if (record == nullptr) {
        Core_Where(module, line);
        Core_Abort("Pointer is NULL\n");
    }
    if (tag == module) {
        return;
    }
    char text[kPathSize];
    Core_Where(module, line);
    if (tag != nullptr && !Core_ReadText(tag, text, sizeof text)) {
        Core_Abort("Struct mismatch pointer (0x%p:[%*HEX] != %s)\n", record,
                   static_cast<int>(sizeof tag), &tag, module);
    }
    Core_Abort("Struct mismatch pointer (0x%p:%s != %s)\n", record,
               tag != nullptr ? text : nullptr, module);
}

namespace {

constexpr uintptr_t kPageSize = 4096;  // no read of a text crosses such a boundary at once

// Copies up to room bytes of a text from address into copy, never across a
// page boundary; the bytes taken, or -1 when they cannot be read.
int Core_ReadPiece(uintptr_t address, char* copy, int room) {
    const uintptr_t toBoundary = kPageSize - address % kPageSize;
    const int piece =
        toBoundary < static_cast<uintptr_t>(room) ? static_cast<int>(toBoundary) : room;
    return Sys_ReadMemory(copy, reinterpret_cast<const void*>(address), static_cast<size_t>(piece))
               ? piece
               : -1;
}

// Scans count copied bytes of a text: 1 at its terminator, -1 at a byte no
// text of the library holds (a control character or DEL), 0 when the text
// goes on past them.
int Core_ScanText(const char* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 0) {
            return 1;
        }
        if (c < 0x20 || c == 0x7F) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

// Read page by page, so that a text which ends just before memory that
// cannot be read is still taken whole.
int Core_ReadText(const char* text, char* copy, int size) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(text);
    int scan = 0;
    for (int taken = 0; text != nullptr && scan == 0 && taken < size;) {
        const int piece = Core_ReadPiece(start + static_cast<uintptr_t>(taken), copy + taken,
                                         size - taken);
        if (piece < 0) {
            break;
        }
        scan = Core_ScanText(copy + taken, piece);
        taken += piece;
    }
    if (scan != 1) {
        copy[0] = '\0';
    }
    return scan == 1 ? 1 : 0;
}

void Core_AbortList(const char* format, FormatArgs args) {
    Core_Emit(1, "ABORT: ", g_core.whereFile, g_core.whereLine, format, args);
    Core_Unlock();
    if (g_core.coreFlags & CORE_DEBUGBREAK) {
        Sys_DebugBreak();
    }
    Sys_Exit(1);
}

// ---- clock -----------------------------------------------------------------

double Core_Seconds() {
    uint64_t raw = Sys_TickCount();
    if (raw < g_clock.lastTick) {
        if (g_clock.lastTick - raw >= 0x10000) {
            ++g_clock.tickWraps;
        } else {
            raw = g_clock.lastTick;
        }
    }
    g_clock.lastTick = raw;
    const uint64_t milliseconds = raw + g_clock.tickWraps * 4294967296ULL;
    return static_cast<double>(milliseconds) / 1000.0;
}
