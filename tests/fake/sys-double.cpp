// The doubles of sys-wait.cpp: a settable clock, recorded pauses, a settable
// local time and a queue of input bytes.
#include "sys-double.h"

namespace {

// State of the doubles; one per process, like the real services.
struct DoubleState {
    uint32_t tick;                          // value of Sys_TickCount
    int pauseCount;                         // Sys_Sleep calls since the last clear
    uint32_t pauses[SYS_DOUBLE_MAX_PAUSES];  // their lengths, in call order
    SysTime localTime;                      // value of Sys_LocalTime
    int keys[SYS_DOUBLE_MAX_KEYS];          // queued input bytes
    int keyHead;                            // next value to hand out
    int keyTail;                            // one past the last queued value
    int keyReads;                           // Sys_ReadInput calls since the last clear
    int chunk;                              // most bytes a read hands out; 0 = no limit
};

constexpr SysTime START_TIME = {2000, 1, 1, 0, 0, 0};

DoubleState g_double = {0, 0, {}, START_TIME, {}, 0, 0, 0, 0};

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

void SysDouble_Reset() {
    g_double.tick = 0;
    g_double.localTime = START_TIME;
    g_double.chunk = 0;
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

int Sys_InputIsTerminal() { return 0; }

// Hands out the queued bytes, at most size (and the chunk); an empty queue
// is the end of input. Buffered output is written out first, as before a
// real read.
int Sys_ReadInput(unsigned char* buffer, int size) {
    Sys_FlushAll();
    ++g_double.keyReads;
    int limit = g_double.chunk > 0 && g_double.chunk < size ? g_double.chunk : size;
    int count = 0;
    while (count < limit && g_double.keyHead < g_double.keyTail) {
        buffer[count++] = static_cast<unsigned char>(g_double.keys[g_double.keyHead++]);
    }
    return count > 0 ? count : SYS_INPUT_END;
}

// Input is no terminal, so the prompt writes nothing, as the real one.
void Sys_PromptWrite(const char*) {}
