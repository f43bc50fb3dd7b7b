// The file object and directory creation on a real file system: modes,
// line ends on disk, directories created in order, retries against a file
// another process holds, and real failures (a full device, a parent that is
// a plain file). Pauses go to the sleep double and are only recorded.
#include "file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "held_file.h"
#include "sys-double.h"
#include "sys.h"
#include "tarn-core.h"

namespace {

namespace fs = std::filesystem;

char g_programName[] = "file_test";
char* g_argv[] = {g_programName, nullptr};

// Starts the core the way the tool does: console output, no message box.
class CoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Sys_SetArgs(1, g_argv);
        Core_Init("debug.log", CORE_CONSOLE | CORE_NOMSGBOX);
        Mem_Init(0x7FFFFFFF);
    }
};

const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CoreEnvironment);

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A private directory, a File, and the console output of each test.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "file_test_XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir_ = pattern;
        SysDouble_Reset();
        ASSERT_EQ(File_Create(&file_), 1);
        ::testing::internal::CaptureStdout();
    }
    void TearDown() override {
        if (file_ != nullptr) {
            File_Destroy(&file_);
        }
        Output();
        ::testing::internal::GetCapturedStdout();
        fs::remove_all(dir_);
    }
    // Console output since the last call. Failure reports of the test are
    // caught with it; once the test has failed they are shown on stderr.
    std::string Output() {
        Core_Flush();
        std::string text = ::testing::internal::GetCapturedStdout();
        if (HasFailure()) {
            fprintf(stderr, "%s", text.c_str());
        }
        ::testing::internal::CaptureStdout();
        return text;
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // Writes text through the File and checks that it was taken whole.
    void Write(const std::string& text) {
        int32_t written = -1;
        ASSERT_EQ(File_Write(file_, text.data(), static_cast<int32_t>(text.size()), &written), 1);
        EXPECT_EQ(written, static_cast<int32_t>(text.size()));
    }

    std::string dir_;       // private directory of the test
    File* file_ = nullptr;  // the File under test
};

TEST_F(FileTest, CreateSetsDefaults) {
    EXPECT_EQ(file_->tag, FILE_MODULE);
    EXPECT_STREQ(FILE_MODULE, "vezovavu\\file");
    EXPECT_EQ(file_->attempts, 20);
    EXPECT_EQ(file_->createDirs, 1);
    EXPECT_EQ(file_->handle, 0);
    EXPECT_STREQ(file_->path, "");
}

TEST_F(FileTest, TextModeWritesCrLfAndTellsTheFilesPosition) {
    std::string path = Path("log.txt");
    ASSERT_EQ(File_Open(file_, path.c_str(), 18), 1);
    Write("one\ntwo\n");
    int64_t position = -1;
    ASSERT_EQ(File_Tell(file_, &position), 1);
    EXPECT_EQ(position, 10);
    EXPECT_EQ(File_Close(file_), 1);
    EXPECT_EQ(ReadAll(path), "one\r\ntwo\r\n");
    EXPECT_EQ(Output(), "");
}

TEST_F(FileTest, Mode18EmptiesAndMode50Appends) {
    std::string path = Path("log.txt");
    std::ofstream(path) << "old content";
    ASSERT_EQ(File_Open(file_, path.c_str(), 18), 1);
    Write("new\n");
    ASSERT_EQ(File_Close(file_), 1);
    EXPECT_EQ(ReadAll(path), "new\r\n");

    ASSERT_EQ(File_Open(file_, path.c_str(), 50), 1);
    Write("more\n");
    ASSERT_EQ(File_Close(file_), 1);
    EXPECT_EQ(ReadAll(path), "new\r\nmore\r\n");
    EXPECT_EQ(Output(), "");
    EXPECT_EQ(SysDouble_PauseCount(), 0);
}

TEST_F(FileTest, BinaryReadWriteKeepsContentAndBytes) {
    std::string path = Path("data.bin");
    std::ofstream(path) << "abc";
    ASSERT_EQ(File_Open(file_, path.c_str(), FILE_READ | FILE_WRITE), 1);
    ASSERT_EQ(File_SeekEnd(file_, 0), 1);
    Write("\n");
    ASSERT_EQ(File_Seek(file_, 1, 0), 1);
    ASSERT_EQ(File_Truncate(file_), 1);
    ASSERT_EQ(File_Close(file_), 1);
    EXPECT_EQ(ReadAll(path), "a");
    ASSERT_EQ(File_Open(file_, path.c_str(), FILE_READ | FILE_WRITE), 1);
    ASSERT_EQ(File_Close(file_), 1);
    EXPECT_EQ(ReadAll(path), "a");
}

