// Keys and lines from standard input: a terminal's bytes decoded into the
// prompt's keys, and piped input split into lines of bytes. Both read through
// one buffer filled by Sys_ReadInput, so that piped input costs one read per
// block, not per byte.
#include <climits>
#include <cstring>

#include "sys.h"

namespace {

constexpr int INPUT_BUFFER = 65536;   // bytes read at once
constexpr int KEY_DELETE = 127;       // what most terminals send for Backspace
constexpr int KEY_ESCAPE = 27;        // starts an escape sequence
constexpr int KEY_INTERRUPT = 3;      // Ctrl-C, handed on as a byte at the prompt line
constexpr int BYTE_TIMEOUT = -10;     // no byte came within the wait
constexpr int BYTE_SIGNAL = -11;      // a prompt signal came first (no key value)
constexpr int SEQUENCE_WAIT_MS = 50;  // how long the rest of a sequence may take
constexpr int MOUSE_BYTES = 3;        // bytes after ESC [ M of a mouse report

// Input read ahead and the key reader's state.
struct InputState {
    int pendingCode;   // key code to hand out after a 0; -1 = none
    int heldByte;      // byte read after a lone Esc, the next key; -1 = none
    int used;          // bytes in buffer
    int next;          // next byte to hand out
    unsigned char buffer[INPUT_BUFFER];  // what standard input gave
};

InputState g_input = {-1, -1, 0, 0, {}};

// Makes bytes wait in the buffer. 1 when some do; otherwise the answer of
// Sys_ReadInput that left it empty (end, timeout or signal).
int Sys_FillInput(int waitMs) {
    if (g_input.next < g_input.used) {
        return 1;
    }
    g_input.used = 0;
    g_input.next = 0;
    int got = Sys_ReadInput(g_input.buffer, INPUT_BUFFER, waitMs);
    if (got <= 0) {
        return got;
    }
    g_input.used = got;
    return 1;
}

// The next byte; SYS_KEY_END at the end of input, BYTE_TIMEOUT when waitMs (>= 0)
// passed without one, BYTE_SIGNAL when a prompt signal came first.
int Sys_NextByte(int waitMs) {
    int filled = Sys_FillInput(waitMs);
    if (filled == 1) {
        return g_input.buffer[g_input.next++];
    }
    if (filled == SYS_INPUT_TIMEOUT) {
        return BYTE_TIMEOUT;
    }
    return filled == SYS_INPUT_SIGNAL ? BYTE_SIGNAL : SYS_KEY_END;
}

// The key for a prompt signal that broke the wait.
int Sys_SignalKey() {
    int signal = Sys_PromptSignal();
    if (signal == SYS_SIGNAL_INTERRUPT) {
        return SYS_KEY_INTERRUPT;
    }
    return signal == SYS_SIGNAL_RESUMED ? SYS_KEY_RESUMED : BYTE_SIGNAL;
}

// Reads a CSI or SS3 sequence after its introducer to its final byte:
// parameter and intermediate bytes (0x20 to 0x3F) first. The key code: Up or
// Down for the bare final A or B, SYS_KEY_OTHER for anything else.
int Sys_SequenceCode(int introducer) {
    int first = Sys_NextByte(SEQUENCE_WAIT_MS);
    int last = first;
    int parameters = 0;
    while (last >= 0x20 && last <= 0x3F) {
        parameters = 1;
        last = Sys_NextByte(SEQUENCE_WAIT_MS);
    }
    if (introducer == '[' && first == '[') {
        Sys_NextByte(SEQUENCE_WAIT_MS);  // the Linux console's ESC [ [ A to E
        return SYS_KEY_OTHER;
    }
    if (introducer == '[' && first == 'M') {
        for (int i = 0; i < MOUSE_BYTES; ++i) {
            Sys_NextByte(SEQUENCE_WAIT_MS);
        }
        return SYS_KEY_OTHER;
    }
    if (!parameters && last == 'A') {
        return SYS_KEY_UP;
    }
    return !parameters && last == 'B' ? SYS_KEY_DOWN : SYS_KEY_OTHER;
}

// Reads what follows ESC. The key code of a sequence, or -1 for Esc alone:
// nothing came at once, or a control byte came, which is kept as the next key.
int Sys_EscapeCode() {
    int next = Sys_NextByte(SEQUENCE_WAIT_MS);
    if (next == '[' || next == 'O') {
        return Sys_SequenceCode(next);
    }
    if (next >= 0x20 && next != KEY_DELETE) {
        return SYS_KEY_OTHER;  // Alt and a key
    }
    g_input.heldByte = next >= 0 ? next : -1;
    return -1;
}

// The key of one byte read from the terminal.
int Sys_KeyOfByte(int byte) {
    if (byte == '\r' || byte == '\n') {
        return SYS_KEY_ENTER;
    }
    if (byte == KEY_DELETE || byte == SYS_KEY_BACKSPACE) {
        return SYS_KEY_BACKSPACE;
    }
    if (byte == KEY_INTERRUPT) {
        return SYS_KEY_INTERRUPT;
    }
    if (byte == 0) {
        g_input.pendingCode = SYS_KEY_OTHER;  // Ctrl-@: a key without a character
        return 0;
    }
    if (byte == KEY_ESCAPE) {
        int code = Sys_EscapeCode();
        if (code < 0) {
            return KEY_ESCAPE;
        }
        g_input.pendingCode = code;
        return 0;
    }
    return byte;
}

}  // namespace

int Sys_ReadKey() {
    if (g_input.pendingCode >= 0) {
        int code = g_input.pendingCode;
        g_input.pendingCode = -1;
        return code;
    }
    int byte = g_input.heldByte;
    g_input.heldByte = -1;
    while (byte < 0) {
        byte = Sys_NextByte(-1);
        if (byte == SYS_KEY_END) {
            return SYS_KEY_END;
        }
        if (byte == BYTE_SIGNAL) {
            int key = Sys_SignalKey();
            if (key != BYTE_SIGNAL) {
                return key;
            }
        }
    }
    return Sys_KeyOfByte(byte);
}

// Copies each block of the line that fits and counts every byte; the last
// byte tells whether a carriage return stands before the line end.
int Sys_ReadLine(char* line, int size, int* length) {
    int total = 0;
    int last = -1;
    int ended = 0;
    while (!ended && Sys_FillInput(-1) == 1) {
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
    while (total < size - 1 && Sys_FillInput(-1) == 1) {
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
