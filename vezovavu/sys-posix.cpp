// The operating-system layer on POSIX: process arguments and threads, the
// signal handlers that put everything right on the way out, the memory read
// that cannot fault, the terminal state, the prompt's signals, the buffered
// console, paths and buffered files.
//
// The signal handlers write out the console buffer and every file buffer,
// and the console and the files write out through the same calls, so these
// services share one state record and one file. Each section opens with its
// own helpers, then its public calls; the writes a signal handler may run
// come first, since every later section uses them.
#include "sys.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- state and errors ------------------------------------------------------

namespace {

constexpr size_t CONSOLE_BUFFER = 65536;  // bytes of console output held back
constexpr int FILE_BUFFER = 65536;        // bytes of file output held back per handle
constexpr int MAX_FILES = 32;             // open files at one time
constexpr int MAX_PATH = 4096;            // bytes of a path handed to the system

// One open file of the handle table; handle = index + 1.
struct SysFile {
    int open;                  // 1 while the slot holds an open descriptor
    int fd;                    // the descriptor (0 is a valid one)
    int writable;              // 1 when opened for writing
    int text;                  // 1: each line feed written becomes CR LF
    int pendingError;          // errno of a failed write-out nobody was told of yet
    int used;                  // bytes waiting in buffer
    char buffer[FILE_BUFFER];  // bytes as they go to disk
};

// Signals whose handler restores the terminal, writes out and re-raises.
const int kCrashSignals[] = {SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGABRT};
constexpr int kCrashCount = sizeof kCrashSignals / sizeof kCrashSignals[0];

// The file a handled signal saves before the process ends.
struct SysSignalFile {
    const char* path;     // where it goes; NULL = no file
    const char* data;     // its bytes, kept by the caller
    size_t length;        // count of data
};

// The interactive prompt's signals (Sys_CatchPromptSignals).
struct PromptSignals {
    int caught;                        // 1 between Sys_CatchPromptSignals and the release
    int wake[2];                       // pipe that wakes the key reader: read end, write end
    int cancel[2];                     // pipe that wakes Sys_WaitInterrupt: read end, write end
    struct sigaction formerInterrupt;  // SIGINT's handling before
    struct sigaction formerStop;       // SIGTSTP's handling before
    struct sigaction formerContinue;   // SIGCONT's handling before
    struct sigaction formerResize;     // SIGWINCH's handling before
};

// The buffered bytes and the handle table. They are all zero at the start,
// and kept apart from SysState (whose guard and "not yet" markers are not)
// so that their 2 MiB stay zero-filled memory instead of bytes of the
// program file. Both are read by the signal handlers.
struct SysBuffers {
    char console[CONSOLE_BUFFER];  // console output not yet written
    SysFile files[MAX_FILES];      // the handle table
};

// The rest of the state of the layer, in one record. The fields marked
// "signal:" are read by the signal handlers (Sys_OnSignal, Sys_OnCrash, the
// prompt's Sys_OnPromptInterrupt, Sys_OnStop and Sys_OnContinue, and what
// they call: Sys_EndRun, Sys_WriteOutUnguarded, Sys_TerminalRestore,
// Sys_WakePrompt), so they are flags of type sig_atomic_t or are changed
// only where a handler that interrupts the change still finds them whole.
struct SysState {
    int argc = 0;                        // argument count kept by Sys_SetArgs
    char** argv = nullptr;               // the process arguments
    int exitHooked = 0;                  // 1 once the atexit handler is registered
    char title[260] = {};                // recorded console title
    size_t consoleUsed = 0;              // signal: bytes in g_buffers.console
    volatile sig_atomic_t fileSlots = 0; // signal: slots of g_buffers.files ever opened, from
                                         // the first: no open file lies past them
    struct termios savedTerminal = {};   // signal: terminal state Sys_TerminalGuard found
    struct termios stoppedTerminal = {}; // signal: terminal state at a stop, put back on the continue
    int stateKept = 0;                   // signal: 1 once savedTerminal is known
    struct termios secretTerminal = {};  // signal: state of secretFd before Sys_ReadSecret
    int secretFd = -1;                   // signal: the terminal Sys_ReadSecret reads, or -1
    volatile sig_atomic_t secretQuiet = 0;  // signal: 1 while secretTerminal must be put back
    volatile sig_atomic_t terminalGuarded = 0;  // signal: 1 while savedTerminal must be put back
    // Guards the console buffer and every file buffer; recursive, since a
    // closed pipe ends the run from inside a write-out.
    pthread_mutex_t outputGuard = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    int consoleError = 0;                // signal: errno of the first failed console write, or 0
    int consoleClosed = 0;               // signal: 1 once standard output lost its reader
    int consoleTerminal = -1;            // 1 when standard output is a terminal; -1 = not asked
    volatile sig_atomic_t interruptsHeld = 0;  // signal: 1 while a row is written
    volatile sig_atomic_t pendingEnd = 0;  // signal: exit code of an end waiting for the row, or 0
    int crashHandled = 0;                // 1 once the fault handlers are installed
    struct sigaction crashPrevious[kCrashCount] = {};  // signal: dispositions before the handlers
    int terminalFd = -1;                 // terminal of Sys_TerminalWrite; -1 = not open
    FILE* terminalStream = nullptr;      // the line editor's output to the terminal; null = not open
    locale_t characters = nullptr;       // UTF-8 character type of Sys_TerminalCharacters; null = none
    int charactersMade = 0;              // 1 once characters was looked for
    SysSignalFile signalFile = {};       // signal: changed only with the handled signals blocked
    PromptSignals prompt = {0, {-1, -1}, {-1, -1}, {}, {}, {}, {}};  // signal: the prompt's signals
    volatile sig_atomic_t promptBusy = 0;     // signal: 1 while a command of the prompt runs
    volatile sig_atomic_t cancelAsked = 0;    // signal: Ctrl-C came while the command runs
    volatile sig_atomic_t waitsStopped = 0;   // 1 once Sys_WaitInterrupt is to return 0
    volatile sig_atomic_t interrupted = 0;    // signal: Ctrl-C at the prompt line, not yet taken
    volatile sig_atomic_t resumed = 0;        // signal: continued at the prompt line, not yet taken
    volatile sig_atomic_t resized = 0;        // signal: the terminal changed its size, not yet taken
    volatile sig_atomic_t stoppedGuarded = 0;  // signal: the terminal was guarded at the stop
    volatile sig_atomic_t stoppedAtLine = 0;  // signal: the stop came while the prompt read its line
};

SysBuffers g_buffers;
SysState g_sys;
// errno of the last failed call of this thread; per thread, so outside the record.
thread_local int g_lastError;

// Records errno as the layer's last error; returns 0 for the caller's failure.
int Sys_Fail() {
    g_lastError = errno;
    return 0;
}

// The same for calls that answer a position: -1.
int64_t Sys_FailPosition() {
    g_lastError = errno;
    return -1;
}

}  // namespace