// Every directory created, walking the test directory; and none whose name
// holds a backslash.
std::string CreatedDirectories(const std::string& root) {
    std::string list;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        std::string name = entry.path().string().substr(root.size());
        EXPECT_EQ(name.find('\\'), std::string::npos) << name;
        if (entry.is_directory()) {
            list += name + ";";
        }
    }
    return list;
}

TEST_F(FileTest, MissingDirectoriesAreCreatedForANewFile) {
    for (int32_t mode : {18, 50}) {
        std::string sub = "m" + std::to_string(mode);
        std::string path = Path(sub + "/a/b/log.txt");
        ASSERT_EQ(File_Open(file_, path.c_str(), mode), 1) << mode;
        Write("x\n");
        ASSERT_EQ(File_Close(file_), 1);
        EXPECT_EQ(ReadAll(path), "x\r\n");
    }
    std::string mixed = dir_ + "\\w\\v/log.txt";
    ASSERT_EQ(File_Open(file_, mixed.c_str(), 18), 1);
    ASSERT_EQ(File_Close(file_), 1);
    EXPECT_TRUE(fs::is_regular_file(Path("w/v/log.txt")));
    EXPECT_EQ(Output(), "");
    std::string dirs = CreatedDirectories(dir_);
    EXPECT_NE(dirs.find("/m18/a/b;"), std::string::npos) << dirs;
    EXPECT_NE(dirs.find("/m50/a/b;"), std::string::npos) << dirs;
    EXPECT_NE(dirs.find("/w/v;"), std::string::npos) << dirs;
    EXPECT_EQ(std::count(dirs.begin(), dirs.end(), ';'), 8) << dirs;
}

TEST_F(FileTest, CreateDirReportsEachLevelInOrder) {
    std::string path = dir_ + "/a/b/c";
    std::string text = path;
    ASSERT_EQ(File_CreateDir(&text[0], 0, 1), 1);
    std::string d = dir_;
    EXPECT_EQ(Output(), "Check dir [" + d + "/a/b/c]\n"
                        "Check dir [" + d + "/a/b]\n"
                        "Check dir [" + d + "/a]\n"
                        "Check dir [" + d + "]\n"
                        "Create Dir = " + d + "\\a\n"
                        "Create Dir = " + d + "\\a\\b\n"
                        "Create Dir = " + d + "\\a\\b\\c\n");
    EXPECT_EQ(text, d + "\\a\\b\\c");
    EXPECT_TRUE(fs::is_directory(path));
    CreatedDirectories(dir_);

    ASSERT_EQ(File_CreateDir(&text[0], 0, 0), 1);
    EXPECT_EQ(Output(), "");
}

struct CreateDirCase {
    const char* name;   // path below the test directory ("" for none)
    int stripName;      // argument of File_CreateDir
    const char* made;   // directory that must exist afterwards ("" for none)
    const char* after;  // the path text after the call, below the test directory
};

TEST_F(FileTest, CreateDirCutsAndRestoresSeparators) {
    const CreateDirCase cases[] = {
        {"/s/t/file.txt", 1, "/s/t", "\\s\\t\\file.txt"},
        {"/u/v/", 0, "/u/v", "\\u\\v\\"},
        {"/u/v/", 0, "/u/v", "/u/v/"},
    };
    for (const CreateDirCase& c : cases) {
        std::string text = dir_ + c.name;
        ASSERT_EQ(File_CreateDir(&text[0], c.stripName, 0), 1) << c.name;
        EXPECT_TRUE(fs::is_directory(dir_ + c.made)) << c.name;
        EXPECT_EQ(text.substr(dir_.size()), c.after);
        EXPECT_FALSE(fs::exists(dir_ + "/s/t/file.txt"));
    }
    char drive[] = "C:";
    char empty[] = "";
    char plain[] = "nosuchname";
    EXPECT_EQ(File_CreateDir(drive, 0, 0), 1);
    EXPECT_EQ(File_CreateDir(empty, 0, 0), 1);
    EXPECT_FALSE(fs::exists("C:"));
    EXPECT_EQ(File_CreateDir(plain, 1, 1), 1);
    EXPECT_TRUE(fs::is_directory("nosuchname"));
    fs::remove("nosuchname");
    EXPECT_EQ(Output(), "Check dir [nosuchname]\nCreate Dir = nosuchname\n");
}

