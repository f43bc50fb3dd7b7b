// The core's start-up, output path, banners, assertions and clock.
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <thread>

#include "core_fixture.h"

namespace {

class CoreTest : public testing::Test {
protected:
    void SetUp() override { ResetCore(0); }
    void TearDown() override { ResetCore(0); }
};

// The directory of the running program, separator kept.
std::string ModuleDirectory() {
    char path[260];
    Sys_ModulePath(path, sizeof path);
    std::string text = path;
    return text.substr(0, text.find_last_of("/\\") + 1);
}

TEST_F(CoreTest, ToolFlagsWriteToStandardOutputOnly) {
    const std::string out = CaptureConsole([] {
        Core_Init("debug.log", CORE_CONSOLE | CORE_NOMSGBOX);
        Core_Print("Unknown command [%s]\n", "/FOO");
        Core_Write("plain text\n");
    });
    EXPECT_EQ(out, "Unknown command [/FOO]\nplain text\n");
    EXPECT_EQ(std::string(Sys_ConsoleTitle()), ModuleDirectory() + "debug.log");
    EXPECT_EQ(g_core.logFile, 0);
}

TEST_F(CoreTest, LogNameIsPlacedInTheModuleDirectoryUnlessAbsolute) {
    const std::string dir = ModuleDirectory();
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"C:\\logs\\a.log", "C:\\logs\\a.log"},
        {"/var/a.log", "/var/a.log"},
        {"\\\\server\\a.log", "\\\\server\\a.log"},
        {"run.log", dir + "run.log"},
        {"ab", dir + "ab"},
        {"x", dir + "debug.log"},
        {"", dir + "debug.log"},
    };
    for (const auto& c : cases) {
        ResetCore(0);
        Core_Init(c.name, CORE_NOMSGBOX);
        EXPECT_EQ(std::string(g_core.debugLogPath), c.path) << "name [" << c.name << "]";
    }
    ResetCore(0);
    const std::string longName(400, 'n');
    Core_Init(longName.c_str(), CORE_NOMSGBOX);
    EXPECT_EQ(std::string(g_core.debugLogPath), (dir + longName).substr(0, 259));
}

TEST_F(CoreTest, VerboseStartPrintsBannerAndMemoryLines) {
    const std::string rule(79, '=');
    const std::string out = CaptureConsole([] {
        Core_Init("debug.log", CORE_CONSOLE | CORE_VERBOSE | CORE_NOMSGBOX);
        Mem_Init(0x7FFFFFFF);
        Mem_Init(1048576);
    });
    EXPECT_EQ(out, "VezoVavu v0.50 (rev: 9.517.1219.07)\n"
                   "====[Memory Init]" + std::string(62, '=') + "\n"
                   "Memory Initialized (Maximum)\n" + rule + "\n"
                   "====[Memory Init]" + std::string(62, '=') + "\n"
                   "Memory Initialized (limit 1024k)\n" + rule + "\n");
}

TEST_F(CoreTest, SectionLinesAreAlways79Characters) {
    Core_Init("debug.log", CORE_CONSOLE | CORE_NOMSGBOX);
    const std::string title(120, 't');
    const std::string out = CaptureConsole([&] {
        Core_Section(title.c_str());
        Core_Section(std::string(74, 'u').c_str());
    });
    EXPECT_EQ(out, ("====[" + title).substr(0, 79) + "\n" +
                       "====[" + std::string(74, 'u') + "\n");
}

TEST_F(CoreTest, OutputNeedsAStartedCoreAndSurvivesShutdown) {
    std::string out = CaptureConsole([] {
        Core_Print("before %d\n", 1);
        Core_Write("before\n");
        Core_Section("x");
    });
    EXPECT_EQ(out, "");
    Core_Init("debug.log", CORE_CONSOLE | CORE_NOMSGBOX);
    Core_Shutdown();
    EXPECT_EQ(g_core.coreLock, nullptr);
    EXPECT_EQ(g_core.lockBypass, 1);
    EXPECT_TRUE(g_core.coreFlags & CORE_APPEND);
    out = CaptureConsole([] { Core_Print("after %d\n", 2); });
    EXPECT_EQ(out, "after 2\n");
    Core_Init("debug.log", CORE_CONSOLE | CORE_NOMSGBOX);  // allowed again
    EXPECT_NE(g_core.coreLock, nullptr);
    EXPECT_EQ(g_core.lockBypass, 0);
}

TEST_F(CoreTest, FlagsZeroSilenceEverythingAndAlwaysFormatComposesOnly) {
    Core_Init("debug.log", CORE_CONSOLE | CORE_NOMSGBOX);
    std::string out = CaptureConsole([] {
        Core_Configure(nullptr, 0);
        Core_Print("none\n");
        Core_Write("none\n");
        Core_Configure(nullptr, CORE_ALWAYSFORMAT);
        Core_Print("composed %d\n", 7);
    });
    EXPECT_EQ(out, "");
    EXPECT_STREQ(g_core.textBuffer, "composed 7\n");
}

