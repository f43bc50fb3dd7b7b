// The doubles of sys-wait.cpp: a settable clock, recorded pauses, a settable
// local time, a queue of input bytes and recorded prompt output.
#include "sys-double.h"

#include <cstring>

namespace {

// State of the doubles; one per process, like the real services.
struct DoubleState {
    uint32_t tick;                          // value of Sys_TickCount
    int pauseCount;                         // Sys_Sleep calls since the last clear
    uint32_t pauses[SYS_DOUBLE_MAX_PAUSES];  // their lengths, in call order
    SysTime localTime;                      // value of Sys_LocalTime
    int keys[SYS_DOUBLE_MAX_KEYS];          // queued input bytes and pauses
    int keyHead;                            // next value to hand out
    int keyTail;                            // one past the last queued value
    int keyReads;                           // Sys_ReadInput calls since the last clear
    int chunk;                              // most bytes a read hands out; 0 = no limit
    int terminal;                           // value of Sys_InputIsTerminal
    int columns;                            // value of Sys_TerminalColumns
    int promptUsed;                         // bytes in prompt
    char prompt[SYS_DOUBLE_MAX_PROMPT];     // prompt output, terminated
};

constexpr SysTime START_TIME = {2000, 1, 1, 0, 0, 0};
constexpr int DEFAULT_COLUMNS = 80;

DoubleState g_double = {0, 0, {}, START_TIME, {}, 0, 0, 0, 0, 0, DEFAULT_COLUMNS, 0, {}};

}  // namespace

void SysDouble_SetTick(uint32_t tick) { g_double.tick = tick; }

void SysDouble_Advance(uint32_t milliseconds) { g_double.tick += milliseconds; }

int SysDouble_PauseCount() { return g_double.pauseCount; }

uint32_t SysDouble_Pause(int i) {
    if (i < 0 || i >= g_double.pauseCount || i >= SYS_DOUBLE_MAX_PAUSES) {
        return 0;
    }
    return g_double.pauses[i];
}

void SysDouble_ClearPauses() { g_double.pauseCount = 0; }

void SysDouble_SetLocalTime(const SysTime& time) { g_double.localTime = time; }

int SysDouble_PushKeys(const int* keys, int count) {
    int queued = 0;
    while (queued < count && g_double.keyTail < SYS_DOUBLE_MAX_KEYS) {
        g_double.keys[g_double.keyTail++] = keys[queued++];
    }
    return queued;
}

int SysDouble_PushText(const char* text) {
    int queued = 0;
    for (; text[queued] != '\0'; ++queued) {
        int key = static_cast<unsigned char>(text[queued]);
        if (SysDouble_PushKeys(&key, 1) == 0) {
            break;
        }
    }
    return queued;
}

void SysDouble_ClearKeys() {
    g_double.keyHead = 0;
    g_double.keyTail = 0;
    g_double.keyReads = 0;
}

int SysDouble_KeyReads() { return g_double.keyReads; }

void SysDouble_SetChunk(int bytes) { g_double.chunk = bytes > 0 ? bytes : 0; }

void SysDouble_SetTerminal(int terminal) { g_double.terminal = terminal; }

void SysDouble_SetColumns(int columns) { g_double.columns = columns; }

const char* SysDouble_PromptOutput() { return g_double.prompt; }

void SysDouble_Reset() {
    g_double.tick = 0;
    g_double.localTime = START_TIME;
    g_double.chunk = 0;
    g_double.terminal = 0;
    g_double.columns = DEFAULT_COLUMNS;
    g_double.promptUsed = 0;
    g_double.prompt[0] = '\0';
    SysDouble_ClearPauses();
    SysDouble_ClearKeys();
}

uint32_t Sys_TickCount() { return g_double.tick; }

// Like the real pause it writes out buffered output first; then it records
// the pause and moves the clock on instead of waiting.
void Sys_Sleep(uint32_t milliseconds) {
    Sys_FlushAll();
    if (g_double.pauseCount < SYS_DOUBLE_MAX_PAUSES) {
        g_double.pauses[g_double.pauseCount] = milliseconds;
    }
    ++g_double.pauseCount;
    g_double.tick += milliseconds;
}

void Sys_LocalTime(SysTime* time) { *time = g_double.localTime; }

int Sys_InputIsTerminal() { return g_double.terminal; }

// Hands out the queued bytes up to the next pause, at most size (and the
// chunk); a pause at the head is a wait that passes when the caller waits
// with a limit, and nothing otherwise. An empty queue is the end of input.
// Buffered output is written out first, as before a real read.
int Sys_ReadInput(unsigned char* buffer, int size, int waitMs) {
    Sys_FlushAll();
    ++g_double.keyReads;
    while (g_double.keyHead < g_double.keyTail && g_double.keys[g_double.keyHead] == SYS_DOUBLE_PAUSE) {
        ++g_double.keyHead;
        if (waitMs >= 0) {
            return SYS_INPUT_TIMEOUT;
        }
    }
    int limit = g_double.chunk > 0 && g_double.chunk < size ? g_double.chunk : size;
    int count = 0;
    while (count < limit && g_double.keyHead < g_double.keyTail &&
           g_double.keys[g_double.keyHead] != SYS_DOUBLE_PAUSE) {
        buffer[count++] = static_cast<unsigned char>(g_double.keys[g_double.keyHead++]);
    }
    return count > 0 ? count : SYS_INPUT_END;
}

// Kept only when input counts as a terminal, as the real output goes there.
void Sys_PromptWrite(const char* text) {
    if (!g_double.terminal) {
        return;
    }
    size_t length = strlen(text);
    size_t room = static_cast<size_t>(SYS_DOUBLE_MAX_PROMPT - 1 - g_double.promptUsed);
    if (length > room) {
        length = room;
    }
    memcpy(g_double.prompt + g_double.promptUsed, text, length);
    g_double.promptUsed += static_cast<int>(length);
    g_double.prompt[g_double.promptUsed] = '\0';
}

int Sys_TerminalColumns() { return g_double.columns; }
