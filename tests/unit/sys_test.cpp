// The operating-system layer against the real system: command-line
// rebuilding through the core's tokeniser, buffered files on disk, sharing
// locks between processes, real write faults, key input through a pipe and
// a pseudo-terminal, the signal and fault paths, and the output buffers
// shared between threads.
#include "sys.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file.h"
#include "held_file.h"
#include "tarn-core.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits for a child and returns its exit status as waitpid reports it.
int WaitChild(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Rebuilds the command line of args with the layer.
std::string Rebuild(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    Sys_SetArgs(static_cast<int>(args.size()), argv.data());
    char text[1024];
    int length = Sys_CommandLine(text, sizeof text);
    EXPECT_EQ(length, static_cast<int>(strlen(text)));
    Sys_SetArgs(0, nullptr);
    return text;
}

struct CommandLineCase {
    std::vector<std::string> args;  // the shell's arguments
    const char* text;               // the rebuilt command line
};

const CommandLineCase kCommandLines[] = {
    {{"querist", "/DB", "demo"}, "querist /DB demo"},
    {{"/opt/my tools/querist", "/USER", "ann"}, "\"/opt/my tools/querist\" /USER ann"},
    {{"q", "/COMMAND", "select 1 from t"}, "q /COMMAND \"select 1 from t\""},
    {{"q", "/PASS", "pa\"ss"}, "q /PASS \"pa\"\"ss\""},
    {{"q", "\"lead"}, "q \"\"\"lead\""},
    {{"q", "trail\""}, "q \"trail\"\"\""},
    {{"q", "\""}, "q \"\""},
    {{"q", "\"\"\""}, "q \"\"\"\"\"\""},
    {{"q", "  two blanks"}, "q \"  two blanks\""},
    {{"q", "tab\there"}, "q \"tab\there\""},
    {{"q", "line\nfeed"}, "q \"line\nfeed\""},
    {{"q", ""}, "q \"\""},
    {{"q", "a\"b c\"d"}, "q \"a\"\"b c\"\"d\""},
};

TEST(SysCommandLine, QuotesOnlyWhatNeedsIt) {
    for (const CommandLineCase& c : kCommandLines) {
        std::vector<std::string> args = c.args;
        EXPECT_EQ(Rebuild(args), c.text) << "argument 1: [" << c.args[1] << "]";
    }
}

// Every non-empty argument without trailing blanks comes back from the
// tokeniser unchanged, one field per argument.
TEST(SysCommandLine, TokeniserGivesBackTheArguments) {
    for (const CommandLineCase& c : kCommandLines) {
        if (c.args[1].empty()) {
            continue;
        }
        std::vector<std::string> args = c.args;
        std::string text = Rebuild(args);
        int count = 0;
        Core_CountFields(text.c_str(), &count);
        ASSERT_EQ(count, static_cast<int>(c.args.size())) << text;
        for (int i = 0; i < count; ++i) {
            char field[256] = {};
            ASSERT_EQ(Core_GetField(text.c_str(), i, field, sizeof field), 1) << text;
            EXPECT_EQ(std::string(field), c.args[static_cast<size_t>(i)]) << text;
        }
    }
}

// Every argument of up to five characters from letter, blank, tab and
// quote that does not end in a separator comes back whole, and so does the
// argument after it.
TEST(SysCommandLine, TokeniserGivesBackEveryShortArgument) {
    const char alphabet[] = {'a', ' ', '\t', '"'};
    std::vector<std::string> values = {""};
    for (size_t at = 0; at < values.size() && values[at].size() < 5; ++at) {
        for (char c : alphabet) {
            values.push_back(values[at] + c);
        }
    }
    for (const std::string& value : values) {
        if (value.empty() || value.back() == ' ' || value.back() == '\t') {
            continue;
        }
        std::vector<std::string> args = {"q", value, "z"};
        std::string text = Rebuild(args);
        int count = 0;
        Core_CountFields(text.c_str(), &count);
        char field[64] = {};
        char next[64] = {};
        Core_GetField(text.c_str(), 1, field, sizeof field);
        Core_GetField(text.c_str(), 2, next, sizeof next);
        EXPECT_EQ(count, 3) << "[" << text << "]";
        EXPECT_EQ(std::string(field), value) << "[" << text << "]";
        EXPECT_EQ(std::string(next), "z") << "[" << text << "]";
    }
}

TEST(SysCommandLine, TooSmallBufferIsCutButFullLengthIsReturned) {
    std::string a0 = "querist", a1 = "/COMMAND", a2 = "select 1";
    char* argv[] = {&a0[0], &a1[0], &a2[0], nullptr};
    Sys_SetArgs(3, argv);
    char text[8];
    memset(text, '#', sizeof text);
    EXPECT_EQ(Sys_CommandLine(text, sizeof text), 27);
    EXPECT_STREQ(text, "querist");
    EXPECT_EQ(Sys_CommandLine(text, 0), 27);
    Sys_SetArgs(0, nullptr);
}

TEST(SysCommandLine, WipedArgumentIsOverwrittenInPlace) {
    std::string a0 = "querist", a1 = "/PASS", a2 = "secret";
    char* argv[] = {&a0[0], &a1[0], &a2[0], nullptr};
    Sys_SetArgs(3, argv);
    Sys_WipeArg(2);
    Sys_WipeArg(3);
    EXPECT_EQ(a2.find("secret"), std::string::npos);
    EXPECT_EQ(a2.size(), 6u);
    EXPECT_EQ(a1, "/PASS");
    Sys_SetArgs(0, nullptr);
}

// ---- files -----------------------------------------------------------------

class SysFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "sys_test_XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const char* name) const { return dir_ + "/" + name; }

    std::string dir_;  // private directory of the test
};