int Sys_LastError() { return g_lastError; }

const char* Sys_ErrorText(int error) { return strerror(error); }

// ---- writes that signal handlers and the exit may run ----------------------

namespace {

// Writes all bytes, retrying short writes and interruptions. 1, or 0 with
// errno. Async-signal-safe.
int Sys_WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t done = write(fd, data, length);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            if (done == 0) {
                errno = EIO;
            }
            return 0;
        }
        data += done;
        length -= static_cast<size_t>(done);
    }
    return 1;
}

// The console write-out ends the run when standard output has lost its
// reader, and ending the run writes out the console buffer: the one circle
// of this file.
void Sys_EndRun(int code);

// Standard output lost its reader: the run ends with 128 + SIGPIPE, at once
// or, while a row is written, once the row is whole.
void Sys_ConsoleLostReader() {
    g_sys.consoleClosed = 1;
    if (g_sys.interruptsHeld) {
        g_sys.pendingEnd = 128 + SIGPIPE;
        return;
    }
    Sys_EndRun(128 + SIGPIPE);
}

// Writes bytes to standard output. Once a write failed, output is dropped:
// a closed pipe ends the run, any other error is kept for Sys_ConsoleFailure.
void Sys_ConsoleOut(const char* data, size_t length) {
    if (length == 0 || g_sys.consoleClosed || g_sys.consoleError != 0) {
        return;
    }
    if (Sys_WriteAll(1, data, length)) {
        return;
    }
    if (errno == EPIPE) {
        Sys_ConsoleLostReader();
        return;
    }
    g_sys.consoleError = errno;
}

// Writes out the console buffer; what cannot be written is dropped.
void Sys_ConsoleFlush() {
    size_t used = g_sys.consoleUsed;
    g_sys.consoleUsed = 0;
    Sys_ConsoleOut(g_buffers.console, used);
}

// Writes out the console buffer and every file buffer without taking the
// guard: write(2) alone, so that a signal handler may call it. A file whose
// write-out fails keeps the error for its next call.
void Sys_WriteOutUnguarded() {
    Sys_ConsoleFlush();
    for (int i = 0; i < g_sys.fileSlots; i++) {
        SysFile& f = g_buffers.files[i];
        if (f.open && f.used > 0) {
            int used = f.used;
            f.used = 0;
            if (!Sys_WriteAll(f.fd, f.buffer, static_cast<size_t>(used)) && f.pendingError == 0) {
                f.pendingError = errno;
            }
        }
    }
}

// Copies path into buffer with every backslash turned into a slash. 1, or 0
// (ENAMETOOLONG) when it does not fit.
int Sys_SystemPath(const char* path, char* buffer) {
    int i = 0;
    for (; path[i] != '\0'; ++i) {
        if (i == MAX_PATH - 1) {
            errno = ENAMETOOLONG;
            return Sys_Fail();
        }
        buffer[i] = path[i] == '\\' ? '/' : path[i];
    }
    buffer[i] = '\0';
    return 1;
}

// Writes length bytes to the file at path, opened with the extra flag
// (O_TRUNC to replace it, O_APPEND to add to it), in one go and unbuffered;
// a new file gets mode 0600. 1, or 0 with the error. Sys_Fail only stores
// errno, so the call stays async-signal-safe.
int Sys_WritePrivateFile(const char* path, const char* data, size_t length, int flag) {
    char systemPath[MAX_PATH];
    if (!Sys_SystemPath(path, systemPath)) {
        return 0;
    }
    int fd = open(systemPath, O_WRONLY | O_CREAT | flag | O_CLOEXEC, 0600);
    if (fd < 0) {
        return Sys_Fail();
    }
    if (!Sys_WriteAll(fd, data, length)) {
        Sys_Fail();
        close(fd);
        return 0;
    }
    return close(fd) == 0 ? 1 : Sys_Fail();
}

// Ends the run: writes out the buffers, restores the terminal, adds to the
// file given to Sys_AppendOnSignal, exits.
// REQUIRES: the caller holds g_sys.outputGuard or runs in a signal handler.
void Sys_EndRun(int code) {
    Sys_WriteOutUnguarded();
    Sys_TerminalRestore();
    if (g_sys.signalFile.path != nullptr) {
        Sys_WritePrivateFile(g_sys.signalFile.path, g_sys.signalFile.data, g_sys.signalFile.length,
                             O_APPEND);
    }
    _exit(code);
}

void Sys_GuardTake() { pthread_mutex_lock(&g_sys.outputGuard); }

void Sys_GuardRelease() { pthread_mutex_unlock(&g_sys.outputGuard); }

void Sys_AtExit() {
    Sys_FlushAll();
    Sys_TerminalRestore();
}

// Registers the exit handler once, so that exit() loses no buffered output.
void Sys_HookExit() {
    if (!g_sys.exitHooked) {
        g_sys.exitHooked = 1;
        atexit(Sys_AtExit);
    }
}

}  // namespace

// ---- process ---------------------------------------------------------------

