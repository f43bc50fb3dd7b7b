/*
 * Runs programs in child processes for the tests and brings back what they print and how they end.
 * Apart from Shell, which goes through popen, a launcher forks, sets up the child's standard
 * streams and replaces the child through ExecProgram; ExitCodeOf later turns the wait status into
 * one number. Plain runs start, wait and clean up in one call. Terminal and piped runs return a
 * struct with a descriptor and a pid, which the test passes on to the finishing function; terminal
 * output gathers in screen only while a wait or finish call reads it.
 */
#include "tool-run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#ifndef QUERIST_BINARY
#error QUERIST_BINARY must name the tool under test
#endif

namespace {

// The result borrows the characters of program and args, so both must outlive it; execv needs the
// null pointer at the end.
std::vector<char*> Argv(const char* program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// The prompt's history file is off unless a test names one, so that no run
// touches the history in the user's home.
// argv0 is the program's own name in its argument list.
void ExecProgram(const char* program, const std::vector<std::string>& args,
                 const std::vector<std::string>& extraEnv, const char* argv0) {
    // Set before the extraEnv entries, so that one of them can replace or remove it.
    setenv("QUERIST_HISTFILE", "", 1);
    // putenv keeps the pointer itself; the strings live until execv replaces the process.
    for (const std::string& e : extraEnv) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv = Argv(argv0, args);
    execv(program, argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process; 127 is the shell's code for a command not found.
    _exit(127);
}

void ExecTool(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    ExecProgram(QUERIST_BINARY, args, extraEnv, QUERIST_BINARY);
}

// Follows the shell's convention: a tool ended by SIGINT (2) gives 130.
int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

// A variable that is set but empty gives the empty string, not the fallback.
std::string EnvOr(const char* name, const char* fallback) {
    const char* v = getenv(name);
    return v != nullptr ? v : fallback;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string TempDir() {
    std::string pattern = EnvOr("TMPDIR", "/tmp") + "/querist-e2e-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable copy ending in a zero
    // byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (mkdtemp(name.data()) == nullptr) return "";
    return name.data();
}

// Runs program, named argv0 in its argument list, with input on standard
// input and no controlling terminal; captures its output and exit code.
static ToolRun RunProgramNamed(const char* program, const char* argv0,
                               const std::vector<std::string>& args, const std::string& input,
                               const std::vector<std::string>& extraEnv) {
    std::string dir = TempDir();
    std::string in = dir + "/in", out = dir + "/out", err = dir + "/err";
    // The temporary stream closes at the end of this statement, so the whole input is on disk
    // before the fork.
    std::ofstream(in, std::ios::binary) << input;
    ToolRun run;
    pid_t pid = fork();
    if (pid == 0) {
        int fin = open(in.c_str(), O_RDONLY);
        // Files, not pipes: the parent only waits, and a full pipe would block the child for good.
        int fout = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int ferr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fin, 0);
        dup2(fout, 1);
        dup2(ferr, 2);
        setsid();  // no controlling terminal: the tool sees piped input only
        ExecProgram(program, args, extraEnv, argv0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = ExitCodeOf(status);
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    std::string cleanup = "rm -rf '" + dir + "'";
    (void)!system(cleanup.c_str());
    return run;
}

ToolRun RunTool(const std::vector<std::string>& args, const std::string& input,
                const std::vector<std::string>& extraEnv) {
    return RunProgramNamed(QUERIST_BINARY, QUERIST_BINARY, args, input, extraEnv);
}

// Only the argument list changes, not the binary run, so a length check does not depend on the
// build path: "querist", "/COMMAND" and 400 characters with two blanks make 417.
ToolRun RunToolNamed(const char* argv0, const std::vector<std::string>& args, const std::string& input,
                     const std::vector<std::string>& extraEnv) {
    return RunProgramNamed(QUERIST_BINARY, argv0, args, input, extraEnv);
}

ToolRun RunProgram(const char* program, const std::vector<std::string>& args, const std::string& input,
                   const std::vector<std::string>& extraEnv) {
    return RunProgramNamed(program, program, args, input, extraEnv);
}

ToolRun RunToolOutput(const std::vector<std::string>& args, ToolOutput output, size_t cutAfter,
                      const std::vector<std::string>& extraEnv) {
    std::string dir = TempDir();
    std::string err = dir + "/err";
    int ends[2] = {-1, -1};
    // Close-on-exec keeps the tool from holding the reader's end itself, which would keep its
    // writes from failing; the copy dup2 makes on descriptor 1 stays open.
    if (output == ToolOutput::CutPipe && pipe2(ends, O_CLOEXEC) != 0) return ToolRun{};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(open("/dev/null", O_RDONLY), 0);
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        // Closed after the opens above, since open takes the lowest free descriptor and would put
        // a file on 1.
        if (output == ToolOutput::Closed) close(1);
        if (output == ToolOutput::FullDevice) dup2(open("/dev/full", O_WRONLY), 1);
        if (output == ToolOutput::CutPipe) dup2(ends[1], 1);
        setsid();
        ExecTool(args, extraEnv);
    }
    ToolRun run;
    if (output == ToolOutput::CutPipe) {
        // While the parent held this end, read would never report the end of a tool that prints
        // fewer than cutAfter bytes.
        close(ends[1]);
        std::vector<char> taken(cutAfter);
        size_t got = 0;
        ssize_t n;
        while (got < cutAfter && (n = read(ends[0], taken.data() + got, cutAfter - got)) > 0)
            got += static_cast<size_t>(n);
        run.out.assign(taken.data(), got);
        // Has to come before waitpid: a tool blocked on a full pipe goes on, and its write fails,
        // only once the reader is gone.
        close(ends[0]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = ExitCodeOf(status);
    run.err = ReadFile(err);
    std::string cleanup = "rm -rf '" + dir + "'";
    (void)!system(cleanup.c_str());
    return run;
}

PtyRun StartProgramOnPty(const char* program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv) {
    PtyRun run;
    struct winsize size = {};
    // A fixed size makes lines wrap alike everywhere: the five characters of the prompt and 250
    // typed ones take two rows.
    size.ws_row = 40;
    size.ws_col = 200;
    // The child gets the terminal as its controlling terminal and as descriptors 0 to 2, so typed
    // control keys can become signals.
    pid_t pid = forkpty(&run.master, nullptr, nullptr, &size);
    if (pid == 0) {
        // A terminal of a known kind: the line editor draws by its description.
        setenv("TERM", "xterm", 1);
        ExecProgram(program, args, extraEnv, program);
    }
    run.pid = pid;
    return run;
}

PtyRun StartOnPty(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    return StartProgramOnPty(QUERIST_BINARY, args, extraEnv);
}

// A write may take only part of the keys, so the loop goes on from done. A failure marks the test
// as failed but returns to the caller.
void PtyType(PtyRun& run, const std::string& keys) {
    size_t done = 0;
    while (done < keys.size()) {
        ssize_t n = write(run.master, keys.data() + done, keys.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ADD_FAILURE() << "typing into the terminal failed: " << std::strerror(errno);
            return;
        }
        done += static_cast<size_t>(n);
    }
}

static bool PtyReadSome(PtyRun& run, int timeoutMs) {
    struct pollfd p = {run.master, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(run.master, buffer, sizeof buffer);
    // On Linux, reading fails with EIO once the tool's side is closed everywhere; that counts as
    // no more output.
    if (n <= 0) return false;
    run.screen.append(buffer, static_cast<size_t>(n));
    return true;
}

// Looks at screen before reading, so text that already arrived after from counts. A from of npos,
// passed on from a failed find, matches nothing and runs into the timeout.
bool PtyWaitFor(PtyRun& run, const std::string& text, size_t from, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (run.screen.find(text, from) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        PtyReadSome(run, static_cast<int>(left));
    }
    return true;
}

// Keeps reading while it waits, because a tool blocked on a full terminal buffer would never end.
// Past the deadline the tool is killed, which gives 137.
int PtyFinish(PtyRun& run, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (waitpid(run.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(run.pid, SIGKILL);
            waitpid(run.pid, &status, 0);
            break;
        }
        PtyReadSome(run, 50);
    }
    // The last output can still sit in the terminal after the tool has ended; 50 ms of silence or
    // a failed read ends the loop.
    while (PtyReadSome(run, 50)) {
    }
    return ExitCodeOf(status);
}

// Separate from PtyFinish so that a test can still inspect the terminal's modes after the tool has
// ended.
void PtyClose(PtyRun& run) {
    if (run.master >= 0) close(run.master);
    run.master = -1;
}

PipedRun StartPiped(const std::vector<std::string>& args, const std::string& outPath,
                    const std::vector<std::string>& extraEnv) {
    PipedRun run;
    int ends[2];
    // Without close-on-exec the tool would inherit the writing end of its own input and never see
    // that input end.
    if (pipe2(ends, O_CLOEXEC) != 0) return run;
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(ends[0], 0);
        dup2(out, 1);
        // Both streams share one open file and its offset, so neither overwrites the other.
        dup2(out, 2);
        if (out > 2) close(out);
        setsid();
        ExecTool(args, extraEnv);
    }
    close(ends[0]);
    run.input = ends[1];
    run.pid = pid;
    return run;
}

// The input is closed first: a tool still waiting for a line ends only at the end of its input.
int PipedFinish(PipedRun& run) {
    if (run.input >= 0) close(run.input);
    run.input = -1;
    int status = 0;
    waitpid(run.pid, &status, 0);
    return ExitCodeOf(status);
}

std::string MaskTimes(const std::string& text) {
    static const std::regex kTime(":CMD PROCESSED IN [0-9]+\\.[0-9]{2} SECS:");
    return std::regex_replace(text, kTime, ":CMD PROCESSED IN T SECS:");
}

// The processor time (user and system) the process has used, in
// milliseconds, from /proc; -1 when it cannot be read.
static long CpuMs(int pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The program name in parentheses may itself hold blanks or parentheses, so fields are counted
    // from the last one; the first field after it is number 3.
    size_t end = stat.rfind(')');
    if (end == std::string::npos) return -1;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; i++) {  // fields 14 and 15: utime, stime
        if (i == 14) user = std::stol(field);
        if (i == 15) system = std::stol(field);
    }
    // Clock ticks to milliseconds: at 100 ticks a second, 25 + 5 ticks give 300.
    return (user + system) * 1000 / sysconf(_SC_CLK_TCK);
}

bool WaitForCpu(int pid, long cpuMs, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A total, not a difference: 40 ms used already and cpuMs 300 wait for 340. A process that is
    // gone reads as -1, so for a positive cpuMs the wait runs out and returns false.
    const long until = CpuMs(pid) + cpuMs;
    while (CpuMs(pid) < until) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The exit status is dropped, so a command that fails silently looks like one that printed
// nothing. The final line feed is kept, and callers compare with it or strip it.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}
