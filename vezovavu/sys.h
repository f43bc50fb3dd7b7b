// sys: the operating-system layer. Every service the library needs from the
// system goes through these calls; no other file includes system headers.
//
// sys-posix.cpp holds the process, signal, memory, terminal, console and
// file services; sys-lock.cpp the re-entrant locks; sys-wait.cpp what waits
// on time or on the user (clock, pause, local time, reads of standard
// input, prompt output), which unit tests replace by
// tests/fake/sys-double.cpp; sys-input.cpp makes keys and lines of what
// standard input gives, the same with the real reads and with the doubles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- process ---------------------------------------------------------------

// Keeps the process arguments; called first by main.
void Sys_SetArgs(int argc, char** argv);
// 1 once arguments were given.
int Sys_HasCommandLine();
// Number of arguments, program name included.
int Sys_ArgCount();
// Argument i, or NULL past the end.
const char* Sys_Arg(int i);
// Rebuilds one command-line text from the arguments into buffer (always
// terminated when size > 0), one blank between arguments, so that the core's
// tokeniser gives back each argument as one field: an argument that is empty
// or holds a separator (bytes 1 to 32) or a quote is quoted with its inner
// quotes doubled; one made of quotes alone is only doubled. Trailing blanks
// of a quoted argument and an empty argument do not come back. Returns the
// length of the whole text, which is size or more when it did not fit.
int Sys_CommandLine(char* buffer, int size);
// Overwrites argument i in place with 'x' so that process listings no
// longer show it; Sys_Arg(i) then answers the overwritten text.
void Sys_WipeArg(int i);
// The value of an environment variable, or NULL when it is not set.
const char* Sys_GetEnv(const char* name);
// Overwrites the value of an environment variable in place with zero bytes
// and removes the variable, so that neither the process's memory nor its
// environment listing keeps the text. Nothing happens when it is not set.
void Sys_WipeEnv(const char* name);
// Overwrites length bytes with zeros in a way the compiler cannot drop,
// for secrets that must not outlive their use.
void Sys_Wipe(void* data, size_t length);
// Path of the running program (empty when unknown), terminated in size bytes.
void Sys_ModulePath(char* buffer, int size);
// Id of the calling thread.
uint32_t Sys_ThreadId();
// Opens /dev/null on standard input, output or error when one is closed, so
// that no file opened later takes its number; a closed standard output
// counts as a failed console write (EBADF).
void Sys_GuardStandardFiles();
// Runs body(argument) on a thread of its own, which takes no signals. 1 when
// it started, with its handle in thread for Sys_ThreadJoin; 0 otherwise.
int Sys_ThreadStart(void* (*body)(void*), void* argument, uint64_t* thread);
// Waits for the thread to end and releases its handle.
void Sys_ThreadJoin(uint64_t thread);
// Writes out buffered output, restores the terminal and ends the process.
[[noreturn]] void Sys_Exit(int code);
// Breaks into a debugger when one is attached.
void Sys_DebugBreak();

// ---- signals ---------------------------------------------------------------

// Installs handlers for SIGINT, SIGTERM and SIGHUP: restore the terminal,
// write out buffered output, add to the file given to Sys_AppendOnSignal, end
// with 128 + the signal number. A signal the process inherited as ignored
// (nohup, a background job) stays ignored. SIGPIPE is ignored: a write to
// standard output without a reader ends the run with 141 instead, after the
// files are written out. SIGQUIT, SIGSEGV, SIGBUS, SIGFPE and SIGABRT
// restore the terminal and write out buffered output, then take their
// former course (a core dump, the system's status).
void Sys_InstallSignalHandlers();
// Names a file that a handled signal adds length bytes of data to, at its
// end, before the process ends (a new file is made readable and writable by
// its owner alone); a NULL path names none. Path and data are kept by
// reference, not copied: they must stay valid until the next call.
void Sys_AppendOnSignal(const char* path, const char* data, size_t length);
// Between these two calls (a row being written) an interrupt or a lost
// reader of standard output waits: the run ends on the release, with what
// was written whole. A second interrupt while waiting ends the run at once.
void Sys_HoldInterrupts();
void Sys_ReleaseInterrupts();