// A parent that is a plain file stops creation even for root, which
// permission bits would not stop.
TEST_F(FileTest, DirectoryUnderAPlainFileCannotBeCreated) {
    std::ofstream(Path("plain")) << "x";
    std::string text = Path("plain/a/b");
    EXPECT_EQ(File_CreateDir(&text[0], 0, 0), 0);
    std::string shown = dir_ + "/plain\\a";
    EXPECT_EQ(Output(), "Unable to create [20:00000014] Dir = " + shown + "\n");

    std::string path = Path("plain/a/log.txt");
    EXPECT_EQ(File_Open(file_, path.c_str(), 18), 0);
    EXPECT_EQ(Output(), "Unable to create [20:00000014] Dir = " + shown + "\n"
                        "Unable to open file [" + path + "][00004101](20 : 00000014)\n");
    EXPECT_EQ(file_->handle, 0);
    EXPECT_EQ(file_->path, path);
}

TEST_F(FileTest, ExistsIgnoresOneTrailingSeparator) {
    EXPECT_EQ(File_Exists(dir_.c_str()), 1);
    EXPECT_EQ(File_Exists((dir_ + "/").c_str()), 1);
    EXPECT_EQ(File_Exists((dir_ + "\\").c_str()), 1);
    EXPECT_EQ(File_Exists(Path("none").c_str()), 0);
    std::ofstream(Path("f")) << "x";
    EXPECT_EQ(File_Exists(Path("f").c_str()), 1);
}