namespace {

// Appends one character to a bounded text, counting it in any case.
void Sys_PutChar(char* buffer, int size, int* length, char c) {
    if (*length < size - 1) {
        buffer[*length] = c;
    }
    ++*length;
}

// 1 when the argument must be quoted to come back as one field: it is
// empty or holds a separator or a quote.
int Sys_NeedsQuotes(const char* arg) {
    if (*arg == '\0') {
        return 1;
    }
    for (; *arg != '\0'; ++arg) {
        unsigned char c = static_cast<unsigned char>(*arg);
        if ((c >= 1 && c <= 32) || c == '"') {
            return 1;
        }
    }
    return 0;
}

// 1 when the argument is made of quotes alone.
int Sys_OnlyQuotes(const char* arg) {
    while (*arg == '"') {
        ++arg;
    }
    return *arg == '\0';
}

// Appends one argument, quoted when needed, inner quotes doubled. Quotes
// alone are only doubled: the tokeniser skips a field's first quote and
// keeps a last quote that follows another one, so enclosing quotes would
// give back one quote too many.
void Sys_PutArg(char* buffer, int size, int* length, const char* arg) {
    int quoted = Sys_NeedsQuotes(arg);
    int enclosed = quoted && (*arg == '\0' || !Sys_OnlyQuotes(arg));
    if (enclosed) {
        Sys_PutChar(buffer, size, length, '"');
    }
    for (; *arg != '\0'; ++arg) {
        if (quoted && *arg == '"') {
            Sys_PutChar(buffer, size, length, '"');
        }
        Sys_PutChar(buffer, size, length, *arg);
    }
    if (enclosed) {
        Sys_PutChar(buffer, size, length, '"');
    }
}

}  // namespace

void Sys_SetArgs(int argc, char** argv) {
    g_sys.argc = argc;
    g_sys.argv = argv;
    Sys_HookExit();
}

int Sys_HasCommandLine() { return g_sys.argv != nullptr && g_sys.argc > 0; }

int Sys_ArgCount() { return g_sys.argv != nullptr ? g_sys.argc : 0; }

const char* Sys_Arg(int i) {
    if (g_sys.argv == nullptr || i < 0 || i >= g_sys.argc) {
        return nullptr;
    }
    return g_sys.argv[i];
}

int Sys_CommandLine(char* buffer, int size) {
    int length = 0;
    for (int i = 0; i < Sys_ArgCount(); ++i) {
        if (i > 0) {
            Sys_PutChar(buffer, size, &length, ' ');
        }
        Sys_PutArg(buffer, size, &length, g_sys.argv[i]);
    }
    if (size > 0) {
        buffer[length < size ? length : size - 1] = '\0';
    }
    return length;
}

void Sys_WipeArg(int i) {
    if (Sys_Arg(i) != nullptr) {
        memset(g_sys.argv[i], 'x', strlen(g_sys.argv[i]));
    }
}

const char* Sys_GetEnv(const char* name) { return getenv(name); }

void Sys_WipeEnv(const char* name) {
    char* value = getenv(name);
    if (value != nullptr) {
        Sys_Wipe(value, strlen(value));
        unsetenv(name);
    }
}

void Sys_Wipe(void* data, size_t length) { explicit_bzero(data, length); }

void Sys_ModulePath(char* buffer, int size) {
    if (size <= 0) {
        return;
    }
    ssize_t length = readlink("/proc/self/exe", buffer, static_cast<size_t>(size - 1));
    buffer[length > 0 ? length : 0] = '\0';
}

uint32_t Sys_ThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

// Every signal is blocked while the thread is made, so that it starts with
// them blocked: they stay with the thread that handles them.
int Sys_ThreadStart(void* (*body)(void*), void* argument, uint64_t* thread) {
    static_assert(sizeof(pthread_t) <= sizeof(uint64_t), "a thread id fits its handle");
    sigset_t all;
    sigset_t former;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &former);
    pthread_t made;
    int started = pthread_create(&made, nullptr, body, argument) == 0;
    pthread_sigmask(SIG_SETMASK, &former, nullptr);
    *thread = 0;
    if (started) {
        memcpy(thread, &made, sizeof made);
    }
    return started;
}

void Sys_ThreadJoin(uint64_t thread) {
    pthread_t made;
    memcpy(&made, &thread, sizeof made);
    pthread_join(made, nullptr);
}

void Sys_GuardStandardFiles() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            if (fd == 1) {
                g_sys.consoleError = EBADF;
            }
            if (open("/dev/null", O_RDWR) != fd) {
                return;
            }
        }
    }
}

void Sys_Exit(int code) {
    Sys_FlushAll();
    Sys_TerminalRestore();
    exit(code);
}

// A debugger shows itself as a non-zero TracerPid in the process status.
void Sys_DebugBreak() {
    FILE* status = fopen("/proc/self/status", "re");
    if (status == nullptr) {
        return;
    }
    char line[256];
    int tracer = 0;
    while (fgets(line, sizeof line, status) != nullptr) {
        if (strncmp(line, "TracerPid:", 10) == 0) {
            tracer = atoi(line + 10);
        }
    }
    fclose(status);
    if (tracer != 0) {
        raise(SIGTRAP);
    }
}

// ---- signals ---------------------------------------------------------------

namespace {

// An interrupt while a row is written waits for the row's end; a second one
// does not. Sys_EndRun uses write(2), open(2) and tcsetattr alone, so it may
// run here.
void Sys_OnSignal(int signo) {
    if (g_sys.interruptsHeld && g_sys.pendingEnd == 0) {
        g_sys.pendingEnd = 128 + signo;
        return;
    }
    Sys_EndRun(128 + signo);
}

// The signals whose handler ends the process.
const int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The set of the handled signals.
sigset_t Sys_HandledSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signo : kHandledSignals) {
        sigaddset(&set, signo);
    }
    return set;
}

// 1 when a process sent the signal (kill, raise, abort) rather than a fault
// of the instruction, which comes again when the handler returns.
int Sys_SentByProcess(int signo, const siginfo_t* info) {
    return signo == SIGQUIT || signo == SIGABRT || info->si_code <= 0;
}