// ---- memory ----------------------------------------------------------------

// Copies length bytes from `from` to `to` without ever faulting: 1 when all
// of them could be read, 0 when any lies on memory that is not mapped
// readable (`to` then holds no promise). Where the system refuses such a
// read, the bytes are copied directly. errno is left as it was.
int Sys_ReadMemory(void* to, const void* from, size_t length);

// ---- terminal (for the prompt's line editor) --------------------------------

// When standard input is a terminal: keeps its state, found at the first
// call, as the one put back at exit, by Sys_Exit, on the handled signals and
// at a stop (the line editor changes the terminal's modes while it reads a
// line), and returns 1. 0 when input is no terminal.
int Sys_TerminalGuard();
// Puts back the terminal state kept by Sys_TerminalGuard; safe in a signal handler.
void Sys_TerminalRestore();
// The stream the line editor writes to: the controlling terminal (standard
// input when it cannot be opened), opened once; NULL when neither can be had.
FILE* Sys_TerminalStream();
// With on = 1 the calling thread measures, reads and writes characters as
// UTF-8 (the user's locale when it is a UTF-8 one, else C.UTF-8), as the
// line editor does while it edits; on = 0 gives the thread the process's
// locale back. Nothing changes when no UTF-8 locale can be had.
void Sys_TerminalCharacters(int on);
// Writes text to the controlling terminal (standard input when it cannot be
// opened), after writing out buffered output.
void Sys_TerminalWrite(const char* text);
// Asks for a secret at the controlling terminal: writes the prompt there,
// reads one line without echo (at most size - 1 bytes kept, the line end
// dropped) and puts the terminal's state back, also when a handled signal
// ends the process meanwhile. 1 with the line in buffer; 0 with buffer
// wiped when there is no controlling terminal, at the end of input or on a
// read error. REQUIRES: size >= 1.
int Sys_ReadSecret(const char* prompt, char* buffer, int size);

// ---- signals of the interactive prompt --------------------------------------

// What a wait for keys was broken by (Sys_PromptSignal).
enum : int { SYS_SIGNAL_NONE = 0, SYS_SIGNAL_INTERRUPT = 1, SYS_SIGNAL_RESUMED = 2, SYS_SIGNAL_RESIZED = 3 };
// Takes Ctrl-C (SIGINT), Ctrl-Z (SIGTSTP), the continue after a stop
// (SIGCONT) and a new terminal size (SIGWINCH) for an interactive prompt.
// At the prompt line the line editor has the terminal hand Ctrl-C on as its
// byte, 3, in its place among the keys typed; a SIGINT sent otherwise at
// the prompt line is recorded and wakes the key reader. While a command runs
// (Sys_PromptBusy) the first Ctrl-C wakes Sys_WaitInterrupt and a second one
// ends the process as before. Ctrl-Z keeps the terminal's state and puts the
// terminal back into its guarded state before the process stops; the
// continue puts the state of the stop back and, when the stop came at the
// prompt line, wakes the key reader to draw the line again. A new size
// wakes the key reader too. Calling it again does nothing.
void Sys_CatchPromptSignals();
// Gives SIGINT, SIGTSTP, SIGCONT and SIGWINCH back the handling they had
// before Sys_CatchPromptSignals.
void Sys_ReleasePromptSignals();
// 1 while a command of the prompt runs, 0 while the prompt reads its line.
void Sys_PromptBusy(int busy);
// Waits, on a thread of its own, for a Ctrl-C while a command of the prompt
// runs: 1 then; 0 once the prompt's signals are released (or were never
// caught).
int Sys_WaitInterrupt();
// Descriptor that becomes readable when a caught signal must wake the key
// reader; -1 when the prompt's signals are not caught.
int Sys_PromptWakeFd();
// The signal that woke the key reader, once (SYS_SIGNAL_*): an interrupt
// comes before a continue, a continue before a new size, when several came.
// Safe to call at any time.
int Sys_PromptSignal();

// ---- lock ------------------------------------------------------------------

