// Log files of the core: which file each text lands in, cutting and
// appending, time stamps, the error log of an abort and failed opens.
#include <filesystem>
#include <string>
#include <thread>

#include "core_fixture.h"

namespace {

// Drives the core's logging calls and compares the exact bytes of the files they leave. The
// fixture resets the core, stops the clock at one date and points the log into a directory named
// after the running test. A test then selects flags with Log or Core_Configure, writes some text
// and reads the file back. Aborts go through RunAbort, which comes back to the test, so the files
// can be examined afterwards. The tests write \n and expect \r\n. The date is repeated by hand in
// kStamp and in names such as debug-122124.log, so these must change together.
const SysTime kDate = {2024, 12, 21, 9, 5, 3};  // local time of every test
const char kStamp[] = "12/21/2024 09:05:03 ";

// A directory of the test's own below the temporary directory, named by the
// test and the process, so that another build's suite running at the same
// time keeps its own.
std::string TestDirectory() {
    const std::string dir = testing::TempDir() + "core_log_" +
                            testing::UnitTest::GetInstance()->current_test_info()->name() + "." +
                            std::to_string(getpid());
    Sys_MakeDir(dir.c_str());
    return dir + "/";
}

class LogTest : public testing::Test {
protected:
    void SetUp() override {
        ResetCore(0);
        SysDouble_SetLocalTime(kDate);
        dir_ = TestDirectory();
        Core_Init((dir_ + "debug.log").c_str(), CORE_NOMSGBOX);
    }
    void TearDown() override {
        ResetCore(0);
        std::filesystem::remove_all(dir_);
    }
    // Starts logging to path (in the test's directory) with flags; a file of
    // that name is emptied of what earlier runs left.
    void Log(const std::string& path, uint32_t flags) {
        Core_Configure((dir_ + path).c_str(), flags | CORE_NOMSGBOX);
    }
    std::string File(const std::string& name) { return ReadWholeFile(dir_ + name); }
    std::string dir_;
};

TEST_F(LogTest, EachFlagSetWritesItsOwnFile) {
    const struct {
        const char* path;
        uint32_t flags;
        bool fromOtherThread;
        // Dated names put -MMDDYY before the extension. A dot in a directory name does not count
        // as one, and a long extension is cut: of the 21 letters a to u, the 17 up to q remain.
        std::string file;
    } cases[] = {
        {"debug.log", CORE_LOGFILE, false, "debug.log"},
        {"debug.log", CORE_LOGFILE | CORE_DATEDLOG, false, "debug-122124.log"},
        {"debug.log", CORE_LOGFILE | CORE_THREADED | CORE_APPEND, false, "debug.log"},
        {"debug.log", CORE_LOGFILE | CORE_THREADED | CORE_APPEND, true, "debug-@.log"},
        {"debug.log", CORE_LOGFILE | CORE_DATEDLOG | CORE_THREADED | CORE_APPEND, true,
         "debug-122124-@.log"},
        {"debug", CORE_LOGFILE | CORE_DATEDLOG, false, "debug-122124.log"},
        {"dir.d/debug", CORE_LOGFILE | CORE_DATEDLOG, false, "dir.d/debug-122124.log"},
        {"debug.abcdefghijklmnopqrstu", CORE_LOGFILE | CORE_DATEDLOG, false,
         "debug-122124.abcdefghijklmnopq"},
    };
    Sys_MakeDir((dir_ + "dir.d").c_str());
    int n = 0;
    for (const auto& c : cases) {
        Log(c.path, c.flags);
        // Several cases share debug.log, so the number proves that the text read back belongs to
        // this case and not to an earlier one.
        const std::string text = "case " + std::to_string(++n) + "\n";
        std::string file = c.file;
        // An "@" in the expected name stands for the writing thread's id.
        auto write = [&] {
            // The id is known only on the thread that writes, so the name is completed here,
            // through the reference to file, and used after the join.
            const size_t at = file.find('@');
            if (at != std::string::npos) {
                file.replace(at, 1, std::to_string(Sys_ThreadId()));
            }
            std::remove((dir_ + file).c_str());
            Core_Write(text.c_str());
        };
        if (c.fromOtherThread) {
            std::thread(write).join();
        } else {
            write();
        }
        EXPECT_EQ(File(file), "case " + std::to_string(n) + "\r\n") << "file " << file;
    }
}

TEST_F(LogTest, ThreadedWritesLeaveTheMainThreadsFileWhole) {
    // With CORE_APPEND a file from an earlier run would stay in front of the expected text.
    std::remove((dir_ + "debug.log").c_str());
    Log("debug.log", CORE_LOGFILE | CORE_THREADED | CORE_APPEND);
    Core_Write("main 1\n");
    std::string otherFile;
    std::thread([&] {
        otherFile = "debug-" + std::to_string(Sys_ThreadId()) + ".log";
        std::remove((dir_ + otherFile).c_str());
        Core_Write("other\n");
    }).join();
    // This second write from the main thread must still reach debug.log after another thread has
    // opened a file of its own.
    Core_Write("main 2\n");
    EXPECT_EQ(File("debug.log"), "main 1\r\nmain 2\r\n");
    EXPECT_EQ(File(otherFile), "other\r\n");
}

TEST_F(LogTest, FirstWriteCutsUnlessAppending) {
    WriteWholeFile(dir_ + "debug.log", "old\n");
    Log("debug.log", CORE_LOGFILE);
    Core_Write("a\n");
    Core_Print("b %d\n", 2);
    EXPECT_EQ(File("debug.log"), "a\r\nb 2\r\n");
    // Shutdown closes the file and switches to appending for later output.
    Core_Shutdown();
    Core_Write("c\n");
    EXPECT_EQ(File("debug.log"), "a\r\nb 2\r\nc\r\n");
    // The old line ends in a bare \n, which shows that appending leaves existing bytes as they are
    // and converts just the new text.
    WriteWholeFile(dir_ + "debug.log", "old\n");
    Log("debug.log", CORE_LOGFILE | CORE_APPEND | CORE_NOCOMMIT);
    Core_Write("d\n");
    Core_LogClose();
    EXPECT_EQ(File("debug.log"), "old\nd\r\n");
}

TEST_F(LogTest, StampsEveryWriteWithLocalTime) {
    Log("debug.log", CORE_LOGFILE | CORE_TIMESTAMP);
    Core_Print("x\n");
    // No line end here, so the next stamp lands in the middle of the line: stamps go by call, not
    // by line.
    Core_Write("y");
    Core_Write("z\n");
    EXPECT_EQ(File("debug.log"), std::string(kStamp) + "x\r\n" + kStamp + "y" + kStamp + "z\r\n");
}

TEST_F(LogTest, AbortTextGoesStampedToTheErrorLog) {
    const struct {
        const char* path;
        const char* errorLog;
    } cases[] = {{"debug.log", "debug.err"}, {"debug", "error.log"}};
    for (const auto& c : cases) {
        // The old line must survive: the error log is appended to even though CORE_APPEND is not
        // set.
        WriteWholeFile(dir_ + c.errorLog, "old\r\n");
        Log(c.path, CORE_LOGFILE | CORE_ERRORLOG);
        Core_Write("before\n");
        RunAbort([] {
            Core_Where("winmain", 5);
            Core_Abort("bad %d\n", 1);
        });
        EXPECT_EQ(File(c.errorLog),
                  "old\r\n" + std::string(kStamp) + "\r\n\r\nABORT: bad 1\r\n       (winmain/5)\r\n");
        // With an error log in use, the debug log gets none of the abort text.
        EXPECT_EQ(File(c.path), "before\r\n");
    }
}

TEST_F(LogTest, BareNameGetsErrAppendedForItsErrorLog) {
    const char name[] = "core-log-test-bare";  // relative: lands in the working directory
    std::remove("core-log-test-bare.err");
    // Log would put the directory in front, and with a directory the name without extension gives
    // error.log instead.
    Core_Configure(name, CORE_ERRORLOG | CORE_NOMSGBOX);
    RunAbort([] { Core_Abort("bare\n"); });
    EXPECT_EQ(ReadWholeFile("core-log-test-bare.err"),
              std::string(kStamp) + "\r\n\r\nABORT: bare\r\n       (Unknown/0)\r\n");
    std::remove("core-log-test-bare.err");
}

TEST_F(LogTest, AbortWithoutErrorLogGoesToTheDebugLog) {
    Log("debug.log", CORE_LOGFILE | CORE_NOCOMMIT);
    Core_Write("before\n");
    // The abort text follows the earlier line in the same file, without a stamp, as CORE_TIMESTAMP
    // is not set.
    RunAbort([] {
        Core_Where("winmain", 6);
        Core_Abort("stop\n");
    });
    EXPECT_EQ(File("debug.log"), "before\r\n\r\n\r\nABORT: stop\r\n       (winmain/6)\r\n");
}

TEST_F(LogTest, MissingDirectoryTriesTenTimesThenShowsTheBox) {
    const std::string path = dir_ + "missing/debug.log";
    Core_Configure(path.c_str(), CORE_LOGFILE | CORE_NOMSGBOX);
    SysDouble_ClearPauses();
    testing::internal::CaptureStderr();
    Core_Write("lost text\n");
    const std::string box = testing::internal::GetCapturedStderr();
    EXPECT_EQ(box, "Internal error...\nUnable to create log file [" + path +
                       "] due to error [2]\n -- String [lost text\n]\n");
    // An assertion that ends the test, since the loop below reads ten recorded pauses.
    ASSERT_EQ(SysDouble_PauseCount(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(SysDouble_Pause(i), 100u);
    }
    EXPECT_EQ(g_core.logFile, 0);
    // The next text starts a new series.
    testing::internal::CaptureStderr();
    Core_Write("next\n");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("-- String [next\n]"), std::string::npos);
    // The pauses were not cleared in between, so ten more tries make 20.
    EXPECT_EQ(SysDouble_PauseCount(), 20);
}

// A write with a length takes its bytes alone, also where the text is not
// ended after them: the log file gets them, and when the log cannot be
// made, the box shows them as a text, up to a zero byte among them.
TEST_F(LogTest, WriteWithALengthTakesItsBytesAlone) {
    Log("debug.log", CORE_LOGFILE | CORE_NOCOMMIT);
    Core_WriteLength("kept\nnot this", 5);
    Core_LogClose();
    EXPECT_EQ(File("debug.log"), "kept\r\n");
    const struct {
        const char* text;
        size_t length;
        const char* shown;
    } cases[] = {{"kept and not this", 4, "kept"}, {"ab\0cd", 5, "ab"}, {"", 0, ""}};
    const std::string path = dir_ + "missing/debug.log";
    Core_Configure(path.c_str(), CORE_LOGFILE | CORE_NOMSGBOX);
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        Core_WriteLength(c.text, c.length);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Internal error...\nUnable to create log file [" + path +
                      "] due to error [2]\n -- String [" + c.shown + "]\n")
            << "length " << c.length;
    }
}

}  // namespace