// A fault or a quit: restores the terminal and writes out what is buffered,
// then puts back the former disposition and lets the signal take its course,
// so that a core dump and the exit status are the system's.
void Sys_OnCrash(int signo, siginfo_t* info, void*) {
    Sys_TerminalRestore();
    Sys_WriteOutUnguarded();
    for (int i = 0; i < kCrashCount; ++i) {
        if (kCrashSignals[i] == signo) {
            sigaction(signo, &g_sys.crashPrevious[i], nullptr);
        }
    }
    if (Sys_SentByProcess(signo, info)) {
        raise(signo);
    }
}

// Installs action for signo unless the process inherited "ignore" for it,
// as under nohup or for a background job; previous (may be NULL) gets the
// disposition found.
void Sys_CatchUnlessIgnored(int signo, const struct sigaction* action, struct sigaction* previous) {
    struct sigaction found;
    if (sigaction(signo, nullptr, &found) != 0 || found.sa_handler == SIG_IGN) {
        return;
    }
    if (previous != nullptr) {
        *previous = found;
    }
    sigaction(signo, action, nullptr);
}

// Installs the fault handlers once; a closed pipe is seen as a failed write.
void Sys_InstallCrashHandlers() {
    if (g_sys.crashHandled) {
        return;
    }
    g_sys.crashHandled = 1;
    signal(SIGPIPE, SIG_IGN);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = Sys_OnCrash;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kCrashCount; ++i) {
        g_sys.crashPrevious[i].sa_handler = SIG_DFL;
        Sys_CatchUnlessIgnored(kCrashSignals[i], &action, &g_sys.crashPrevious[i]);
    }
}

}  // namespace

// Each handled signal blocks the others while its handler runs. A handler
// that returns (the signal waits for a row) restarts the system call it
// broke into, so that a driver's read does not fail on it.
void Sys_InstallSignalHandlers() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = Sys_OnSignal;
    action.sa_flags = SA_RESTART;
    action.sa_mask = Sys_HandledSet();
    for (int signo : kHandledSignals) {
        Sys_CatchUnlessIgnored(signo, &action, nullptr);
    }
    Sys_InstallCrashHandlers();
}

// The handled signals wait while the record changes, so that a handler
// never sees half of it.
void Sys_AppendOnSignal(const char* path, const char* data, size_t length) {
    sigset_t handled = Sys_HandledSet();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &handled, &before);
    g_sys.signalFile = {path, data, length};
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void Sys_HoldInterrupts() { g_sys.interruptsHeld = 1; }

void Sys_ReleaseInterrupts() {
    g_sys.interruptsHeld = 0;
    if (g_sys.pendingEnd != 0) {
        Sys_GuardTake();
        Sys_EndRun(g_sys.pendingEnd);
    }
}

// ---- memory ----------------------------------------------------------------

// The kernel copies on the process's behalf and answers EFAULT for a page
// that is not mapped readable, so nothing here can fault. A system that
// refuses the call outright (no such call, or a filter that forbids it)
// leaves only the direct copy.
int Sys_ReadMemory(void* to, const void* from, size_t length) {
    if (length == 0) {
        return 1;
    }
    const int saved = errno;
    struct iovec local = {to, length};
    struct iovec remote = {const_cast<void*>(from), length};
    const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    const int refused = got < 0 && (errno == ENOSYS || errno == EPERM);
    errno = saved;
    if (refused) {
        memcpy(to, from, length);
        return 1;
    }
    return got == static_cast<ssize_t>(length) ? 1 : 0;
}

// ---- terminal --------------------------------------------------------------

// The user's character type when it is UTF-8, else C.UTF-8; none when
// neither can be had.
static locale_t Sys_Utf8Characters() {
    locale_t own = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (own != nullptr && strcmp(nl_langinfo_l(CODESET, own), "UTF-8") == 0) {
        return own;
    }
    if (own != nullptr) {
        freelocale(own);
    }
    return newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
}

// Reads one line from fd into buffer, at most size - 1 bytes kept and the
// rest of the line dropped. 1 when a line end came, 0 at the end of input
// or on a read error. Each byte passes through one local, wiped at the end.
static int Sys_ReadSecretLine(int fd, char* buffer, int size) {
    int length = 0;
    char c = 0;
    int ended = 0;
    for (;;) {
        ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || c == '\n' || c == '\r') {
            ended = got > 0;
            break;
        }
        if (length < size - 1) {
            buffer[length++] = c;
        }
    }
    buffer[length] = 0;
    Sys_Wipe(&c, sizeof c);
    return ended;
}

// The state is read and the handlers that put it back are installed once;
// a later call only guards it again.
int Sys_TerminalGuard() {
    if (!Sys_InputIsTerminal()) {
        return 0;
    }
    if (!g_sys.stateKept) {
        if (tcgetattr(0, &g_sys.savedTerminal) != 0) {
            return 0;
        }
        Sys_HookExit();
        if (!g_sys.prompt.caught) {
            Sys_InstallSignalHandlers();
        }
        g_sys.stateKept = 1;
    }
    g_sys.terminalGuarded = 1;
    return 1;
}

void Sys_TerminalRestore() {
    if (g_sys.terminalGuarded) {
        tcsetattr(0, TCSANOW, &g_sys.savedTerminal);
        g_sys.terminalGuarded = 0;
    }
    if (g_sys.secretQuiet) {
        tcsetattr(g_sys.secretFd, TCSANOW, &g_sys.secretTerminal);
        g_sys.secretQuiet = 0;
    }
}

FILE* Sys_TerminalStream() {
    if (g_sys.terminalStream != nullptr) {
        return g_sys.terminalStream;
    }
    int fd = open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        fd = fcntl(0, F_DUPFD_CLOEXEC, 0);
    }
    if (fd >= 0 && (g_sys.terminalStream = fdopen(fd, "w")) == nullptr) {
        close(fd);
    }
    return g_sys.terminalStream;
}

void Sys_TerminalCharacters(int on) {
    if (!g_sys.charactersMade) {
        g_sys.charactersMade = 1;
        g_sys.characters = Sys_Utf8Characters();
    }
    if (g_sys.characters != nullptr) {
        uselocale(on ? g_sys.characters : LC_GLOBAL_LOCALE);
    }
}