TEST_F(SysFileTest, TextModeWritesCrLfAndCountsCallerBytes) {
    std::string path = Path("log.txt");
    int h = Sys_FileOpen(path.c_str(), SYS_O_TEXT | SYS_O_WRONLY | SYS_O_CREAT, SYS_SH_DENYRW, 384);
    ASSERT_GE(h, 1);
    EXPECT_EQ(Sys_FileWrite(h, "a\nbc\n\n", 6), 6);
    EXPECT_EQ(Sys_FileTell(h), 9);
    EXPECT_EQ(Sys_FileClose(h), 1);
    EXPECT_EQ(ReadAll(path), "a\r\nbc\r\n\r\n");
    mode_t mask = umask(0);
    umask(mask);
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u & ~mask);
}

TEST_F(SysFileTest, BinaryModeKeepsBytes) {
    std::string path = Path("data.bin");
    int h = Sys_FileOpen(path.c_str(), SYS_O_BINARY | SYS_O_RDWR | SYS_O_CREAT, SYS_SH_DENYNO, 384);
    ASSERT_GE(h, 1);
    EXPECT_EQ(Sys_FileWrite(h, "a\nb\0c", 5), 5);
    EXPECT_EQ(Sys_FileClose(h), 1);
    EXPECT_EQ(ReadAll(path), std::string("a\nb\0c", 5));
}