TEST_F(FileTest, ReadingAMissingFileFailsWithoutPauses) {
    std::string path = Path("missing.txt");
    EXPECT_EQ(File_Open(file_, path.c_str(), FILE_READ), 0);
    EXPECT_EQ(Output(), "Unable to open file [" + path + "][00008000](2 : 00000002)\n");
    EXPECT_EQ(SysDouble_PauseCount(), 0);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(FileTest, ModeWithoutReadOrWriteIsRefused) {
    for (int32_t mode : {0, 16, 32 | 64 | 128}) {
        EXPECT_EQ(File_Open(file_, Path("x").c_str(), mode), 0);
        EXPECT_EQ(Output(), "Unknown mode [" + std::to_string(mode) + "]\n");
        EXPECT_STREQ(file_->path, "");
    }
}

TEST_F(FileTest, SecondOpenWithoutCloseIsRefused) {
    std::string first = Path("first.txt"), second = Path("second.txt");
    ASSERT_EQ(File_Open(file_, first.c_str(), 18), 1);
    EXPECT_EQ(File_Open(file_, second.c_str(), 0), 0);
    EXPECT_EQ(Output(), "Previous file [" + first + "] must be closed before opening [" + second + "]\n");
    Write("still\n");
    ASSERT_EQ(File_Close(file_), 1);
    EXPECT_EQ(ReadAll(first), "still\r\n");
    EXPECT_FALSE(fs::exists(second));
}

// A child process holds the file exclusively: twenty attempts, each
// followed by a 100 ms pause, then the failure with EWOULDBLOCK.
TEST_F(FileTest, FileHeldByAnotherProcessIsRetriedThenGivenUp) {
    std::string path = Path("held.txt");
    std::ofstream(path) << "keep";
    HeldFile held;
    ASSERT_EQ(HoldFile(&held, path.c_str(), SYS_O_WRONLY, SYS_SH_DENYRW), 'y');

    EXPECT_EQ(File_Open(file_, path.c_str(), 18), 0);
    EXPECT_EQ(Output(), "Unable to open file [" + path + "][00004101](11 : 0000000B)\n");
    ASSERT_EQ(SysDouble_PauseCount(), 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(SysDouble_Pause(i), 100u);
    }
    EXPECT_EQ(ReadAll(path), "keep");

    ReleaseFile(&held);
    SysDouble_ClearPauses();
    ASSERT_EQ(File_Open(file_, path.c_str(), 50), 1);
    EXPECT_EQ(SysDouble_PauseCount(), 0);
}

TEST_F(FileTest, SingleAttemptDoesNotPause) {
    std::string path = Path("held.txt");
    std::ofstream(path) << "keep";
    int held = Sys_FileOpen(path.c_str(), SYS_O_WRONLY, SYS_SH_DENYRW, 384);
    ASSERT_GE(held, 1);
    file_->attempts = 1;
    EXPECT_EQ(File_Open(file_, path.c_str(), 18), 0);
    EXPECT_EQ(SysDouble_PauseCount(), 0);
    Sys_FileClose(held);
    Output();
}

// Writes to a full device: a block too large to buffer fails at once, a
// buffered one fails when it is written out at close.
TEST_F(FileTest, FullDeviceFailuresAreReported) {
    const int32_t shared = FILE_READ | FILE_WRITE | FILE_SHARE_READ | FILE_SHARE_WRITE;
    ASSERT_EQ(File_Open(file_, "/dev/full", shared), 1);
    std::string block(100000, 'z');
    int32_t written = -1;
    EXPECT_EQ(File_Write(file_, block.data(), 100000, &written), 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(Output(), "Failed on File_Write [/dev/full] 100000 (28)\n");

    Write("buffered");
    EXPECT_EQ(File_Close(file_), 0);
    EXPECT_EQ(Output(), "Unable to close file [/dev/full](28 : 0000001C)\n");
    EXPECT_NE(file_->handle, 0);
    EXPECT_EQ(File_Close(file_), 1);
    EXPECT_EQ(file_->handle, 0);
}

// A File opened for reading takes no bytes: the write fails at once with
// the error number of a write on a read-only descriptor, and the close that
// follows has nothing left to fail on.
TEST_F(FileTest, WriteOnAFileOpenedForReadingFailsAtOnce) {
    std::string path = Path("read.txt");
    std::ofstream(path) << "content";
    ASSERT_EQ(File_Open(file_, path.c_str(), FILE_READ), 1);
    int32_t written = -1;
    EXPECT_EQ(File_Write(file_, "data\n", 5, &written), 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(Output(), "Failed on File_Write [" + path + "] 5 (9)\n");
    EXPECT_EQ(File_Close(file_), 1);
    EXPECT_EQ(Output(), "");
    EXPECT_EQ(ReadAll(path), "content");
}

// A path longer than the File's 319 characters is refused whole: the file
// its first 319 characters name is neither opened nor emptied, and no
// directory is taken as made. A path of exactly 319 characters is used.
TEST_F(FileTest, PathTooLongIsRefusedAndTouchesNothing) {
    const std::string parent = Path(std::string(200, 'd'));
    const std::string fits = parent + "/" + std::string(319 - parent.size() - 1, 'p');
    ASSERT_EQ(fits.size(), 319u);
    fs::create_directory(parent);
    std::ofstream(fits) << "keep";
    ASSERT_EQ(ReadAll(fits), "keep");
    const std::string longFile = fits + std::string(43, 'q');
    EXPECT_EQ(File_Open(file_, longFile.c_str(), 18), 0);
    EXPECT_EQ(Output(), "Path too long [" + longFile + "] (362 characters, at most 319)\n");
    EXPECT_EQ(file_->handle, 0);
    EXPECT_STREQ(file_->path, "");
    EXPECT_EQ(ReadAll(fits), "keep");

    std::string longDir = fits + "/subdir";
    EXPECT_EQ(File_CreateDir(&longDir[0], 0, 0), 0);
    EXPECT_EQ(Output(), "Path too long [" + longDir + "] (326 characters, at most 319)\n");
    EXPECT_EQ(File_Exists(longDir.c_str()), 0) << "the long path itself is asked about, not its first part";

    ASSERT_EQ(File_Open(file_, fits.c_str(), 50), 1);
    Write("!");
    EXPECT_EQ(File_Close(file_), 1);
    EXPECT_EQ(ReadAll(fits), "keep!");
    EXPECT_EQ(Output(), "");
}

TEST_F(FileTest, OperationsWithoutAnOpenFile) {
    int32_t written = 7;
    int64_t position = 9;
    EXPECT_EQ(File_Close(file_), 1);
    EXPECT_EQ(Output(), "");
    EXPECT_EQ(File_Write(file_, "abc", 3, &written), 0);
    EXPECT_EQ(written, 7);
    EXPECT_EQ(File_Seek(file_, 0, 0), 0);
    EXPECT_EQ(File_Tell(file_, &position), 0);
    EXPECT_EQ(position, 9);
    EXPECT_EQ(File_Truncate(file_), 0);
    EXPECT_EQ(Output(), "File not opened for write [](3)\n"
                        "No file handle is open - cannot seek\n"
                        "No file handle is open - cannot tell\n"
                        "No file handle is open - cannot tell\n");
}

// A negative length is refused before anything reaches the file, with the
// write's failure message and the error number of an invalid argument.
TEST_F(FileTest, NegativeLengthWritesNothingAndFails) {
    const std::string path = Path("negative.txt");
    ASSERT_EQ(File_Open(file_, path.c_str(), 18), 1);
    Write("ab");
    for (int32_t length : {-1, -5, INT32_MIN}) {
        int32_t written = 7;
        EXPECT_EQ(File_Write(file_, "xyz", length, &written), 0) << length;
        EXPECT_EQ(written, 0) << length;
        EXPECT_EQ(Output(), "Failed on File_Write [" + path + "] " + std::to_string(length) +
                                " (22)\n");
    }
    ASSERT_EQ(File_Close(file_), 1);
    EXPECT_EQ(ReadAll(path), "ab");
}

TEST_F(FileTest, FailedSeekIsReported) {
    std::string path = Path("seek.txt");
    ASSERT_EQ(File_Open(file_, path.c_str(), 18), 1);
    EXPECT_EQ(File_Seek(file_, -5, 0), 0);
    EXPECT_EQ(Output(), "Failed to seek [" + path + "] (0:-5) (22)\n");
    ASSERT_EQ(File_Close(file_), 1);
}

TEST_F(FileTest, DestroyClosesAForgottenFile) {
    std::string path = Path("forgotten.txt");
    ASSERT_EQ(File_Open(file_, path.c_str(), 18), 1);
    Write("saved\n");
    EXPECT_EQ(File_Destroy(&file_), 1);
    EXPECT_EQ(file_, nullptr);
    EXPECT_EQ(Output(), "File not properly closed on delete [" + path + "]\n");
    EXPECT_EQ(ReadAll(path), "saved\r\n");
}

using FileDeathTest = FileTest;

// The abort text goes to standard output; the statement sends it to
// standard error, where the death test reads it.
#define EXPECT_ABORT(statement, text) \
    EXPECT_EXIT((dup2(2, 1), statement), ::testing::ExitedWithCode(1), text)

TEST_F(FileDeathTest, ArgumentFaultsAbort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int32_t written = 0;
    File* none = nullptr;
    File forged = *file_;
    forged.tag = "other";
    EXPECT_ABORT(File_Open(nullptr, "x", 18), "Pointer is NULL");
    EXPECT_ABORT(File_Write(file_, nullptr, 1, &written), "Pointer is NULL");
    EXPECT_ABORT(File_Write(file_, "x", 1, nullptr), "Pointer is NULL");
    EXPECT_ABORT(File_Tell(file_, nullptr), "Pointer is NULL");
    EXPECT_ABORT(File_Destroy(&none), "Pointer is NULL");
    EXPECT_ABORT(File_Close(&forged), "Struct mismatch pointer \\(0x[0-9A-F]+:other != vezovavu.file\\)");
}

// A record of foreign bytes: its tag is shown as text only when it can be
// read as one, and otherwise as the bytes of the tag field, never followed.
TEST_F(FileDeathTest, ForeignRecordShowsAnUnreadableTagAsBytes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    static const char kBinary[] = "\x01\x02";
    alignas(File) unsigned char foreign[sizeof(File)];
    const struct {
        uintptr_t tag;         // the tag field of the foreign bytes
        const char* shown;     // what the message shows of it
    } cases[] = {
        {0x4141414141414141u, "\\[4141414141414141\\]"},
        {reinterpret_cast<uintptr_t>(page), "\\[[0-9A-F]{16}\\]"},
        {reinterpret_cast<uintptr_t>(kBinary), "\\[[0-9A-F]{16}\\]"},
        {reinterpret_cast<uintptr_t>("vezovavu\\odbc"), "vezovavu.odbc"},
    };
    for (const auto& c : cases) {
        std::memset(foreign, 0x41, sizeof foreign);
        std::memcpy(foreign, &c.tag, sizeof c.tag);
        File* file = reinterpret_cast<File*>(foreign);
        EXPECT_ABORT(File_Close(file), std::string("Struct mismatch pointer \\(0x[0-9A-F]+:") +
                                           c.shown + " != vezovavu.file\\)");
    }
    munmap(page, 4096);
}

}  // namespace
