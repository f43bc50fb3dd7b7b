// Keys and lines from standard input: a terminal's bytes with the prompt's
// signals among them, and piped input split into lines of bytes. Both read through
// one buffer filled by Sys_ReadInput, so that piped input costs one read per
// block, not per byte.
#include <climits>
#include <cstring>

#include "sys.h"

namespace {

constexpr int INPUT_BUFFER = 65536;  // bytes read at once

// Input read ahead.
struct InputState {
    int used;          // bytes in buffer
    int next;          // next byte to hand out
    unsigned char buffer[INPUT_BUFFER];  // what standard input gave
};

InputState g_input = {0, 0, {}};

// Makes bytes wait in the buffer. 1 when some do; otherwise the answer of
// Sys_ReadInput that left it empty (end or signal).
int Sys_FillInput() {
    if (g_input.next < g_input.used) {
        return 1;
    }
    g_input.used = 0;
    g_input.next = 0;
    int got = Sys_ReadInput(g_input.buffer, INPUT_BUFFER);
    if (got <= 0) {
        return got;
    }
    g_input.used = got;
    return 1;
}

// The key for a prompt signal that broke the wait; SYS_KEY_END for none.
int Sys_SignalKey() {
    switch (Sys_PromptSignal()) {
    case SYS_SIGNAL_INTERRUPT:
        return SYS_KEY_INTERRUPT;
    case SYS_SIGNAL_RESUMED:
        return SYS_KEY_RESUMED;
    case SYS_SIGNAL_RESIZED:
        return SYS_KEY_RESIZED;
    default:
        return SYS_KEY_END;
    }
}

}  // namespace

// A wake that names no signal (its byte came before the flag was read)
// waits again.
int Sys_ReadKey() {
    for (;;) {
        int filled = Sys_FillInput();
        if (filled == 1) {
            return g_input.buffer[g_input.next++];
        }
        if (filled != SYS_INPUT_SIGNAL) {
            return SYS_KEY_END;
        }
        int key = Sys_SignalKey();
        if (key != SYS_KEY_END) {
            return key;
        }
    }
}

// Copies each block of the line that fits and counts every byte; the last
// byte tells whether a carriage return stands before the line end.
int Sys_ReadLine(char* line, int size, int* length) {
    int total = 0;
    int last = -1;
    int ended = 0;
    while (!ended && Sys_FillInput() == 1) {
        const unsigned char* start = g_input.buffer + g_input.next;
        int waiting = g_input.used - g_input.next;
        const void* end = memchr(start, '\n', static_cast<size_t>(waiting));
        int take = end != nullptr ? static_cast<int>(static_cast<const unsigned char*>(end) - start)
                                  : waiting;
        int room = size - 1 - total;
        if (room > 0) {
            memcpy(line + total, start, static_cast<size_t>(take < room ? take : room));
        }
        if (take > 0) {
            last = start[take - 1];
        }
        total = take > INT_MAX - total ? INT_MAX : total + take;
        ended = end != nullptr;
        g_input.next += take + ended;
    }
    if (total == 0 && !ended) {
        line[0] = '\0';
        *length = 0;
        return 0;
    }
    total -= last == '\r';
    line[total < size - 1 ? total : size - 1] = '\0';
    *length = total;
    return 1;
}

// Copies up to the line feed or until line is full; a carriage return that
// would end a full piece is handed back, so that it can still be dropped
// before the line feed that may follow it.
int Sys_ReadLinePart(char* line, int size, int* length) {
    int total = 0;
    int read = 0;
    while (total < size - 1 && Sys_FillInput() == 1) {
        const unsigned char* start = g_input.buffer + g_input.next;
        int waiting = g_input.used - g_input.next;
        int room = size - 1 - total;
        int look = waiting < room ? waiting : room;
        const void* end = memchr(start, '\n', static_cast<size_t>(look));
        int take = end != nullptr ? static_cast<int>(static_cast<const unsigned char*>(end) - start) : look;
        memcpy(line + total, start, static_cast<size_t>(take));
        total += take;
        g_input.next += take + (end != nullptr);
        read = 1;
        if (end != nullptr) {
            total -= total > 0 && line[total - 1] == '\r';
            line[total] = '\0';
            *length = total;
            return SYS_LINE_WHOLE;
        }
    }
    int full = total == size - 1;
    if (full && line[total - 1] == '\r' && total > 1) {
        total--;
        g_input.next--;
    }
    if (!full) total -= total > 0 && line[total - 1] == '\r';  // the last line, without its line feed
    line[total] = '\0';
    *length = total;
    return full ? SYS_LINE_PART : read ? SYS_LINE_WHOLE : SYS_LINE_END;
}
