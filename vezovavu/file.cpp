// The file object: one path and at most one open handle, opened in numbered
// modes with retries while another program holds the file, and the
// directory services it uses to create missing directories.
#include "file.h"

#include "sys.h"
#include "tarn-core.h"
#include "tarn-str.h"

const char FILE_MODULE[] = "vezovavu\\file";

namespace {

constexpr int32_t DEFAULT_ATTEMPTS = 20;   // open attempts of a new File
constexpr uint32_t RETRY_PAUSE_MS = 100;   // pause after a failed open of an existing file
constexpr int PERMISSION_READ_WRITE = 384;  // permission of a created file: read 256 + write 128
constexpr int PATH_SIZE = 320;             // bytes of a path the object keeps, terminator included
constexpr int ERROR_INVALID_ARGUMENT = 22;  // the runtime's error number for a bad argument (EINVAL)

// Reports a failure of file through Core_Print, unless the File is quiet.
template <class... T>
void File_Report(const File* file, const char* format, const T&... args) {
    if (file->quiet != 1) {
        Core_Print(format, args...);
    }
}

// Stops the program unless file is a File of this module.
void File_Check(const File* file, int line) {
    Core_CheckRecord(file, file != nullptr ? file->tag : nullptr, FILE_MODULE, line);
}

// The last backslash or slash of text, or NULL.
char* File_LastSeparator(char* text) {
    char* found = nullptr;
    for (char* p = text; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/') {
            found = p;
        }
    }
    return found;
}

// The runtime open flags of a mode, or -1 when it neither reads nor writes.
int File_OpenFlags(int32_t mode) {
    int flags = (mode & FILE_TEXT) ? SYS_O_TEXT : SYS_O_BINARY;
    int access = mode & (FILE_READ | FILE_WRITE);
    if (access == (FILE_READ | FILE_WRITE)) {
        return flags + SYS_O_RDWR + SYS_O_CREAT;
    }
    if (access == FILE_WRITE) {
        return flags + SYS_O_WRONLY + SYS_O_CREAT;
    }
    return access == FILE_READ ? flags : -1;
}

// The runtime sharing value of a mode.
int File_ShareValue(int32_t mode) {
    int share = mode & (FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (share == (FILE_SHARE_READ | FILE_SHARE_WRITE)) {
        return SYS_SH_DENYNO;
    }
    if (share == FILE_SHARE_READ) {
        return SYS_SH_DENYWR;
    }
    return share == FILE_SHARE_WRITE ? SYS_SH_DENYRD : SYS_SH_DENYRW;
}

// 1 when path fits the object's path buffer; otherwise prints why it is
// refused (unless quiet) and answers 0, so that no shorter path is used in
// its place.
int File_PathFits(const char* path, int quiet) {
    int length = Str_Length(path);
    if (length < PATH_SIZE) {
        return 1;
    }
    if (quiet != 1) {
        Core_Print("Path too long [%s] (%d characters, at most %d)\n", path, length, PATH_SIZE - 1);
    }
    return 0;
}

int File_MakeDirs(char* path, int verbose, int quiet);

// Creates the missing directories above the new file of file->path: the
// path up to and including its last separator, when that part does not
// exist yet.
void File_CreateParents(const File* file) {
    char directory[PATH_SIZE];
    Str_CopyN(directory, file->path, PATH_SIZE);
    char* separator = File_LastSeparator(directory);
    if (separator == nullptr) {
        return;
    }
    separator[1] = '\0';
    if (!File_Exists(directory)) {
        File_MakeDirs(directory, 0, file->quiet);
    }
}

// Records the open failure: no handle, the message with the open flags and
// the last error number. Always 0.
int File_OpenFailed(File* file, int flags) {
    int error = Sys_LastError();
    file->handle = 0;
    File_Report(file, "Unable to open file [%s][%.8X](%d : %.8X)\n", file->path, flags, error, error);
    return 0;
}

// Takes an existing file that was just opened: positions it at its end for
// FILE_APPEND, and cuts it there unless it was opened for reading. Always 1.
int File_TakeExisting(File* file, int handle, int32_t mode) {
    file->handle = handle;
    if (mode & FILE_APPEND) {
        File_SeekEnd(file, 0);
    }
    if (!(mode & FILE_READ)) {
        File_Truncate(file);
    }
    return 1;
}

// The directory steps of File_CreateDir once the name is stripped; quiet 1
// leaves a failure unreported.
int File_MakeDirs(char* path, int verbose, int quiet) {
    if (verbose == 1) {
        Core_Print("Check dir [%s]\n", path);
    }
    if (path[0] == '\0' || (Str_Length(path) == 2 && path[1] == ':') || File_Exists(path)) {
        return 1;
    }
    char* separator = File_LastSeparator(path);
    if (separator != nullptr && separator > path) {
        *separator = '\0';
        int parentMade = File_MakeDirs(path, verbose, quiet);
        *separator = '\\';
        if (!parentMade) {
            return 0;
        }
    }
    int error = Sys_MakeDir(path);
    if (error == 0) {
        if (verbose == 1) {
            Core_Print("Create Dir = %s\n", path);
        }
        return 1;
    }
    if (error == SYS_ALREADY_EXISTS) {
        return 1;
    }
    if (quiet != 1) {
        Core_Print("Unable to create [%d:%.8X] Dir = %s\n", error, error, path);
    }
    return 0;
}

}  // namespace

int File_Create(File** file) {
    CORE_REQUIRE_POINTER(FILE_MODULE, file);
    File* made = static_cast<File*>(Mem_Alloc(sizeof(File), 1, FILE_MODULE, __LINE__));
    made->tag = FILE_MODULE;
    made->attempts = DEFAULT_ATTEMPTS;
    made->createDirs = 1;
    *file = made;
    return 1;
}

