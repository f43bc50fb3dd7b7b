// A file held open by another process, for the tests of sharing rules and of
// retrying an open that another process blocks.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "sys.h"

// The child process holding the file and the pipe it answers on.
struct HeldFile {
    pid_t child = -1;
    int ready[2] = {-1, -1};
};

// Starts a child that opens path through the layer with the flags and share
// rule given and keeps it open until ReleaseFile. Its answer: 'y' when it
// holds the file, 'n' when its open failed, 0 when no answer came.
inline char HoldFile(HeldFile* held, const char* path, int flags, int share) {
    if (pipe(held->ready) != 0) {
        return 0;
    }
    held->child = fork();
    if (held->child == 0) {
        int h = Sys_FileOpen(path, flags, share, 384);
        char byte = h >= 1 ? 'y' : 'n';
        write(held->ready[1], &byte, 1);
        pause();
        _exit(0);
    }
    char byte = 0;
    return read(held->ready[0], &byte, 1) == 1 ? byte : 0;
}

// Ends the child, which lets the file go, and closes the pipe.
inline void ReleaseFile(HeldFile* held) {
    kill(held->child, SIGKILL);
    while (waitpid(held->child, nullptr, 0) < 0 && errno == EINTR) {
    }
    close(held->ready[0]);
    close(held->ready[1]);
}