// Output that came before goes first, so that the text follows it.
void Sys_TerminalWrite(const char* text) {
    Sys_FlushAll();
    if (g_sys.terminalFd < 0) {
        g_sys.terminalFd = open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
    }
    Sys_WriteAll(g_sys.terminalFd >= 0 ? g_sys.terminalFd : 0, text, strlen(text));
}

int Sys_ReadSecret(const char* prompt, char* buffer, int size) {
    buffer[0] = 0;
    Sys_FlushAll();
    int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return Sys_Fail();
    }
    struct termios quiet;
    if (tcgetattr(fd, &g_sys.secretTerminal) != 0) {
        Sys_Fail();
        close(fd);
        return 0;
    }
    quiet = g_sys.secretTerminal;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
    quiet.c_lflag |= ICANON;
    g_sys.secretFd = fd;
    g_sys.secretQuiet = 1;
    // The echo is off before the question shows, so that no key typed at
    // once is echoed.
    int quieted = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    Sys_WriteAll(fd, prompt, strlen(prompt));
    int read = quieted && Sys_ReadSecretLine(fd, buffer, size);
    tcsetattr(fd, TCSANOW, &g_sys.secretTerminal);
    g_sys.secretQuiet = 0;
    Sys_WriteAll(fd, "\n", 1);
    g_sys.secretFd = -1;
    close(fd);
    if (!read) {
        Sys_Wipe(buffer, static_cast<size_t>(size));
    }
    return read;
}

// ---- signals of the interactive prompt --------------------------------------

namespace {

// Writes one byte into a pipe of the prompt's; a full pipe already wakes.
void Sys_WakeThrough(const int* pipe) {
    char byte = 1;
    ssize_t done = write(pipe[1], &byte, 1);
    (void)done;
}

void Sys_WakePrompt() { Sys_WakeThrough(g_sys.prompt.wake); }

// Ctrl-C at the interactive prompt: at the prompt line it is recorded for
// the key reader; while a command runs, the first one wakes the thread that
// cancels it, and a second one ends the process as everywhere.
void Sys_OnPromptInterrupt(int signo) {
    if (g_sys.promptBusy && g_sys.cancelAsked) {
        Sys_OnSignal(signo);
    }
    int saved = errno;
    if (g_sys.promptBusy) {
        g_sys.cancelAsked = 1;
        Sys_WakeThrough(g_sys.prompt.cancel);
    } else {
        g_sys.interrupted = 1;
        Sys_WakePrompt();
    }
    errno = saved;
}

// Ctrl-Z: keeps the terminal's state (the line editor's, at the prompt
// line), puts the terminal back as it was, then stops the process with the
// default action; the handler is put back once the process goes on.
void Sys_OnStop(int) {
    int saved = errno;
    struct sigaction stop;
    struct sigaction own;
    memset(&stop, 0, sizeof stop);
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    g_sys.stoppedGuarded = g_sys.terminalGuarded && tcgetattr(0, &g_sys.stoppedTerminal) == 0;
    g_sys.stoppedAtLine = !g_sys.promptBusy;
    Sys_TerminalRestore();
    sigaction(SIGTSTP, &stop, &own);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, SIGTSTP);
    raise(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    sigaction(SIGTSTP, &own, nullptr);
    errno = saved;
}

// The continue after a stop: the terminal's state of the stop again, and
// when the stop came at the prompt line the key reader is woken to show the
// line again.
void Sys_OnContinue(int) {
    int saved = errno;
    if (g_sys.stoppedGuarded) {
        g_sys.stoppedGuarded = 0;
        g_sys.terminalGuarded = 1;
        tcsetattr(0, TCSANOW, &g_sys.stoppedTerminal);
        if (g_sys.stoppedAtLine) {
            g_sys.resumed = 1;
            Sys_WakePrompt();
        }
    }
    errno = saved;
}

// A new size of the terminal: the key reader is woken to draw the line for it.
void Sys_OnResize(int) {
    int saved = errno;
    g_sys.resized = 1;
    Sys_WakePrompt();
    errno = saved;
}

// Makes a non-blocking pipe into ends once; 1 when it is there.
int Sys_MakeWakePipe(int* ends) {
    if (ends[0] < 0 && pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        ends[0] = ends[1] = -1;
        return 0;
    }
    return 1;
}

// Catches signo with handler for the prompt unless the process inherited
// "ignore" for it; former gets the disposition to give back, whichever it
// was. Interrupted system calls go on, so that a driver's wait is not broken
// by a stop.
void Sys_CatchForPrompt(int signo, void (*handler)(int), struct sigaction* former) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signo, nullptr, former);
    Sys_CatchUnlessIgnored(signo, &action, nullptr);
}

}  // namespace

// The handlers that end the process are installed first, so that the
// release gives them back.
void Sys_CatchPromptSignals() {
    if (g_sys.prompt.caught) {
        return;
    }
    if (!Sys_MakeWakePipe(g_sys.prompt.wake) || !Sys_MakeWakePipe(g_sys.prompt.cancel)) {
        return;
    }
    g_sys.waitsStopped = 0;
    Sys_HookExit();
    Sys_InstallSignalHandlers();
    g_sys.promptBusy = 0;
    Sys_CatchForPrompt(SIGINT, Sys_OnPromptInterrupt, &g_sys.prompt.formerInterrupt);
    Sys_CatchForPrompt(SIGTSTP, Sys_OnStop, &g_sys.prompt.formerStop);
    Sys_CatchForPrompt(SIGCONT, Sys_OnContinue, &g_sys.prompt.formerContinue);
    Sys_CatchForPrompt(SIGWINCH, Sys_OnResize, &g_sys.prompt.formerResize);
    g_sys.prompt.caught = 1;
}

void Sys_ReleasePromptSignals() {
    if (!g_sys.prompt.caught) {
        return;
    }
    sigaction(SIGINT, &g_sys.prompt.formerInterrupt, nullptr);
    sigaction(SIGTSTP, &g_sys.prompt.formerStop, nullptr);
    sigaction(SIGCONT, &g_sys.prompt.formerContinue, nullptr);
    sigaction(SIGWINCH, &g_sys.prompt.formerResize, nullptr);
    g_sys.prompt.caught = 0;
    g_sys.promptBusy = 0;
    g_sys.waitsStopped = 1;
    Sys_WakeThrough(g_sys.prompt.cancel);
}

