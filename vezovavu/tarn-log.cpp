// tarn-log: the log-file side of the core's writer. Names the debug log
// (plain, dated, per thread) or the error log, keeps one file open between
// writes, opens with retries, stamps and commits each write.
#include <cstddef>
#include <cstring>

#include "sys.h"
#include "tarn-internal.h"

namespace {

constexpr int kNameSize = 260;        // a log file name
constexpr int kExtensionSize = 18;    // an extension split off a name
constexpr int kSuffixSize = 64;       // a date or thread suffix with its extension
constexpr int kStampSize = 80;        // a time stamp
constexpr int kBoxSize = 4096;        // the text of the failure box
constexpr int kOpenAttempts = 10;     // opens tried before the failure box
constexpr uint32_t kRetryPause = 100;  // milliseconds between two opens
constexpr int kReadWrite = 0x0180;    // permission of new files: read and write

int Log_IsSeparator(char c) { return c == '\\' || c == '/'; }

// Cuts the extension off the file name part of name into extension (at most
// 17 characters); a name without one keeps whole and gets "log".
void Log_SplitExtension(char* name, char* extension) {
    for (int i = Str_Length(name) - 1; i >= 0 && !Log_IsSeparator(name[i]); --i) {
        if (name[i] == '.') {
            Str_CopyN(extension, name + i + 1, kExtensionSize);
            name[i] = '\0';
            return;
        }
    }
    Str_Copy(extension, "log");
}

// Appends text to name, cut to the room left in its 260 bytes.
void Log_Append(char* name, const char* text) {
    const int length = Str_Length(name);
    Str_CopyN(name + length, text, kNameSize - length);
}

// The debug log's name for the flags: dated, then per thread.
void Log_DebugName(char* name, uint32_t flags) {
    char extension[kExtensionSize];
    char suffix[kSuffixSize];
    Str_CopyN(name, g_core.debugLogPath, kNameSize);
    if (flags & CORE_DATEDLOG) {
        SysTime now;
        Sys_LocalTime(&now);
        Log_SplitExtension(name, extension);
        Str_Printf(suffix, kSuffixSize, "-%.2d%.2d%.2d.%s", now.month, now.day, now.year % 100,
                   extension);
        Log_Append(name, suffix);
    }
    const uint32_t thread = Sys_ThreadId();
    if ((flags & CORE_THREADED) && thread != g_core.mainThread) {
        Log_SplitExtension(name, extension);
        Str_Printf(suffix, kSuffixSize, "-%d.%s", static_cast<int32_t>(thread), extension);
        Log_Append(name, suffix);
    }
}

// The error log's name: the debug log's extension replaced by "err", or its
// file name by "error.log" when it has no extension; a bare name without
// either gets ".err" appended.
void Log_ErrorName(char* name) {
    Str_CopyN(name, g_core.debugLogPath, kNameSize);
    for (int i = Str_Length(name) - 1; i >= 0; --i) {
        if (name[i] == '.' || Log_IsSeparator(name[i])) {
            name[i + 1] = '\0';
            Log_Append(name, name[i] == '.' ? "err" : "error.log");
            return;
        }
    }
    Log_Append(name, ".err");
}

// Writes the time stamp of a log-file write into stamp; returns its length.
size_t Log_Stamp(char* stamp) {
    SysTime now;
    Sys_LocalTime(&now);
    return static_cast<size_t>(Str_Printf(stamp, kStampSize, "%.2d/%.2d/%.4d %.2d:%.2d:%.2d ",
                                          now.month, now.day, now.year, now.hour, now.minute,
                                          now.second));
}

// The failure box: path, error number and the text that was lost (its
// length bytes, shown as a text: up to a zero byte among them), cut to the
// box's buffer.
void Log_ReportFailure(const char* name, int error, const char* text, size_t length) {
    char box[kBoxSize];
    const int used = Str_Printf(box, kBoxSize,
                                "Unable to create log file [%s] due to error [%d]\n -- String [",
                                name, error);
    const size_t room = static_cast<size_t>(kBoxSize - 1 - used);
    size_t shown = 0;
    while (shown < length && shown < room && text[shown] != '\0') {
        ++shown;
    }
    std::memcpy(box + used, text, shown);
    const int end = used + static_cast<int>(shown);
    Str_CopyN(box + end, "]", kBoxSize - end);
    Sys_MessageBox(CORE_BOX_CAPTION, box);
}

// Opens name into logFile in up to 10 attempts, 100 ms apart. 1 when open;
// 0 after the failure box, with logFile 0.
int Log_Open(const char* name, int append, const char* text, size_t length) {
    const int openFlags =
        SYS_O_WRONLY | SYS_O_CREAT | SYS_O_TEXT | (append ? SYS_O_APPEND : SYS_O_TRUNC);
    int error = 0;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        g_core.logFile = Sys_FileOpen(name, openFlags, SYS_SH_DENYNO, kReadWrite);
        if (g_core.logFile > 0) {
            if (append) {
                Sys_FileSeek(g_core.logFile, 0, 2);
            }
            return 1;
        }
        error = Sys_LastError();
        g_core.logFile = 0;
        Sys_Sleep(kRetryPause);
    }
    Log_ReportFailure(name, error, text, length);
    return 0;
}

// Makes name the open log file: a new name closes the old file and opens;
// the same name reuses the open file or opens it again. 1 when open.
int Log_Select(const char* name, int append, const char* text, size_t length) {
    if (!Str_EqualNoCase(name, g_core.openLogPath)) {
        Str_CopyN(g_core.openLogPath, name, kNameSize);
        Core_LogClose();
        return Log_Open(name, append, text, length);
    }
    return g_core.logFile != 0 ? 1 : Log_Open(name, append, text, length);
}

}  // namespace

void Core_LogFileWrite(const char* text, size_t length, int kind) {
    const uint32_t flags = g_core.coreFlags;
    const int toErrorLog = kind == 1 && (flags & CORE_ERRORLOG) != 0;
    if (!toErrorLog && !(flags & CORE_LOGFILE)) {
        return;
    }
    char name[kNameSize];
    if (toErrorLog) {
        Log_ErrorName(name);
    } else {
        Log_DebugName(name, flags);
    }
    char stamp[kStampSize];
    const size_t stampLength = toErrorLog || (flags & CORE_TIMESTAMP) ? Log_Stamp(stamp) : 0;
    const int append = toErrorLog || (flags & CORE_APPEND) != 0;
    if (!Log_Select(name, append, text, length)) {
        return;
    }
    Core_PutText(g_core.logFile, stamp, stampLength, 0);
    Core_PutText(g_core.logFile, text, length, flags);
    if (!(flags & CORE_NOCOMMIT) || kind == 1) {
        Sys_FileCommit(g_core.logFile);
    }
}

void Core_LogClose() {
    if (g_core.logFile != 0) {
        Sys_FileClose(g_core.logFile);
        g_core.logFile = 0;
    }
}