// A process-wide re-entrant lock; NULL when it cannot be made.
void* Sys_LockCreate();
// 1 when the lock was taken.
int Sys_LockTake(void* lock);
void Sys_LockRelease(void* lock);
void Sys_LockClose(void* lock);

// ---- console ---------------------------------------------------------------

// Buffered write of bytes to standard output. When standard output is a
// terminal, each byte that would act as a terminal control (0x00 to 0x1F
// but line feed and tab, 0x7F, the C1 controls U+0080 to U+009F in UTF-8,
// and 0x80 to 0x9F outside a valid UTF-8 character) is shown as \xHH.
// Once a console write failed, further console output is dropped.
void Sys_ConsoleWrite(const char* text, size_t length);
// Writes out console output; 0 when every console write succeeded, else
// the errno of the first failure, named on one line of standard error.
int Sys_ConsoleFailure();
// Writes out console output and every open file's buffer. A file whose
// write-out fails reports the error at its next call. The console and file
// buffers are guarded by one lock, so any thread may call this and the
// console and file calls.
void Sys_FlushAll();
// Writes out console output alone; the files keep their buffers.
void Sys_FlushConsole();
// The console title is recorded only (NULL as an empty one); no escape
// sequence is written. Sys_ConsoleTitle answers the title recorded.
void Sys_SetConsoleTitle(const char* title);
const char* Sys_ConsoleTitle();
// The box's caption and text go to standard error, after the console output
// buffered so far: the caption on a line of its own, then the text, ended
// by a line feed when it has none.
void Sys_MessageBox(const char* caption, const char* text);
// Writes a text to standard error, after the console output buffered so far.
void Sys_ErrorWrite(const char* text);

// ---- files -----------------------------------------------------------------
// Paths may use backslashes: each one is taken as a separator.

// 1 when the path's status can be read.
int Sys_PathExists(const char* path);
// Sys_MakeDir's answer for a directory that exists already.
constexpr int SYS_ALREADY_EXISTS = 183;
// 0 when the directory was made, SYS_ALREADY_EXISTS when it exists, else the errno.
int Sys_MakeDir(const char* path);
// Open flags (the runtime's values) and sharing values of File_Open.
enum : int {
    SYS_O_WRONLY = 1, SYS_O_RDWR = 2, SYS_O_APPEND = 8, SYS_O_CREAT = 256, SYS_O_TRUNC = 512,
    SYS_O_TEXT = 16384, SYS_O_BINARY = 32768,
    SYS_SH_DENYRW = 16, SYS_SH_DENYWR = 32, SYS_SH_DENYRD = 48, SYS_SH_DENYNO = 64,
};
// Opens a file; a handle of 1 or more (an index of the layer's own table,
// never the descriptor), or 0 with the error in Sys_LastError. Text files
// turn each line feed written into CR LF. Sharing is an advisory lock taken
// without waiting: exclusive for SYS_SH_DENYRW and for a writer that denies
// anything, shared for a reader that denies anything, none for
// SYS_SH_DENYNO; a conflicting holder makes the open fail at once with
// EWOULDBLOCK so that the caller can retry. Only a regular file is locked
// and truncated: a device or pipe is neither. The permission is the file mode
// of a created file (384 = owner read and write); the umask applies.
int Sys_FileOpen(const char* path, int openFlags, int share, int permission);
// Writes length bytes through the handle's buffer; the count of the
// caller's bytes, or -1 with the error when a write-out fails (this one, or
// one of Sys_FlushAll that had no caller to tell; this call's bytes are
// still kept then). A handle opened for reading only takes nothing: -1 with
// EBADF at once.
int Sys_FileWrite(int handle, const void* data, int length);
// Reads up to size bytes at the position, after writing out what is
// buffered for the handle: the count, 0 at the end of the file, or -1 with
// the error.
int Sys_FileRead(int handle, void* buffer, int size);
// Replaces the file at path by length bytes, in one go and unbuffered: a
// new file is made readable and writable by its owner alone (0600). 1, or 0
// with the error. Async-signal-safe.
int Sys_SavePrivateFile(const char* path, const char* data, size_t length);
// Moves the position (origin 0 start, 1 current, 2 end); the new position or -1.
int64_t Sys_FileSeek(int handle, int64_t offset, int origin);
// Current position or -1.
int64_t Sys_FileTell(int handle);
// Sets the end of the file at the current position (nothing to do but the
// write-out for a device or pipe); 1, or 0 with the error.
int Sys_FileTruncate(int handle);
// Commits the file to disk; 1 or 0.
int Sys_FileCommit(int handle);
// Writes out the buffer of one file; 1 or 0.
int Sys_FileFlush(int handle);
// Writes out and closes the handle; 1, or 0 with the error. When the
// write-out fails the buffered bytes are dropped and the handle stays open,
// so that a second close releases it.
int Sys_FileClose(int handle);
// The error number of the last failed call of this layer (errno).
int Sys_LastError();
// The system's reason for an error number, in words ("No space left on device").
const char* Sys_ErrorText(int error);