void Sys_PromptBusy(int busy) {
    g_sys.cancelAsked = 0;
    g_sys.promptBusy = busy ? 1 : 0;
}

// The pipe is emptied before the flags are read, as in Sys_PromptSignal.
int Sys_WaitInterrupt() {
    struct pollfd ready = {g_sys.prompt.cancel[0], POLLIN, 0};
    for (;;) {
        if (g_sys.prompt.cancel[0] < 0 || g_sys.waitsStopped) {
            return 0;
        }
        if (poll(&ready, 1, -1) > 0) {
            char drain[64];
            while (read(g_sys.prompt.cancel[0], drain, sizeof drain) > 0) {
            }
            if (g_sys.waitsStopped) {
                return 0;
            }
            if (g_sys.cancelAsked) {
                return 1;
            }
        }
    }
}

int Sys_PromptWakeFd() { return g_sys.prompt.caught ? g_sys.prompt.wake[0] : -1; }

// The pipe is emptied before the flags are read: a signal that comes in
// between leaves its byte, and the next wait comes back here.
int Sys_PromptSignal() {
    if (g_sys.prompt.wake[0] >= 0) {
        char drain[64];
        while (read(g_sys.prompt.wake[0], drain, sizeof drain) > 0) {
        }
    }
    if (g_sys.interrupted) {
        g_sys.interrupted = 0;
        if (g_sys.resumed || g_sys.resized) {
            Sys_WakePrompt();
        }
        return SYS_SIGNAL_INTERRUPT;
    }
    if (g_sys.resumed) {
        g_sys.resumed = 0;
        if (g_sys.resized) {
            Sys_WakePrompt();
        }
        return SYS_SIGNAL_RESUMED;
    }
    if (g_sys.resized) {
        g_sys.resized = 0;
        return SYS_SIGNAL_RESIZED;
    }
    return SYS_SIGNAL_NONE;
}

// ---- console ---------------------------------------------------------------

namespace {

// Buffers console bytes as they are; a block larger than the buffer goes
// straight through. The bytes are copied in even pieces below the size
// from which the C library copies with a string instruction, a step per
// byte. REQUIRES: the caller holds g_sys.outputGuard.
void Sys_ConsolePut(const char* text, size_t length) {
    constexpr size_t kCopyMost = 2047;
    if (length > CONSOLE_BUFFER - g_sys.consoleUsed) {
        Sys_ConsoleFlush();
    }
    if (length >= CONSOLE_BUFFER) {
        Sys_ConsoleOut(text, length);
        return;
    }
    char* to = g_buffers.console + g_sys.consoleUsed;
    const size_t pieces = (length + kCopyMost - 1) / kCopyMost;
    const size_t piece = pieces > 1 ? (length + pieces - 1) / pieces : length;
    for (size_t done = 0; done < length; done += piece) {
        memcpy(to + done, text + done, length - done < piece ? length - done : piece);
    }
    g_sys.consoleUsed += length;  // the bytes are in place before a handler sees them
}

// Length of the valid UTF-8 character of two to four bytes at p (left bytes
// available), or 0 when p starts none.
size_t Sys_Utf8Length(const unsigned char* p, size_t left) {
    unsigned char b = p[0];
    size_t length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (length == 0 || length > left) {
        return 0;
    }
    unsigned char low = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
    unsigned char high = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < low || p[1] > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) {
            return 0;
        }
    }
    return length;
}

// Bytes at p that pass to a terminal unchanged (0 when p[0] must be shown
// escaped): printable ASCII, line feed, tab and whole UTF-8 characters
// other than the C1 controls U+0080 to U+009F.
size_t Sys_TerminalSafe(const unsigned char* p, size_t left) {
    unsigned char b = p[0];
    if (b < 0x80) {
        return (b >= 0x20 && b != 0x7F) || b == '\n' || b == '\t' ? 1 : 0;
    }
    size_t length = Sys_Utf8Length(p, left);
    if (length == 0) {
        return b >= 0xA0 ? 1 : 0;
    }
    return b == 0xC2 && p[1] < 0xA0 ? 0 : length;
}

// Buffers console bytes for a terminal: each byte that would act as a
// terminal control is shown as \xHH (upper-case hexadecimal), a C1 control
// in UTF-8 as its two bytes so shown. REQUIRES: the caller holds g_sys.outputGuard.
void Sys_ConsolePutEscaped(const unsigned char* text, size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    size_t run = 0;
    while (run < length) {
        size_t start = run;
        size_t safe = 0;
        while (run < length && (safe = Sys_TerminalSafe(text + run, length - run)) > 0) {
            run += safe;
        }
        Sys_ConsolePut(reinterpret_cast<const char*>(text + start), run - start);
        size_t controls = run < length && text[run] == 0xC2 ? 2 : 1;
        for (size_t i = 0; i < controls && run < length; ++i, ++run) {
            const char shown[4] = {'\\', 'x', digits[text[run] >> 4], digits[text[run] & 15]};
            Sys_ConsolePut(shown, sizeof shown);
        }
    }
}

}  // namespace

void Sys_ConsoleWrite(const char* text, size_t length) {
    Sys_GuardTake();
    Sys_HookExit();
    if (g_sys.consoleTerminal < 0) {
        g_sys.consoleTerminal = isatty(1) ? 1 : 0;
    }
    if (g_sys.consoleTerminal) {
        Sys_ConsolePutEscaped(reinterpret_cast<const unsigned char*>(text), length);
    } else {
        Sys_ConsolePut(text, length);
    }
    Sys_GuardRelease();
}

int Sys_ConsoleFailure() {
    Sys_GuardTake();
    Sys_ConsoleFlush();
    int error = g_sys.consoleError;
    Sys_GuardRelease();
    if (error != 0) {
        char line[256];
        int length = snprintf(line, sizeof line, "Unable to write to standard output: %s\n",
                              strerror(error));
        Sys_WriteAll(2, line, static_cast<size_t>(length));
    }
    return error;
}

