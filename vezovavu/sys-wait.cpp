// The services that wait on time or on the user: the millisecond clock, the
// pause, local time and key input. Unit tests link their doubles instead.
#include "sys.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int KEY_ENTER = 13;          // value of Enter
constexpr int KEY_BACKSPACE = 8;       // value of Backspace
constexpr int KEY_UP = 72;             // code of Up after the 0
constexpr int KEY_DOWN = 80;           // code of Down after the 0
constexpr int KEY_END = -1;            // end of input or a read error
constexpr int BYTE_TIMEOUT = -2;       // no byte came within the wait
constexpr int KEY_EOF = 4;             // Ctrl-D: end of input at a terminal
constexpr int KEY_ESCAPE = 27;         // starts an escape sequence
constexpr int SEQUENCE_WAIT_MS = 50;   // how long the rest of a sequence may take
constexpr int PIPE_BUFFER = 4096;      // bytes read at once from piped input

// Key input state.
struct KeyState {
    int pendingCode;                 // code to hand out after a 0; -1 = none
    int skipLineFeed;                // 1: a line feed right after CR is part of it
    int pipeUsed;                    // bytes in pipeBuffer
    int pipeNext;                    // next byte to hand out
    unsigned char pipeBuffer[PIPE_BUFFER];  // piped input read ahead
};

KeyState g_keys = {-1, 0, 0, 0, {}};

// One byte of standard input; KEY_END at end of input or on an error,
// BYTE_TIMEOUT when waitMs (>= 0) passed without one.
int Sys_ReadByte(int waitMs) {
    if (waitMs >= 0) {
        struct pollfd ready = {0, POLLIN, 0};
        int answer;
        while ((answer = poll(&ready, 1, waitMs)) < 0 && errno == EINTR) {
        }
        if (answer == 0) {
            return BYTE_TIMEOUT;
        }
    }
    unsigned char byte;
    ssize_t got;
    while ((got = read(0, &byte, 1)) < 0 && errno == EINTR) {
    }
    return got == 1 ? byte : KEY_END;
}

// Reads the rest of an escape sequence after ESC: CSI (ESC [) and SS3 (ESC O)
// sequences are read to their final byte. The key code (Up, Down or other),
// or -1 when nothing followed: the escape key alone.
int Sys_EscapeCode() {
    int next = Sys_ReadByte(SEQUENCE_WAIT_MS);
    if (next < 0) {
        return -1;
    }
    if (next != '[' && next != 'O') {
        return SYS_KEY_OTHER;
    }
    int last = Sys_ReadByte(SEQUENCE_WAIT_MS);
    while (last >= 0x20 && last <= 0x3F) {
        last = Sys_ReadByte(SEQUENCE_WAIT_MS);
    }
    if (last == 'A') {
        return KEY_UP;
    }
    return last == 'B' ? KEY_DOWN : SYS_KEY_OTHER;
}

// One key from a terminal in non-canonical mode, echoed by us: printable
// bytes (128 to 255 included) as they are, Enter as CR LF, Backspace as "\b";
// control keys and the 0 of a sequence are not echoed. Ctrl-D ends input.
int Sys_TerminalKey() {
    int byte = Sys_ReadByte(-1);
    if (byte == KEY_END || byte == KEY_EOF) {
        return KEY_END;
    }
    if (byte == '\r' || byte == '\n') {
        Sys_PromptWrite("\r\n");
        return KEY_ENTER;
    }
    if (byte == 127 || byte == KEY_BACKSPACE) {
        Sys_PromptWrite("\b");
        return KEY_BACKSPACE;
    }
    if (byte == KEY_ESCAPE) {
        int code = Sys_EscapeCode();
        if (code < 0) {
            return KEY_ESCAPE;
        }
        g_keys.pendingCode = code;
        return 0;
    }
    if (byte >= 32) {
        char echo[2] = {static_cast<char>(byte), '\0'};
        Sys_PromptWrite(echo);
    }
    return byte;
}

// One key from piped input, without echo: CR LF and LF alone each give Enter.
int Sys_PipedKey() {
    for (;;) {
        if (g_keys.pipeNext >= g_keys.pipeUsed) {
            ssize_t got;
            while ((got = read(0, g_keys.pipeBuffer, PIPE_BUFFER)) < 0 && errno == EINTR) {
            }
            if (got <= 0) {
                return KEY_END;
            }
            g_keys.pipeUsed = static_cast<int>(got);
            g_keys.pipeNext = 0;
        }
        int byte = g_keys.pipeBuffer[g_keys.pipeNext++];
        int skip = g_keys.skipLineFeed && byte == '\n';
        g_keys.skipLineFeed = byte == '\r';
        if (!skip) {
            return byte == '\r' || byte == '\n' ? KEY_ENTER : byte;
        }
    }
}

}  // namespace

uint32_t Sys_TickCount() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void Sys_Sleep(uint32_t milliseconds) {
    Sys_FlushAll();
    struct timespec left = {static_cast<time_t>(milliseconds / 1000),
                            static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void Sys_LocalTime(SysTime* time) {
    time_t now = ::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    *time = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
             local.tm_hour, local.tm_min, local.tm_sec};
}

int Sys_ReadKey() {
    Sys_FlushAll();
    if (g_keys.pendingCode >= 0) {
        int code = g_keys.pendingCode;
        g_keys.pendingCode = -1;
        return code;
    }
    return Sys_TerminalRaw() ? Sys_TerminalKey() : Sys_PipedKey();
}

int Sys_KeysFromTerminal() { return isatty(0); }