int File_Destroy(File** file) {
    CORE_REQUIRE_POINTER(FILE_MODULE, file);
    File_Check(*file, __LINE__);
    File* doomed = *file;
    if (doomed->handle != 0) {
        File_Report(doomed, "File not properly closed on delete [%s]\n", doomed->path);
        File_Close(doomed);
    }
    File_Close(doomed);
    *file = static_cast<File*>(Mem_Free(doomed, sizeof(File), 1, FILE_MODULE, __LINE__));
    return 1;
}

int File_Open(File* file, const char* path, int32_t mode) {
    File_Check(file, __LINE__);
    CORE_REQUIRE_POINTER(FILE_MODULE, path);
    if (file->handle != 0) {
        File_Report(file, "Previous file [%s] must be closed before opening [%s]\n", file->path, path);
        return 0;
    }
    int flags = File_OpenFlags(mode);
    if (flags < 0) {
        File_Report(file, "Unknown mode [%d]\n", mode);
        return 0;
    }
    if (!File_PathFits(path, file->quiet)) {
        return 0;
    }
    int share = File_ShareValue(mode);
    Str_CopyN(file->path, path, sizeof file->path);
    for (int32_t k = 0; k < file->attempts; ++k) {
        if (File_Exists(file->path)) {
            int handle = Sys_FileOpen(file->path, flags, share, PERMISSION_READ_WRITE);
            if (handle != 0) {
                return File_TakeExisting(file, handle, mode);
            }
            if (file->attempts > 1) {
                Sys_Sleep(RETRY_PAUSE_MS);
            }
            continue;
        }
        if (!(mode & FILE_WRITE)) {
            continue;
        }
        if (k == 0 && file->createDirs == 1) {
            File_CreateParents(file);
        }
        file->handle = Sys_FileOpen(file->path, flags, share, PERMISSION_READ_WRITE);
        return file->handle != 0 ? 1 : File_OpenFailed(file, flags);
    }
    return File_OpenFailed(file, flags);
}

int File_Close(File* file) {
    File_Check(file, __LINE__);
    if (file->handle == 0) {
        return 1;
    }
    if (!Sys_FileClose(file->handle)) {
        int error = Sys_LastError();
        File_Report(file, "Unable to close file [%s](%d : %.8X)\n", file->path, error, error);
        return 0;
    }
    file->handle = 0;
    return 1;
}

int File_Seek(File* file, int64_t offset, int32_t origin) {
    File_Check(file, __LINE__);
    if (file->handle == 0) {
        File_Report(file, "No file handle is open - cannot seek\n");
        return 0;
    }
    if (Sys_FileSeek(file->handle, offset, origin) == -1) {
        File_Report(file, "Failed to seek [%s] (%d:%I64d) (%d)\n", file->path, origin, offset,
                   Sys_LastError());
        return 0;
    }
    return 1;
}

int File_SeekEnd(File* file, int64_t offset) {
    File_Check(file, __LINE__);
    return File_Seek(file, offset, 2);
}

int File_Tell(File* file, int64_t* position) {
    File_Check(file, __LINE__);
    CORE_REQUIRE_POINTER(FILE_MODULE, position);
    if (file->handle == 0) {
        File_Report(file, "No file handle is open - cannot tell\n");
        return 0;
    }
    int64_t at = Sys_FileTell(file->handle);
    *position = at == -1 ? 0 : at;
    return at != -1;
}

int File_Truncate(File* file) {
    File_Check(file, __LINE__);
    int64_t position = 0;
    if (!File_Tell(file, &position)) {
        return 0;
    }
    if (!Sys_FileTruncate(file->handle)) {
        int error = Sys_LastError();
        File_Report(file, "Unable to truncate file [%s] [%I64d] [%d:%.8X]\n", file->path, position, error,
                   error);
        return 0;
    }
    return 1;
}

int File_Write(File* file, const void* data, int32_t length, int32_t* written) {
    File_Check(file, __LINE__);
    CORE_REQUIRE_POINTER(FILE_MODULE, data);
    CORE_REQUIRE_POINTER(FILE_MODULE, written);
    if (file->handle == 0) {
        File_Report(file, "File not opened for write [%s](%d)\n", file->path, length);
        return 0;
    }
    // A negative length writes nothing and fails as the runtime's refusal
    // would, with its error number for an invalid argument.
    int count = length < 0 ? -1 : Sys_FileWrite(file->handle, data, length);
    *written = count;
    if (count == length && length >= 0) {
        return 1;
    }
    if (count == -1) {
        File_Report(file, "Failed on File_Write [%s] %d (%d)\n", file->path, length,
                   length < 0 ? ERROR_INVALID_ARGUMENT : Sys_LastError());
    }
    *written = 0;
    return 0;
}

// A path too long for the copy is asked about as it is, never cut.
int File_Exists(const char* path) {
    char copy[PATH_SIZE];
    if (Str_Length(path) >= PATH_SIZE) {
        return Sys_PathExists(path);
    }
    Str_CopyN(copy, path, sizeof copy);
    int length = Str_Length(copy);
    if (length > 0 && (copy[length - 1] == '\\' || copy[length - 1] == '/')) {
        copy[length - 1] = '\0';
    }
    return Sys_PathExists(copy);
}

int File_CreateDir(char* path, int stripName, int verbose) {
    if (!File_PathFits(path, 0)) {
        return 0;
    }
    char* cut = stripName == 1 ? File_LastSeparator(path) : nullptr;
    if (cut != nullptr) {
        *cut = '\0';
    }
    int made = File_MakeDirs(path, verbose, 0);
    if (cut != nullptr) {
        *cut = '\\';
    }
    return made;
}