void Sys_FlushAll() {
    Sys_GuardTake();
    Sys_WriteOutUnguarded();
    Sys_GuardRelease();
}

void Sys_FlushConsole() {
    Sys_GuardTake();
    Sys_ConsoleFlush();
    Sys_GuardRelease();
}

void Sys_SetConsoleTitle(const char* title) {
    snprintf(g_sys.title, sizeof g_sys.title, "%s", title != nullptr ? title : "");
}

const char* Sys_ConsoleTitle() { return g_sys.title; }

void Sys_MessageBox(const char* caption, const char* text) {
    Sys_GuardTake();
    Sys_ConsoleFlush();
    Sys_GuardRelease();
    size_t length = strlen(text);
    Sys_WriteAll(2, caption, strlen(caption));
    Sys_WriteAll(2, "\n", 1);
    Sys_WriteAll(2, text, length);
    if (length == 0 || text[length - 1] != '\n') {
        Sys_WriteAll(2, "\n", 1);
    }
}

void Sys_ErrorWrite(const char* text) {
    Sys_ConsoleFlush();
    Sys_WriteAll(2, text, strlen(text));
}

// ---- files -----------------------------------------------------------------

namespace {

// The open slot of a handle, or NULL (errno EBADF).
SysFile* Sys_FileSlot(int handle) {
    if (handle < 1 || handle > MAX_FILES || !g_buffers.files[handle - 1].open) {
        errno = EBADF;
        Sys_Fail();
        return nullptr;
    }
    return &g_buffers.files[handle - 1];
}

// Writes out the file's buffer. 1, or 0 with the error of this write-out or
// of an earlier one in Sys_FlushAll that nobody was told of yet.
int Sys_FileWriteOut(SysFile* f) {
    int used = f->used;
    int earlier = f->pendingError;
    f->used = 0;
    f->pendingError = 0;
    if (!Sys_WriteAll(f->fd, f->buffer, static_cast<size_t>(used))) {
        return Sys_Fail();
    }
    if (earlier != 0) {
        errno = earlier;
        return Sys_Fail();
    }
    return 1;
}

// Buffers bytes untranslated; a block larger than the buffer goes straight
// through. 1, or 0 with errno.
int Sys_FilePut(SysFile* f, const char* data, int length) {
    if (length > FILE_BUFFER - f->used && !Sys_FileWriteOut(f)) {
        return 0;
    }
    if (length >= FILE_BUFFER) {
        return Sys_WriteAll(f->fd, data, static_cast<size_t>(length)) ? 1 : Sys_Fail();
    }
    memcpy(f->buffer + f->used, data, static_cast<size_t>(length));
    f->used += length;
    return 1;
}

// Buffers bytes with each line feed turned into CR LF. 1, or 0 with errno.
int Sys_FilePutText(SysFile* f, const char* data, int length) {
    while (length > 0) {
        const void* found = memchr(data, '\n', static_cast<size_t>(length));
        int segment = found ? static_cast<int>(static_cast<const char*>(found) - data) : length;
        if (!Sys_FilePut(f, data, segment)) {
            return 0;
        }
        if (!found) {
            return 1;
        }
        if (!Sys_FilePut(f, "\r\n", 2)) {
            return 0;
        }
        data += segment + 1;
        length -= segment + 1;
    }
    return 1;
}

// The flock operation for a sharing value and access: none (0) when others
// may do anything; exclusive when they may neither read nor write, or when
// a writer denies them something; shared for a reader that denies something.
int Sys_ShareLock(int share, int accessMode) {
    if (share == SYS_SH_DENYRW) {
        return LOCK_EX;
    }
    if (share == SYS_SH_DENYWR || share == SYS_SH_DENYRD) {
        return accessMode == O_RDONLY ? LOCK_SH : LOCK_EX;
    }
    return 0;
}

// The system open flags for the layer's runtime-style flags, O_TRUNC left
// out (it is applied once the lock is held).
int Sys_OpenFlags(int openFlags) {
    int access = openFlags & (SYS_O_WRONLY | SYS_O_RDWR);
    int flags = access == SYS_O_RDWR ? O_RDWR : access == SYS_O_WRONLY ? O_WRONLY : O_RDONLY;
    if (openFlags & SYS_O_APPEND) {
        flags |= O_APPEND;
    }
    if (openFlags & SYS_O_CREAT) {
        flags |= O_CREAT;
    }
    return flags | O_CLOEXEC;
}

// A free slot of the handle table, or -1 (errno EMFILE).
int Sys_FreeSlot() {
    for (int i = 0; i < MAX_FILES; ++i) {
        if (!g_buffers.files[i].open) {
            return i;
        }
    }
    errno = EMFILE;
    return -1;
}

// 1 when fd is a regular file; a device, pipe or socket has no contents to
// cut and is not one opener's to hold.
int Sys_IsRegular(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Takes the sharing lock without waiting and applies truncation, both to a
// regular file only. 1, or 0 with errno (EWOULDBLOCK when another opener
// holds the file).
int Sys_LockAndTruncate(int fd, int openFlags, int lock) {
    if (!Sys_IsRegular(fd)) {
        return 1;
    }
    if (lock != 0 && flock(fd, lock | LOCK_NB) != 0) {
        return 0;
    }
    if ((openFlags & SYS_O_TRUNC) && ftruncate(fd, 0) != 0) {
        return 0;
    }
    return 1;
}

}  // namespace

static int Sys_FileOpenLocked(const char* path, int openFlags, int share, int permission) {
    char systemPath[MAX_PATH];
    int slot = Sys_FreeSlot();
    if (slot < 0 || !Sys_SystemPath(path, systemPath)) {
        return Sys_Fail();
    }
    int flags = Sys_OpenFlags(openFlags);
    int fd = open(systemPath, flags, static_cast<mode_t>(permission & 0777));
    if (fd < 0) {
        return Sys_Fail();
    }
    if (!Sys_LockAndTruncate(fd, openFlags, Sys_ShareLock(share, flags & O_ACCMODE))) {
        Sys_Fail();
        close(fd);
        return 0;
    }
    Sys_HookExit();
    SysFile& f = g_buffers.files[slot];
    f.fd = fd;
    f.writable = (flags & O_ACCMODE) != O_RDONLY;
    f.text = (openFlags & SYS_O_TEXT) != 0;
    f.pendingError = 0;
    f.used = 0;
    f.open = 1;
    if (slot >= g_sys.fileSlots) g_sys.fileSlots = slot + 1;
    return slot + 1;
}

static int Sys_FileWriteLocked(int handle, const void* data, int length) {
    SysFile* f = Sys_FileSlot(handle);
    if (f == nullptr) {
        return -1;
    }
    if (length < 0) {
        errno = EINVAL;
        Sys_Fail();
        return -1;
    }
    if (!f->writable) {
        errno = EBADF;
        Sys_Fail();
        return -1;
    }
    const char* bytes = static_cast<const char*>(data);
    int done = f->text ? Sys_FilePutText(f, bytes, length) : Sys_FilePut(f, bytes, length);
    if (done && f->pendingError != 0) {
        // A write-out of Sys_FlushAll failed since the last call: this
        // call's bytes are kept, and the failure is told now.
        errno = f->pendingError;
        f->pendingError = 0;
        done = Sys_Fail();
    }
    return done ? length : -1;
}

// Bytes written before are written out first, so that the read sees them.
static int Sys_FileReadLocked(int handle, void* buffer, int size) {
    SysFile* f = Sys_FileSlot(handle);
    if (f == nullptr || !Sys_FileWriteOut(f)) {
        return -1;
    }
    ssize_t got;
    while ((got = read(f->fd, buffer, static_cast<size_t>(size > 0 ? size : 0))) < 0 &&
           errno == EINTR) {
    }
    if (got < 0) {
        Sys_Fail();
        return -1;
    }
    return static_cast<int>(got);
}

static int64_t Sys_FileSeekLocked(int handle, int64_t offset, int origin) {
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    SysFile* f = Sys_FileSlot(handle);
    if (f == nullptr || !Sys_FileWriteOut(f)) {
        return -1;
    }
    if (origin < 0 || origin > 2) {
        errno = EINVAL;
        return Sys_FailPosition();
    }
    off_t position = lseek(f->fd, static_cast<off_t>(offset), whence[origin]);
    return position < 0 ? Sys_FailPosition() : static_cast<int64_t>(position);
}

static int Sys_FileTruncateLocked(int handle) {
    SysFile* f = Sys_FileSlot(handle);
    if (f == nullptr || !Sys_FileWriteOut(f)) {
        return 0;
    }
    if (!Sys_IsRegular(f->fd)) {
        return 1;
    }
    off_t position = lseek(f->fd, 0, SEEK_CUR);
    if (position < 0 || ftruncate(f->fd, position) != 0) {
        return Sys_Fail();
    }
    return 1;
}

static int Sys_FileCommitLocked(int handle) {
    SysFile* f = Sys_FileSlot(handle);
    if (f == nullptr || !Sys_FileWriteOut(f)) {
        return 0;
    }
    return fsync(f->fd) == 0 ? 1 : Sys_Fail();
}

static int Sys_FileFlushLocked(int handle) {
    SysFile* f = Sys_FileSlot(handle);
    return f != nullptr && Sys_FileWriteOut(f);
}

static int Sys_FileCloseLocked(int handle) {
    SysFile* f = Sys_FileSlot(handle);
    if (f == nullptr || !Sys_FileWriteOut(f)) {
        return 0;
    }
    f->open = 0;
    return close(f->fd) == 0 ? 1 : Sys_Fail();
}

// ---- the same under the output guard, so that no write-out of another
// thread (a pause's Sys_FlushAll) meets a buffer half changed ----

// Runs one operation on a handle under the output guard.
static int Sys_Guarded(int (*operation)(int), int handle) {
    Sys_GuardTake();
    int result = operation(handle);
    Sys_GuardRelease();
    return result;
}

int Sys_PathExists(const char* path) {
    char systemPath[MAX_PATH];
    struct stat status;
    if (!Sys_SystemPath(path, systemPath)) {
        return 0;
    }
    return stat(systemPath, &status) == 0 ? 1 : Sys_Fail();
}

int Sys_MakeDir(const char* path) {
    char systemPath[MAX_PATH];
    if (!Sys_SystemPath(path, systemPath)) {
        return g_lastError;
    }
    if (mkdir(systemPath, 0777) == 0) {
        return 0;
    }
    Sys_Fail();
    return errno == EEXIST ? SYS_ALREADY_EXISTS : errno;
}

int Sys_FileOpen(const char* path, int openFlags, int share, int permission) {
    Sys_GuardTake();
    int result = Sys_FileOpenLocked(path, openFlags, share, permission);
    Sys_GuardRelease();
    return result;
}

int Sys_FileWrite(int handle, const void* data, int length) {
    Sys_GuardTake();
    int result = Sys_FileWriteLocked(handle, data, length);
    Sys_GuardRelease();
    return result;
}

int Sys_FileRead(int handle, void* buffer, int size) {
    Sys_GuardTake();
    int result = Sys_FileReadLocked(handle, buffer, size);
    Sys_GuardRelease();
    return result;
}

int Sys_SavePrivateFile(const char* path, const char* data, size_t length) {
    return Sys_WritePrivateFile(path, data, length, O_TRUNC);
}

int64_t Sys_FileSeek(int handle, int64_t offset, int origin) {
    Sys_GuardTake();
    int64_t result = Sys_FileSeekLocked(handle, offset, origin);
    Sys_GuardRelease();
    return result;
}

int64_t Sys_FileTell(int handle) { return Sys_FileSeek(handle, 0, 1); }

int Sys_FileTruncate(int handle) { return Sys_Guarded(Sys_FileTruncateLocked, handle); }

int Sys_FileCommit(int handle) { return Sys_Guarded(Sys_FileCommitLocked, handle); }

int Sys_FileFlush(int handle) { return Sys_Guarded(Sys_FileFlushLocked, handle); }

int Sys_FileClose(int handle) { return Sys_Guarded(Sys_FileCloseLocked, handle); }