// ---- time and pauses (sys-wait.cpp) ---------------------------------------

// Milliseconds of a monotonic clock, truncated to 32 bits.
uint32_t Sys_TickCount();
// Writes out buffered output, then pauses.
void Sys_Sleep(uint32_t milliseconds);
// Local calendar time.
struct SysTime {
    int year;    // four digits
    int month;   // 1 to 12
    int day;     // 1 to 31
    int hour;    // 0 to 23
    int minute;  // 0 to 59
    int second;  // 0 to 60
};
void Sys_LocalTime(SysTime* time);

// ---- standard input and the prompt's output (sys-wait.cpp) ----------------

// 1 when standard input is a terminal; decided at the first call and kept
// for the whole run.
int Sys_InputIsTerminal();
// Answers of Sys_ReadInput besides a count of bytes.
enum : int { SYS_INPUT_END = 0, SYS_INPUT_SIGNAL = -2 };
// Reads what standard input has, up to size bytes, into buffer. Pending
// output is written out first. The count of bytes read (1 or more),
// SYS_INPUT_END at the end of input or on a read error, or
// SYS_INPUT_SIGNAL when a caught prompt signal came first (Sys_PromptSignal
// tells which).
int Sys_ReadInput(unsigned char* buffer, int size);
// Prompt output: to the controlling terminal when standard input is one,
// nowhere otherwise.
void Sys_PromptWrite(const char* text);

// ---- keys and lines (sys-input.cpp) ----------------------------------------

// Values of Sys_ReadKey besides a byte: the end of input or a read error,
// and the prompt's signals that come as keys: Ctrl-C sent as a signal at
// the prompt line, the continue after a stop and a new terminal size.
constexpr int SYS_KEY_END = -1;
constexpr int SYS_KEY_INTERRUPT = -2;
constexpr int SYS_KEY_RESUMED = -3;
constexpr int SYS_KEY_RESIZED = -4;
// The next byte typed at the terminal on standard input (0 to 255), in the
// order typed, or one of the values above.
int Sys_ReadKey();
// Reads the next line of input that is no terminal: the bytes up to a line
// feed, which ends the line, or up to the end of input; a carriage return
// right before the line end is dropped. Every other byte is kept. Keeps at
// most size - 1 bytes in line, terminated, and skips the rest; length gets
// the whole line's length. 1 when a line was read, 0 at the end of input.
// REQUIRES: size >= 1.
int Sys_ReadLine(char* line, int size, int* length);
// Answers of Sys_ReadLinePart.
enum : int { SYS_LINE_END = 0, SYS_LINE_WHOLE = 1, SYS_LINE_PART = 2 };
// Reads the next piece of a line of input that is no terminal, skipping
// nothing: at most size - 1 bytes into line, terminated; length gets them.
// SYS_LINE_WHOLE when the line ended with them (its line feed read, a
// carriage return right before it dropped), SYS_LINE_PART when line filled
// first (a carriage return that would end it is left for the next call,
// which goes on with the same line), SYS_LINE_END at the end of input with
// nothing read: after a part, that part was the last of the input.
// REQUIRES: size >= 3.
int Sys_ReadLinePart(char* line, int size, int* length);
