// sys-double: test doubles of the clock, the pause, local time, the reads of
// standard input and the prompt's output (the calls of sys-wait.cpp). A unit
// test links target sys_double in place of the real ones and steers them
// through these calls. Nothing here waits.
#pragma once

#include <cstdint>

#include "sys.h"

// Most pauses recorded; later ones are counted but not kept.
constexpr int SYS_DOUBLE_MAX_PAUSES = 1024;
// Most input bytes waiting in the queue.
constexpr int SYS_DOUBLE_MAX_KEYS = 1 << 20;

// Sets the value Sys_TickCount answers.
void SysDouble_SetTick(uint32_t tick);
// Moves the clock forward; it wraps at 32 bits like the real one.
void SysDouble_Advance(uint32_t milliseconds);
// Number of Sys_Sleep calls since the last clear.
int SysDouble_PauseCount();
// Length of pause i (0 first); 0 when i was not recorded.
uint32_t SysDouble_Pause(int i);
// Forgets the recorded pauses.
void SysDouble_ClearPauses();
// Sets the value Sys_LocalTime answers.
void SysDouble_SetLocalTime(const SysTime& time);
// Appends input bytes (0 to 255) to the queue
// Sys_ReadInput takes from; values past the capacity are dropped. Returns
// the number queued.
int SysDouble_PushKeys(const int* keys, int count);
// Queues each byte of text.
int SysDouble_PushText(const char* text);
// Empties the input queue.
void SysDouble_ClearKeys();
// Number of Sys_ReadInput calls since the last clear of the input queue.
int SysDouble_KeyReads();
// Most bytes one Sys_ReadInput hands out (at least 1); 0 = as many as asked.
void SysDouble_SetChunk(int bytes);
// Clock 0, no pauses, no input, local time 2000-01-01 00:00:00, reads as
// large as asked. Standard input is never a terminal here: the prompt at a
// terminal is the real terminal's (tests/e2e).
void SysDouble_Reset();
