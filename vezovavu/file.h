// file: the file object with numbered open modes and retries, and the
// directory services it uses. Failures are reported through Core_Print
// (unless the File is quiet) and answered with 0; argument faults abort.
#pragma once

#include <cstdint>

// Module tag of the file object.
extern const char FILE_MODULE[];

// Bits of the File_Open mode.
enum : int32_t {
    FILE_READ = 1,           // open for reading
    FILE_WRITE = 2,          // open for writing; a missing file is created
    FILE_TEXT = 16,          // each line feed written becomes CR LF on disk
    FILE_APPEND = 32,        // an existing file is positioned at its end
    FILE_SHARE_READ = 64,    // others may read while it is open
    FILE_SHARE_WRITE = 128,  // others may write while it is open
};

// One path and at most one open handle.
struct File {
    const char* tag;   // FILE_MODULE; checked by every operation
    int32_t attempts;  // open attempts of File_Open
    int32_t createDirs;  // 1: File_Open creates missing directories
    char path[320];    // path of the last File_Open, used in every message
    int32_t handle;    // handle of the open file; 0 = none open
    int32_t quiet;     // 1: failures are answered with 0 but not reported; the caller
                       // tells them (Sys_LastError holds the system's reason)
};

// Allocates an empty File into *file. Always 1.
int File_Create(File** file);
// Closes a forgotten handle (with a message), releases the File, clears *file;
// the File is released even when its handle fails to close. Always 1.
int File_Destroy(File** file);
// Opens path in mode; 1 on success. An existing file that cannot be opened
// is tried again 100 ms later, up to attempts times in all; once open it is
// positioned at its end with FILE_APPEND, and cut there unless the mode
// reads (so writing without FILE_APPEND empties it). A missing file is made
// at once when the mode writes, with the directories above it when
// createDirs is 1; a mode that only reads fails on it. 0 with a message on
// every failure, also for a handle still open, a mode that neither reads
// nor writes, and a path of more than 319 characters (refused before
// anything is touched).
int File_Open(File* file, const char* path, int32_t mode);
// Closes the handle if one is open; 0 when the close failed, with the handle
// still recorded, so that a later close may try again.
int File_Close(File* file);
// Moves the position (origin 0 start, 1 current, 2 end).
int File_Seek(File* file, int64_t offset, int32_t origin);
// File_Seek with origin 2.
int File_SeekEnd(File* file, int64_t offset);
// Stores the position in *position; a failed query stores 0 and prints
// nothing, and without a handle *position is left as it was.
int File_Tell(File* file, int64_t* position);
// Cuts the file at the current position.
int File_Truncate(File* file);
// Writes length bytes; *written receives the caller's bytes taken (0 on
// failure; left as it was when no file is open). A File opened for reading
// only fails at once with the message of a failed write; so does a negative
// length, which writes nothing.
int File_Write(File* file, const void* data, int32_t length, int32_t* written);

// 1 when the path's status can be read (file or directory); a trailing
// separator is left out.
int File_Exists(const char* path);
// Makes the directory and every missing one above it; with stripName 1 the
// path's last part (a file name) is left out, and with verbose 1 each
// directory checked and made is printed. REQUIRES: path is writable; it is
// cut in place while working and every cut separator comes back as a
// backslash. 1 when the directory exists at the end; a path of more than
// 319 characters is refused with a message and nothing is made.
int File_CreateDir(char* path, int stripName, int verbose);