// Output is held back until a write-out point, then appears whole and in
// order, also when single writes are larger than the buffer.
TEST_F(SysFileTest, BufferedOutputReachesDiskAtEachWriteOutPoint) {
    std::string path = Path("big.txt");
    int h = Sys_FileOpen(path.c_str(), SYS_O_TEXT | SYS_O_WRONLY | SYS_O_CREAT, SYS_SH_DENYRW, 384);
    ASSERT_GE(h, 1);
    EXPECT_EQ(Sys_FileWrite(h, "head\n", 5), 5);
    EXPECT_EQ(ReadAll(path), "");
    Sys_FlushAll();
    EXPECT_EQ(ReadAll(path), "head\r\n");

    std::string big, expected = "head\r\n";
    for (int i = 0; i < 30000; ++i) {
        big += "row " + std::to_string(i) + "\n";
        expected += "row " + std::to_string(i) + "\r\n";
    }
    std::string block(200000, 'z');
    EXPECT_EQ(Sys_FileWrite(h, big.data(), static_cast<int>(big.size())), static_cast<int>(big.size()));
    EXPECT_EQ(Sys_FileWrite(h, "x", 1), 1);
    EXPECT_EQ(Sys_FileWrite(h, block.data(), static_cast<int>(block.size())), 200000);
    expected += "x" + block;
    EXPECT_EQ(Sys_FileTell(h), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(Sys_FileCommit(h), 1);
    EXPECT_EQ(ReadAll(path), expected);
    EXPECT_EQ(Sys_FileClose(h), 1);
}

TEST_F(SysFileTest, SeekTruncateAndAppend) {
    std::string path = Path("cut.bin");
    int h = Sys_FileOpen(path.c_str(), SYS_O_BINARY | SYS_O_WRONLY | SYS_O_CREAT, SYS_SH_DENYRW, 384);
    ASSERT_GE(h, 1);
    Sys_FileWrite(h, "0123456789", 10);
    EXPECT_EQ(Sys_FileSeek(h, 4, 0), 4);
    EXPECT_EQ(Sys_FileTruncate(h), 1);
    Sys_FileWrite(h, "ab", 2);
    EXPECT_EQ(Sys_FileSeek(h, 0, 2), 6);
    EXPECT_EQ(Sys_FileSeek(h, -1, 0), -1);
    EXPECT_EQ(Sys_LastError(), EINVAL);
    EXPECT_EQ(Sys_FileClose(h), 1);
    EXPECT_EQ(ReadAll(path), "0123ab");

    h = Sys_FileOpen(path.c_str(), SYS_O_BINARY | SYS_O_WRONLY | SYS_O_APPEND, SYS_SH_DENYRW, 384);
    ASSERT_GE(h, 1);
    Sys_FileWrite(h, "!", 1);
    EXPECT_EQ(Sys_FileClose(h), 1);
    h = Sys_FileOpen(path.c_str(), SYS_O_BINARY | SYS_O_WRONLY | SYS_O_TRUNC, SYS_SH_DENYRW, 384);
    ASSERT_GE(h, 1);
    EXPECT_EQ(Sys_FileClose(h), 1);
    EXPECT_EQ(ReadAll(path), "");
    EXPECT_EQ(Sys_FileClose(h), 0);
    EXPECT_EQ(Sys_LastError(), EBADF);
}

// A write-out that fails is reported to the caller of the operation that
// caused it: a large write at once, buffered bytes at close, and bytes
// that Sys_FlushAll could not write at the next call on the handle.
TEST_F(SysFileTest, FullDeviceFailuresComeBackAsTheSystemsError) {
    int h = Sys_FileOpen("/dev/full", SYS_O_BINARY | SYS_O_WRONLY, SYS_SH_DENYNO, 384);
    ASSERT_GE(h, 1);
    std::string block(100000, 'z');
    EXPECT_EQ(Sys_FileWrite(h, block.data(), static_cast<int>(block.size())), -1);
    EXPECT_EQ(Sys_LastError(), ENOSPC);

    EXPECT_EQ(Sys_FileWrite(h, "small", 5), 5);
    EXPECT_EQ(Sys_FileClose(h), 0);
    EXPECT_EQ(Sys_LastError(), ENOSPC);
    EXPECT_EQ(Sys_FileClose(h), 1);

    h = Sys_FileOpen("/dev/full", SYS_O_TEXT | SYS_O_WRONLY, SYS_SH_DENYNO, 384);
    ASSERT_GE(h, 1);
    EXPECT_EQ(Sys_FileWrite(h, "line\n", 5), 5);
    Sys_FlushAll();
    EXPECT_EQ(Sys_FileFlush(h), 0);
    EXPECT_EQ(Sys_LastError(), ENOSPC);

    // The next write tells of a failed write-out of Sys_FlushAll at once,
    // not only once its buffer fills; the one after it is clean again.
    EXPECT_EQ(Sys_FileWrite(h, "one\n", 4), 4);
    Sys_FlushAll();
    EXPECT_EQ(Sys_FileWrite(h, "two\n", 4), -1);
    EXPECT_EQ(Sys_LastError(), ENOSPC);
    EXPECT_EQ(Sys_FileWrite(h, "three\n", 6), 6);
    EXPECT_EQ(Sys_FileClose(h), 0);
    EXPECT_EQ(Sys_FileClose(h), 1);
}

// A device is neither locked nor cut: a second writer that denies everything
// opens it while the first holds it, and truncating it succeeds.
TEST_F(SysFileTest, DevicesAreNotLockedOrTruncated) {
    const int flags = SYS_O_BINARY | SYS_O_WRONLY | SYS_O_TRUNC;
    int first = Sys_FileOpen("/dev/null", flags, SYS_SH_DENYRW, 384);
    ASSERT_GE(first, 1);
    int second = Sys_FileOpen("/dev/null", flags, SYS_SH_DENYRW, 384);
    EXPECT_GE(second, 1) << "error " << Sys_LastError();
    EXPECT_EQ(Sys_FileTruncate(first), 1) << "error " << Sys_LastError();
    EXPECT_EQ(Sys_FileClose(first), 1);
    if (second >= 1) {
        EXPECT_EQ(Sys_FileClose(second), 1);
    }
}

// A child holds the file with a sharing rule; the parent's open with a
// conflicting rule fails at once with EWOULDBLOCK, a compatible one succeeds.
TEST_F(SysFileTest, SharingIsEnforcedBetweenProcesses) {
    struct ShareCase {
        int heldFlags, heldShare, openFlags, openShare, opens;
    };
    const ShareCase cases[] = {
        {SYS_O_WRONLY, SYS_SH_DENYRW, SYS_O_WRONLY, SYS_SH_DENYRW, 0},
        {SYS_O_WRONLY, SYS_SH_DENYRW, 0, SYS_SH_DENYWR, 0},
        {SYS_O_WRONLY, SYS_SH_DENYRW, SYS_O_WRONLY, SYS_SH_DENYNO, 1},
        {0, SYS_SH_DENYWR, 0, SYS_SH_DENYWR, 1},
        {0, SYS_SH_DENYWR, SYS_O_WRONLY, SYS_SH_DENYWR, 0},
        {SYS_O_WRONLY, SYS_SH_DENYNO, SYS_O_WRONLY, SYS_SH_DENYRW, 1},
    };
    std::string path = Path("held.txt");
    std::ofstream(path) << "x";
    for (const ShareCase& c : cases) {
        HeldFile held;
        ASSERT_EQ(HoldFile(&held, path.c_str(), c.heldFlags, c.heldShare), 'y');
        int h = Sys_FileOpen(path.c_str(), c.openFlags, c.openShare, 384);
        EXPECT_EQ(h >= 1, c.opens == 1) << "held " << c.heldShare << " opened " << c.openShare;
        if (h >= 1) {
            Sys_FileClose(h);
        } else {
            EXPECT_EQ(Sys_LastError(), EWOULDBLOCK);
        }
        ReleaseFile(&held);
    }
}

// With descriptor 0 closed the system hands out 0 for the next open; the
// layer still answers a handle of 1 or more and uses the file.
TEST_F(SysFileTest, DescriptorZeroIsAnOrdinaryFile) {
    std::string path = Path("zero.txt");
    pid_t child = fork();
    if (child == 0) {
        close(0);
        int h = Sys_FileOpen(path.c_str(), SYS_O_BINARY | SYS_O_WRONLY | SYS_O_CREAT, SYS_SH_DENYRW, 384);
        int ok = h >= 1 && fcntl(0, F_GETFD) >= 0 && Sys_FileWrite(h, "zero", 4) == 4 &&
                 Sys_FileClose(h) == 1 && fcntl(0, F_GETFD) < 0;
        _exit(ok ? 0 : 1);
    }
    int status = WaitChild(child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadAll(path), "zero");
}

TEST_F(SysFileTest, BackslashesArePathSeparators) {
    std::string base = dir_ + "\\one";
    EXPECT_EQ(Sys_MakeDir(base.c_str()), 0);
    EXPECT_EQ(Sys_MakeDir((base + "\\two").c_str()), 0);
    EXPECT_EQ(Sys_MakeDir((base + "\\two").c_str()), 183);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/one/two"));
    EXPECT_EQ(Sys_PathExists((base + "\\two").c_str()), 1);
    EXPECT_EQ(Sys_PathExists((base + "\\three").c_str()), 0);
    EXPECT_EQ(Sys_LastError(), ENOENT);
    int h = Sys_FileOpen((base + "\\two\\f.txt").c_str(), SYS_O_WRONLY | SYS_O_CREAT, SYS_SH_DENYRW, 384);
    ASSERT_GE(h, 1);
    EXPECT_EQ(Sys_FileClose(h), 1);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_ + "/one/two/f.txt"));

    std::ofstream(Path("plain")) << "x";
    EXPECT_EQ(Sys_MakeDir((dir_ + "\\plain\\sub").c_str()), ENOTDIR);
}

