// Runs the built querist binary as a user would: with arguments, an
// environment, standard input from a text or a pseudo-terminal, and captures
// what it printed and its exit code.
#pragma once

#include <string>
#include <vector>

// What one run of the tool left behind.
struct ToolRun {
    int exitCode = -1;   // exit code, or 128 + signal when it was killed
    std::string out;     // standard output
    std::string err;     // standard error
};

// Runs the tool with args (program name excluded) and input on standard input.
// extraEnv entries are NAME=value, or a NAME alone to remove a variable; the
// history file is switched off (QUERIST_HISTFILE empty) unless they set it.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& input = "",
                const std::vector<std::string>& extraEnv = {});

// RunTool with argv0 as the program's name in its argument list, the first
// part of the command line the tool rebuilds from it.
ToolRun RunToolNamed(const char* argv0, const std::vector<std::string>& args,
                     const std::string& input = "", const std::vector<std::string>& extraEnv = {});

// RunTool of another program: one that runs the tool in its own way, say.
ToolRun RunProgram(const char* program, const std::vector<std::string>& args,
                   const std::string& input = "", const std::vector<std::string>& extraEnv = {});

// Where RunToolOutput sends the tool's standard output.
enum class ToolOutput {
    Closed,      // no standard output at all (the shell's >&-)
    FullDevice,  // /dev/full: every write fails with ENOSPC
    CutPipe,     // a pipe whose reader takes a few bytes, then closes it
};

// Runs the tool with its standard output set up as given and standard error
// captured; for CutPipe, out holds the bytes the reader took (cutAfter).
ToolRun RunToolOutput(const std::vector<std::string>& args, ToolOutput output,
                      size_t cutAfter = 10, const std::vector<std::string>& extraEnv = {});

// A run of the tool on a pseudo-terminal, driven key by key.
struct PtyRun {
    int master = -1;     // our side of the terminal
    int pid = -1;        // the tool's process
    std::string screen;  // everything the tool wrote to the terminal so far
};

// Starts the tool on a new pseudo-terminal.
PtyRun StartOnPty(const std::vector<std::string>& args,
                  const std::vector<std::string>& extraEnv = {});
// Starts another program (a shell, say) on a new pseudo-terminal.
PtyRun StartProgramOnPty(const char* program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv = {});
// Sends bytes as if typed.
void PtyType(PtyRun& run, const std::string& keys);
// Reads terminal output until text appears in what was read since `from`, or
// the timeout passes. Returns true when it appeared.
bool PtyWaitFor(PtyRun& run, const std::string& text, size_t from = 0, int timeoutMs = 10000);
// Waits for the tool to end and returns its exit code.
int PtyFinish(PtyRun& run, int timeoutMs = 20000);
// Closes our side of the terminal.
void PtyClose(PtyRun& run);

// A run of the tool whose standard input stays open until the test closes it,
// so that the process can be looked at while it waits for more input.
struct PipedRun {
    int input = -1;  // our end of the tool's standard input
    int pid = -1;    // the tool's process
};

// Starts the tool with its standard output and error going to the file outPath.
PipedRun StartPiped(const std::vector<std::string>& args, const std::string& outPath,
                    const std::vector<std::string>& extraEnv = {});
// Closes the tool's input, waits for it to end and returns its exit code.
int PipedFinish(PipedRun& run);

// Waits up to timeoutMs for the process to use cpuMs more processor time
// than it had used at the call: a sign that it runs a query that keeps it
// busy and shows nothing before it ends. True when it did.
bool WaitForCpu(int pid, long cpuMs, int timeoutMs = 10000);
// Runs a shell command and returns what it printed on standard output.
std::string Shell(const std::string& command);

// The environment's data source names; empty when not configured.
std::string EnvOr(const char* name, const char* fallback = "");
// Skips (or, under CI, fails) a test whose data source is not configured.
#define REQUIRE_DSN(dsn, variable)                                              \
    do {                                                                        \
        if ((dsn).empty()) {                                                    \
            if (EnvOr("CI") == "true") FAIL() << variable << " is not set";     \
            GTEST_SKIP() << variable << " is not set";                          \
        }                                                                       \
    } while (0)

// Replaces the seconds of every ":CMD PROCESSED IN n.nn SECS:" line by "T".
std::string MaskTimes(const std::string& text);
// Reads a whole file; empty when it does not exist.
std::string ReadFile(const std::string& path);
// A fresh directory for one test.
std::string TempDir();