TEST_F(CoreTest, BellsBecomeSpacesWithNoBell) {
    Core_Init("debug.log", CORE_CONSOLE | CORE_NOMSGBOX | CORE_NOBELL);
    EXPECT_EQ(CaptureConsole([] { Core_Write("\a a\a\a b\a"); }), "  a   b ");
    Core_Configure(nullptr, CORE_CONSOLE | CORE_NOMSGBOX);
    EXPECT_EQ(CaptureConsole([] { Core_Write("a\ab"); }), "a\ab");
}

TEST_F(CoreTest, ThreadedConsoleTakesOnlyTheMainThread) {
    Core_Init("debug.log", CORE_CONSOLE | CORE_NOMSGBOX | CORE_THREADED | CORE_APPEND);
    const std::string out = CaptureConsole([] {
        Core_Write("main\n");
        std::thread other([] { Core_Print("other %d\n", 2); });
        other.join();
    });
    EXPECT_EQ(out, "main\n");
}

TEST_F(CoreTest, MessageLongerThanTheBufferIsCutAndReported) {
    Core_Init("debug.log", CORE_CONSOLE | CORE_NOMSGBOX);
    const std::string text(5000, 'x');
    const std::string out = CaptureConsole([&] { Core_Print("%s", text.c_str()); });
    // The formatter reports the overrun (re-entering the lock Core_Print
    // holds), then the cut text goes out, then the core's own report.
    EXPECT_EQ(out, "\n\nERROR: The next string overran the print buffer!\nLINE: %s" +
                       std::string(4095, 'x') +
                       "\n\n***** Last string too large for debug buffer\n\n");
    // A text of 4086 characters fits without the report.
    const std::string fits(4086, 'y');
    EXPECT_EQ(CaptureConsole([&] { Core_Print("%s", fits.c_str()); }), fits);
}

TEST_F(CoreTest, SecondsRunOnAcrossTheWrapAndNeverBack) {
    SysDouble_SetTick(0x80000000u);
    Core_Seconds();
    SysDouble_SetTick(0xFFFFFF00u);
    const double beforeWrap = Core_Seconds();
    SysDouble_SetTick(0x00000100u);
    EXPECT_NEAR(Core_Seconds() - beforeWrap, 0.512, 1e-6);
    SysDouble_SetTick(0x00000100u - 0x10u + 0x200u);
    const double later = Core_Seconds();
    SysDouble_SetTick(0x00000100u + 0x100u);  // a step back of less than 65536
    EXPECT_DOUBLE_EQ(Core_Seconds(), later);
    SysDouble_SetTick(0x00000400u);
    EXPECT_NEAR(Core_Seconds() - later, (0x400 - 0x2F0) / 1000.0, 1e-6);
}

// ---- aborts ----------------------------------------------------------------

TEST_F(CoreTest, AbortPrintsLocatedTextAndEndsWithCodeOne) {
    Core_Init("debug.log", CORE_CONSOLE | CORE_NOMSGBOX);
    AbortResult r = RunAbort([] {
        Core_Where("winmain", 42);
        Core_Abort("Struct mismatch pointer (0x%p:%s != %s)\n",
                   reinterpret_cast<void*>(0x1234), "a", "b");
    });
    EXPECT_EQ(r.out, AbortText("Struct mismatch pointer (0x00001234:a != b)\n", "winmain", 42));
    EXPECT_EQ(r.err, "");
    // Without a recorded location the text says Unknown and 0.
    r = RunAbort([] { Core_Abort("no place\n"); });
    EXPECT_EQ(r.out, AbortText("no place\n", "Unknown", 0));
}

TEST_F(CoreTest, AbortShowsTheBoxUnlessSwitchedOff) {
    Core_Init("debug.log", CORE_CONSOLE);
    const AbortResult r = RunAbort([] {
        Core_Where("vezovavu\\file", 7);
        Core_Abort("Pointer is NULL\n");
    });
    const std::string text = AbortText("Pointer is NULL\n", "vezovavu\\file", 7);
    EXPECT_EQ(r.out, text);
    EXPECT_EQ(r.err, "Internal error...\n" + text.substr(2));
}

TEST_F(CoreTest, AbortBeforeStartWritesOnlyTheBox) {
    const AbortResult r = RunAbort([] {
        Core_Where("winmain", 3);
        Core_Abort("early\n");
    });
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Internal error...\n" + AbortText("early\n", "winmain", 3).substr(2));
}