// Runs a child whose standard output goes to the file out: it writes text
// to path opened with flags and "console" to the console, both left in the
// layer's buffers, then calls end. Answers the child's wait status.
template <class F>
int BufferThenEnd(const std::string& path, const std::string& out, int flags, const char* text,
                  F end) {
    pid_t child = fork();
    if (child == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        int h = Sys_FileOpen(path.c_str(), flags | SYS_O_WRONLY | SYS_O_CREAT, SYS_SH_DENYRW, 384);
        Sys_FileWrite(h, text, static_cast<int>(std::strlen(text)));
        Sys_ConsoleWrite("console", 7);
        end();
        _exit(99);
    }
    return WaitChild(child);
}

// A signal writes out what the console and the files hold, then ends the
// process with 128 plus the signal number.
TEST_F(SysFileTest, SignalWritesOutBufferedOutput) {
    std::string path = Path("signal.txt");
    std::string out = Path("stdout.txt");
    int status = BufferThenEnd(path, out, SYS_O_TEXT, "kept\n", [] {
        Sys_InstallSignalHandlers();
        raise(SIGTERM);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(ReadAll(path), "kept\r\n");
    EXPECT_EQ(ReadAll(out), "console");
}

// How a child ends after buffering output: a signal it sends itself, or a
// real fault of an instruction.
struct FaultCase {
    const char* name;
    int signo;  // the signal that must end the child
    void (*end)();
};

// Reads a page that may not be read: a fault the instruction repeats.
void ReadForbiddenPage() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    std::printf("%d", *static_cast<volatile int*>(page));
}

const FaultCase kFaults[] = {
    {"abort", SIGABRT, [] { abort(); }},
    {"raised SIGSEGV", SIGSEGV, [] { raise(SIGSEGV); }},
    {"raised SIGBUS", SIGBUS, [] { raise(SIGBUS); }},
    {"raised SIGFPE", SIGFPE, [] { raise(SIGFPE); }},
    {"SIGQUIT", SIGQUIT, [] { raise(SIGQUIT); }},
    {"read fault", SIGSEGV, ReadForbiddenPage},
};

// A fault writes out what the console and the files hold, then the signal
// takes its course: the child ends by that very signal. Under the address
// sanitizer its own report takes over the faults it handles, and ends the
// child with a status of its own.
TEST_F(SysFileTest, FaultWritesOutBufferedOutputAndEndsByTheSignal) {
    for (const FaultCase& c : kFaults) {
        std::string path = Path("fault.txt");
        std::string out = Path("stdout.txt");
        int status = BufferThenEnd(path, out, SYS_O_TEXT, "kept\n", [&c] {
            struct rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            Sys_InstallSignalHandlers();
            c.end();
        });
        EXPECT_EQ(ReadAll(path), "kept\r\n") << c.name;
        EXPECT_EQ(ReadAll(out).rfind("console", 0), 0u) << c.name;
#if defined(__SANITIZE_ADDRESS__)
        if (c.signo != SIGABRT && c.signo != SIGQUIT) {
            EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 99) << c.name;
            continue;
        }
#endif
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signo) << c.name << " " << status;
    }
}

