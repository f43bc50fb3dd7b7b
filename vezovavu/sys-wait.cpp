// The services that wait on time or on the user: the millisecond clock, the
// pause, local time, the reads of standard input and the prompt's output.
// Unit tests link their doubles instead.
#include "sys.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

int g_inputKind = -1;  // 1 terminal, 0 pipe or file, -1 not decided yet

// Waits until standard input or the prompt's wake descriptor is readable.
// 1 input is ready (or poll failed: the read that follows reports it),
// or SYS_INPUT_SIGNAL, which goes before waiting keys.
int Sys_WaitInput() {
    struct pollfd ready[2] = {{0, POLLIN, 0}, {Sys_PromptWakeFd(), POLLIN, 0}};
    for (;;) {
        int answer = poll(ready, ready[1].fd >= 0 ? 2 : 1, -1);
        if (answer > 0) {
            return ready[1].revents != 0 ? SYS_INPUT_SIGNAL : 1;
        }
        if (errno != EINTR) {
            return 1;
        }
    }
}

// The length of a pause of milliseconds. The tests' copy of the tool, built
// with SYS_TEST_PAUSES, divides it by QUERIST_TEST_PAUSE_DIVISOR when that
// names a number above 1, so that a test of a schedule of long pauses (the
// reconnection's) runs it in a fraction of its real time.
uint32_t Sys_PauseLength(uint32_t milliseconds) {
#ifdef SYS_TEST_PAUSES
    const char* divisor = getenv("QUERIST_TEST_PAUSE_DIVISOR");
    long by = divisor != nullptr ? strtol(divisor, nullptr, 10) : 1;
    if (by > 1) {
        return static_cast<uint32_t>(milliseconds / static_cast<unsigned long>(by));
    }
#endif
    return milliseconds;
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
    milliseconds = Sys_PauseLength(milliseconds);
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

int Sys_InputIsTerminal() {
    if (g_inputKind < 0) {
        g_inputKind = isatty(0) ? 1 : 0;
    }
    return g_inputKind;
}

// A terminal is waited on together with the prompt's signals; a pipe or a
// file is read straight away.
int Sys_ReadInput(unsigned char* buffer, int size) {
    Sys_FlushAll();
    if (Sys_InputIsTerminal()) {
        int ready = Sys_WaitInput();
        if (ready != 1) {
            return ready;
        }
    }
    ssize_t got;
    while ((got = read(0, buffer, static_cast<size_t>(size))) < 0 && errno == EINTR) {
    }
    return got > 0 ? static_cast<int>(got) : SYS_INPUT_END;
}

void Sys_PromptWrite(const char* text) {
    if (Sys_InputIsTerminal()) {
        Sys_TerminalWrite(text);
    }
}