TEST_F(CoreTest, CoreOwnAbortsNameTheirLines) {
    Core_Init("debug.log", CORE_CONSOLE | CORE_NOMSGBOX);
    AbortResult r = RunAbort([] { Core_Init("debug.log", CORE_CONSOLE); });
    EXPECT_EQ(r.out, AbortText("Vezovavu already initialized\n", "vezovavu\\tarn-core",
                               CoreWhereLine("tarn-core.cpp", "already initialized")));
    // The threaded check runs on the new flags: its box is shown, and the
    // console, set up before, takes the text.
    r = RunAbort([] {
        g_core.mainThread = Sys_ThreadId();  // the child runs on a thread of its own
        Core_Configure(nullptr, CORE_CONSOLE | CORE_THREADED);
    });
    const std::string text =
        AbortText("Threaded logging requires append to be on\n", "vezovavu\\tarn-core",
                  CoreWhereLine("tarn-core.cpp", "requires append"));
    EXPECT_EQ(r.out, text);
    EXPECT_EQ(r.err, "Internal error...\n" + text.substr(2));
    r = RunAbort([] {
        Sys_SetArgs(0, nullptr);
        Core_Shutdown();
        Core_Init("debug.log", CORE_CONSOLE | CORE_NOMSGBOX);
    });
    EXPECT_EQ(r.out, AbortText("Unable to retrieve commandline!\n", "vezovavu\\tarn-core",
                               CoreWhereLine("tarn-core.cpp", "retrieve commandline")));
}

// Texts read without faulting: one that ends just before memory that
// cannot be read is taken whole; one that runs into it, runs past the room,
// or holds a control character is refused with an empty copy.
TEST_F(CoreTest, TextsAreReadOnlyWhereTheyCanBe) {
    auto* pages = static_cast<char*>(
        mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + 4096, 4096, PROT_NONE), 0);
    const struct {
        std::string bytes;  // placed so that they end at the unreadable page
        int size;           // room given to the copy
        int read;           // the expected result
        std::string copy;   // what the copy then holds
    } cases[] = {
        {std::string("vezovavu\\file\0", 14), 64, 1, "vezovavu\\file"},
        {"abc", 64, 0, ""},
        {std::string("abc\0", 4), 3, 0, ""},
        {std::string("ab\x01" "c\0", 5), 64, 0, ""},
        {std::string("\xE9t\xE9\0", 4), 64, 1, "\xE9t\xE9"},
    };
    for (const auto& c : cases) {
        char* text = pages + 4096 - c.bytes.size();
        std::memcpy(text, c.bytes.data(), c.bytes.size());
        char copy[64];
        std::memset(copy, 'X', sizeof copy);
        EXPECT_EQ(Core_ReadText(text, copy, c.size), c.read) << c.bytes;
        EXPECT_EQ(std::string(copy), c.copy) << c.bytes;
    }
    char copy[8] = "X";
    EXPECT_EQ(Core_ReadText(nullptr, copy, sizeof copy), 0);
    EXPECT_EQ(Core_ReadText(pages + 4096, copy, sizeof copy), 0);
    EXPECT_EQ(copy[0], '\0');
    munmap(pages, 8192);
}

// A refused start whose text no output would take (no console set up yet,
// no log file, the box switched off) shows it in the box all the same, on
// standard error; where an output takes it, nothing changes.
TEST_F(CoreTest, RefusedStartIsNeverSilent) {
    const std::string threaded =
        AbortText("Threaded logging requires append to be on\n", "vezovavu\\tarn-core",
                  CoreWhereLine("tarn-core.cpp", "requires append"));
    const std::string again = AbortText("Vezovavu already initialized\n", "vezovavu\\tarn-core",
                                        CoreWhereLine("tarn-core.cpp", "already initialized"));
    const std::string box = "Internal error...\n";
    const struct {
        uint32_t running;  // flags of a core started first, 0 for none
        uint32_t flags;    // flags of the refused Core_Init
        std::string out;   // what reaches standard output
        std::string err;   // what reaches standard error
    } cases[] = {
        {0, CORE_THREADED | CORE_NOMSGBOX, "", box + threaded.substr(2)},
        {0, CORE_CONSOLE | CORE_THREADED | CORE_NOMSGBOX, "", box + threaded.substr(2)},
        {0, CORE_THREADED, "", box + threaded.substr(2)},
        {CORE_NOMSGBOX, CORE_CONSOLE, "", box + again.substr(2)},
        {CORE_CONSOLE | CORE_NOMSGBOX, CORE_CONSOLE, again, ""},
    };
    for (const auto& c : cases) {
        ResetCore(0);
        if (c.running != 0) {
            Core_Init("debug.log", c.running);
        }
        const AbortResult r = RunAbort([&] { Core_Init("debug.log", c.flags); });
        EXPECT_EQ(r.out, c.out) << c.running << " then " << c.flags;
        EXPECT_EQ(r.err, c.err) << c.running << " then " << c.flags;
    }
}

}  // namespace