// A signal the process inherited as ignored, as under nohup, stays ignored;
// one it did not is handled.
TEST_F(SysFileTest, InheritedIgnoredSignalsStayIgnored) {
    for (int ignored : {1, 0}) {
        std::string path = Path("nohup.txt");
        std::string out = Path("stdout.txt");
        int status = BufferThenEnd(path, out, SYS_O_BINARY, "kept", [ignored] {
            signal(SIGHUP, ignored ? SIG_IGN : SIG_DFL);
            signal(SIGINT, ignored ? SIG_IGN : SIG_DFL);
            Sys_InstallSignalHandlers();
            raise(SIGHUP);
            raise(SIGINT);
            Sys_Exit(0);
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), ignored ? 0 : 128 + SIGHUP);
        EXPECT_EQ(ReadAll(path), "kept");
    }
}

// An interrupt while a row is held waits for the release; the row written
// in between is whole in the file and on the console.
TEST_F(SysFileTest, InterruptWaitsForTheHeldRow) {
    std::string path = Path("row.txt");
    std::string out = Path("stdout.txt");
    int status = BufferThenEnd(path, out, SYS_O_BINARY, "", [] {
        Sys_InstallSignalHandlers();
        Sys_HoldInterrupts();
        Sys_ConsoleWrite("'1' ", 4);
        raise(SIGINT);
        Sys_ConsoleWrite("'2'\n", 4);
        Sys_ReleaseInterrupts();
        Sys_ConsoleWrite("next", 4);
        Sys_Exit(0);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    EXPECT_EQ(ReadAll(out), "console'1' '2'\n");
}

// Console writes of every size around the pieces the buffer copies in, and
// past the buffer's size, arrive whole and in order.
TEST_F(SysFileTest, ConsoleWritesOfEverySizeArriveWhole) {
    static const size_t kLengths[] = {1, 2047, 2048, 4094, 4095, 6142, 12288, 65535, 70000};
    std::string expected;
    for (size_t length : kLengths) {
        for (size_t i = 0; i < length; i++) expected += static_cast<char>('a' + (i * 7 + length) % 26);
    }
    std::string path = Path("pieces.txt");
    std::string out = Path("stdout.txt");
    int status = BufferThenEnd(path, out, SYS_O_BINARY, "", [] {
        for (size_t length : kLengths) {
            std::string text;
            for (size_t i = 0; i < length; i++) text += static_cast<char>('a' + (i * 7 + length) % 26);
            Sys_ConsoleWrite(text.data(), text.size());
        }
        Sys_Exit(0);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(ReadAll(out), "console" + expected);
}

TEST_F(SysFileTest, ExitWritesOutBufferedOutput) {
    std::string path = Path("exit.txt");
    std::string out = Path("stdout.txt");
    int status = BufferThenEnd(path, out, SYS_O_BINARY, "kept", [] { Sys_Exit(7); });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(ReadAll(path), "kept");
    EXPECT_EQ(ReadAll(out), "console");
}

// A File opened for reading takes no bytes: the write fails at once.
TEST_F(SysFileTest, WriteOnAReadOnlyHandleFails) {
    std::string path = Path("read.txt");
    std::ofstream(path) << "content";
    int h = Sys_FileOpen(path.c_str(), SYS_O_BINARY, SYS_SH_DENYWR, 384);
    ASSERT_GE(h, 1);
    EXPECT_EQ(Sys_FileWrite(h, "x", 1), -1);
    EXPECT_EQ(Sys_LastError(), EBADF);
    EXPECT_EQ(Sys_FileClose(h), 1);
    EXPECT_EQ(ReadAll(path), "content");
}

// ---- output buffers shared between threads ---------------------------------

// Numbered lines "<thread> <n>\n" as one thread writes them.
std::string NumberedLine(int thread, int n) {
    return std::to_string(thread) + " " + std::to_string(n) + "\n";
}

// One thread writes a file line by line while another retries an open of
// a file held by another process, pausing (and so writing out every
// buffer) between its attempts: the file holds every line once, in order.
TEST_F(SysFileTest, FileWriterAndRetryingOpenerKeepEveryLine) {
    Mem_Init(0x7FFFFFFF);
    std::string path = Path("lines.txt");
    std::string heldPath = Path("held.txt");
    std::ofstream(heldPath) << "x";
    HeldFile held;
    ASSERT_EQ(HoldFile(&held, heldPath.c_str(), SYS_O_WRONLY, SYS_SH_DENYRW), 'y');
    File* writer = nullptr;
    File* opener = nullptr;
    File_Create(&writer);
    File_Create(&opener);
    opener->attempts = 3;
    ASSERT_EQ(File_Open(writer, path.c_str(), FILE_WRITE), 1);
    std::atomic<bool> stop{false};
    int lines = 0;
    std::thread write([&] {
        int32_t written = 0;
        for (; !stop && lines < 2000000; ++lines) {
            std::string line = NumberedLine(1, lines);
            File_Write(writer, line.data(), static_cast<int32_t>(line.size()), &written);
        }
    });
    EXPECT_EQ(File_Open(opener, heldPath.c_str(), 18), 0);
    stop = true;
    write.join();
    ReleaseFile(&held);
    EXPECT_EQ(File_Close(writer), 1);
    File_Destroy(&writer);
    File_Destroy(&opener);
    std::string expected;
    for (int n = 0; n < lines; ++n) {
        expected += NumberedLine(1, n);
    }
    std::string text = ReadAll(path);
    EXPECT_EQ(text.size(), expected.size()) << lines << " lines written";
    EXPECT_TRUE(text == expected) << "lines lost, doubled or torn";
}

// Two threads print through the core while they pause now and then (which
// writes out the console): every line arrives whole, once, in its thread's
// order.
TEST_F(SysFileTest, TwoThreadsPrintingKeepEveryLineInOrder) {
    constexpr int kLines = 200000;
    std::string out = Path("stdout.txt");
    pid_t child = fork();
    if (child == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        static char name[] = "sys_test";
        static char* argv[] = {name, nullptr};
        Sys_SetArgs(1, argv);
        Core_Init("debug.log", CORE_CONSOLE | CORE_NOMSGBOX);
        auto print = [](int thread) {
            for (int n = 0; n < kLines; ++n) {
                Core_Print("%d %d\n", thread, n);
                if (n % 1000 == 0) {
                    Sys_Sleep(0);
                }
            }
        };
        std::thread one(print, 1);
        std::thread two(print, 2);
        one.join();
        two.join();
        Sys_Exit(0);
    }
    ASSERT_EQ(WaitChild(child), 0);
    std::istringstream text(ReadAll(out));
    std::string line;
    int next[3] = {0, 0, 0};
    int bad = 0;
    while (std::getline(text, line)) {
        int thread = 0, n = -1;
        char rest = 0;
        if (sscanf(line.c_str(), "%d %d%c", &thread, &n, &rest) != 2 || thread < 1 || thread > 2 ||
            n != next[thread]) {
            ++bad;
            continue;
        }
        ++next[thread];
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(next[1], kLines);
    EXPECT_EQ(next[2], kLines);
}

// ---- lock, process ---------------------------------------------------------

TEST(SysLock, IsReentrant) {
    void* lock = Sys_LockCreate();
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(Sys_LockTake(lock), 1);
    EXPECT_EQ(Sys_LockTake(lock), 1);
    Sys_LockRelease(lock);
    Sys_LockRelease(lock);
    Sys_LockClose(lock);
}

TEST(SysProcess, ModulePathAndThreadId) {
    char path[4096];
    Sys_ModulePath(path, sizeof path);
    EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
    char small[4];
    Sys_ModulePath(small, sizeof small);
    EXPECT_EQ(strlen(small), 3u);
    EXPECT_EQ(Sys_ThreadId(), static_cast<uint32_t>(getpid()));
}

// ---- memory ----------------------------------------------------------------

// Bytes are copied only when every one of them can be read: a copy that runs
// into a page that may not be read, or one of memory that is not mapped,
// answers 0 instead of faulting.
TEST(SysMemory, ReadsOnlyWhatCanBeRead) {
    auto* pages = static_cast<unsigned char*>(
        mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    std::memcpy(pages + 4088, "readable", 8);
    ASSERT_EQ(mprotect(pages + 4096, 4096, PROT_NONE), 0);
    unsigned char copy[16] = {};
    EXPECT_EQ(Sys_ReadMemory(copy, pages + 4088, 8), 1);
    EXPECT_EQ(std::memcmp(copy, "readable", 8), 0);
    EXPECT_EQ(Sys_ReadMemory(copy, pages + 4088, 9), 0);
    EXPECT_EQ(Sys_ReadMemory(copy, pages + 4096, 1), 0);
    munmap(pages, 8192);
    errno = 0;
    EXPECT_EQ(Sys_ReadMemory(copy, pages, 4), 0);
    EXPECT_EQ(errno, 0);
}

// ---- keys ------------------------------------------------------------------

// In a child: reads keys up to the end of input (-1) or Ctrl-D (4) and
// writes each to fd.
void SendKeys(int fd) {
    int key;
    do {
        key = Sys_ReadKey();
        write(fd, &key, sizeof key);
    } while (key != -1 && key != 4);
}

// Lines read in a child process, into a buffer of size bytes, from a pipe
// fed with input in pieces of at most piece bytes; each line comes back as
// its whole length, then its kept text.
std::vector<std::string> PipedLines(const std::string& input, int size, size_t piece) {
    int in[2], results[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(results), 0);
    pid_t child = fork();
    if (child == 0) {
        dup2(in[0], 0);
        close(in[1]);
        std::vector<char> line(static_cast<size_t>(size));
        int length = 0;
        FILE* out = fdopen(results[1], "w");
        while (Sys_ReadLine(line.data(), size, &length) == 1) {
            fprintf(out, "%d:%s|", length, line.data());
        }
        fclose(out);
        _exit(0);
    }
    close(in[0]);
    close(results[1]);
    for (size_t at = 0; at < input.size(); at += piece) {
        write(in[1], input.data() + at, std::min(piece, input.size() - at));
        usleep(1000);
    }
    close(in[1]);
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(results[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    close(results[0]);
    WaitChild(child);
    std::vector<std::string> lines;
    for (size_t at = 0, bar; (bar = text.find('|', at)) != std::string::npos; at = bar + 1)
        lines.push_back(text.substr(at, bar - at));
    return lines;
}

// A line ends at a line feed, a carriage return before it is dropped, and
// every other byte is kept, also when the line comes in several reads.
TEST(SysLines, PipedInputGivesLinesOfBytes) {
    const std::vector<std::string> expected = {"2:ab", "1:c", "0:", "0:", "5:\xe0H\x1b[A", "3:\tx\r", "1:d"};
    for (size_t piece : {size_t{100}, size_t{1}}) {
        EXPECT_EQ(PipedLines("ab\r\nc\n\r\n\n\xe0H\x1b[A\n\tx\r\r\nd", 64, piece), expected);
    }
    EXPECT_EQ(PipedLines("", 64, 1), std::vector<std::string>{});
}

// A line longer than the buffer keeps what fits, tells its whole length and
// leaves the next line whole.
TEST(SysLines, LongLineIsCutAndMeasured) {
    std::string big(200000, 'x');
    EXPECT_EQ(PipedLines("abcdef\r\n" + big + "\r\nnext\n", 4, 4096),
              (std::vector<std::string>{"6:abc", "200000:xxx", "4:nex"}));
    EXPECT_EQ(PipedLines("abc\n", 1, 4096), std::vector<std::string>{"3:"});
}

// Bytes typed at once, and the keys the reader must make of them.
struct Typed {
    std::string bytes;      // written to the terminal in one go
    std::vector<int> keys;  // keys read from them
};

// Guards the terminal on standard input and puts it into a line editor's
// mode (no line mode, no echo); 1 when both worked.
int GuardAndEdit() {
    struct termios state;
    if (!Sys_TerminalGuard() || tcgetattr(0, &state) != 0) return 0;
    state.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    return tcsetattr(0, TCSANOW, &state) == 0;
}

// A child reads keys from a pseudo-terminal in a line editor's mode; the
// parent types each chunk once the keys of the one before have come back,
// then collects the echo and the terminal's state after the child has
// ended.
struct TerminalRun {
    std::vector<int> keys;  // keys the child read
    std::string echo;       // what the child wrote to the terminal
    int canonical;          // 1 when ICANON and ECHO were back on after the exit
    int status;             // the child's wait status
};

constexpr int kReaderReady = 1000;  // sent by the child once the terminal is raw

// The next key from the child, or -2 when none came within five seconds.
int NextKey(int results) {
    struct pollfd ready = {results, POLLIN, 0};
    int key = -2;
    if (poll(&ready, 1, 5000) > 0 && read(results, &key, sizeof key) != sizeof key) {
        key = -2;
    }
    return key;
}

TerminalRun TerminalKeys(const std::vector<Typed>& typed) {
    TerminalRun run{{}, "", 0, 0};
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    std::string slaveName = ptsname(master);
    int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    struct termios state;
    tcgetattr(slave, &state);
    state.c_oflag &= static_cast<tcflag_t>(~OPOST);
    tcsetattr(slave, TCSANOW, &state);
    int results[2];
    EXPECT_EQ(pipe(results), 0);
    pid_t child = fork();
    if (child == 0) {
        setsid();
        dup2(open(slaveName.c_str(), O_RDWR), 0);
        int key = GuardAndEdit() ? kReaderReady : -3;
        write(results[1], &key, sizeof key);
        SendKeys(results[1]);
        Sys_Exit(0);
    }
    close(results[1]);
    EXPECT_EQ(NextKey(results[0]), kReaderReady);
    for (const Typed& chunk : typed) {
        write(master, chunk.bytes.data(), chunk.bytes.size());
        for (size_t i = 0; i < chunk.keys.size(); ++i) {
            run.keys.push_back(NextKey(results[0]));
        }
    }
    for (int key = NextKey(results[0]); key != -2; key = NextKey(results[0])) {
        run.keys.push_back(key);
    }
    run.status = WaitChild(child);
    struct pollfd ready = {master, POLLIN, 0};
    char echo[256];
    while (poll(&ready, 1, 100) > 0) {
        ssize_t got = read(master, echo, sizeof echo);
        if (got <= 0) {
            break;
        }
        run.echo.append(echo, static_cast<size_t>(got));
    }
    tcgetattr(slave, &state);
    run.canonical = (state.c_lflag & ICANON) && (state.c_lflag & ECHO);
    close(slave);
    close(master);
    close(results[0]);
    return run;
}

// All the keys that typed must give, in order.
std::vector<int> AllKeys(const std::vector<Typed>& typed) {
    std::vector<int> keys;
    for (const Typed& chunk : typed) {
        keys.insert(keys.end(), chunk.keys.begin(), chunk.keys.end());
    }
    return keys;
}

// Keys come as the bytes typed, in their order, for the line editor to
// read; the guarded state is back after the exit.
TEST(SysKeys, TerminalBytesComeAsTypedAndTheTerminalIsRestored) {
    const std::vector<Typed> typed = {
        {"ab", {'a', 'b'}},
        {"\x7f\b\n", {127, 8, 10}},
        {"\x1b[A", {27, '[', 'A'}},
        {std::string("\0y", 2), {0, 'y'}},
        {"\t\xe0H\xc3\xa9", {9, 224, 'H', 0xc3, 0xa9}},
        {"\x04", {4}},
    };
    TerminalRun run = TerminalKeys(typed);
    EXPECT_EQ(run.keys, AllKeys(typed));
    EXPECT_EQ(run.echo, "") << "the prompt echoes, not the key reader";
    EXPECT_EQ(run.canonical, 1);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
}

// Ctrl-C at the terminal: the handler puts the terminal back and ends the
// reader with 128 + SIGINT.
TEST(SysKeys, InterruptRestoresTheTerminal) {
    const std::vector<Typed> typed = {{"a", {'a'}}, {"\x03", {}}};
    TerminalRun run = TerminalKeys(typed);
    EXPECT_EQ(run.keys, AllKeys(typed));
    EXPECT_EQ(run.canonical, 1);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 128 + SIGINT);
}

// Standard output is a pipe whose reader went away while the terminal is in
// key mode: the write-out ends the process with 128 + SIGPIPE, without the
// signal itself, after writing out the files and restoring the terminal.
TEST_F(SysFileTest, ClosedPipeEndsWith141AndRestoresTheTerminal) {
    std::string path = Path("pipe.txt");
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    std::string slaveName = ptsname(master);
    int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);  // keeps the terminal's state
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    pid_t child = fork();
    if (child == 0) {
        setsid();
        dup2(open(slaveName.c_str(), O_RDWR), 0);
        dup2(ends[1], 1);
        int h = Sys_FileOpen(path.c_str(), SYS_O_BINARY | SYS_O_WRONLY | SYS_O_CREAT, SYS_SH_DENYRW, 384);
        Sys_FileWrite(h, "kept", 4);
        if (GuardAndEdit()) {
            Sys_ConsoleWrite("lost", 4);
            Sys_FlushAll();
        }
        _exit(99);
    }
    close(ends[1]);
    int status = WaitChild(child);
    struct termios state;
    tcgetattr(slave, &state);
    close(slave);
    close(master);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGPIPE);
    EXPECT_TRUE((state.c_lflag & ICANON) && (state.c_lflag & ECHO));
    EXPECT_EQ(ReadAll(path), "kept");
}

}  // namespace
