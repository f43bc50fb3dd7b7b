// tool: what every room of the query tool shares. The tool is the files of
// this folder, each a room of its own:
//   winmain.cpp     WinMain and the run stage: log in, run one command or the
//                   prompt, the exit status
//   report.h/.cpp   the command report: the frame, the listings of columns
//                   and rows, the timing line, Tool_RunCommand; and the output
//                   sink every room writes through, declared here
//   options.h/.cpp  the command line: usage, help and version, the options
//                   and their checks, the password from the environment
//   prompt.h/.cpp   the prompt loop: reading lines, typed or piped, gathering
//                   the statement mode's commands, the canceller of Ctrl-C
//   history.h/.cpp  the prompt's history: the ring of entries and its file
//   editor.h/.cpp   the line editor at the terminal, on libedit
//   statement.h/.cpp  where a command of the statement mode ends
// Each room includes only the headers of rooms below it: winmain uses
// options, prompt and the report; the prompt uses the report, the history,
// the editor and the statement scan; the history uses the editor.
#pragma once

#include <cstdint>

#include "tarn-core.h"
#include "tarn-str.h"

struct File;
struct OdbcConnection;
struct OdbcRequest;

// Sizes of the tool's fixed buffers.
enum : int {
    kCommandLineSize = 320,   // working copy of the command line
    kOptionSize = 80,         // one option field
    kLogPathSize = 320,       // value of /LOG
    kValueSize = 320,         // one column name, description or row value
    kLineSize = 10240,        // the prompt's line buffer
    kLineLimit = 10230,       // characters a prompt line holds
    kCommandLimit = 16 << 20, // characters a command of the statement mode holds
    kCommandSize = kCommandLimit + 2,  // its buffer at most: room to tell a longer one
    kHistorySlots = 500,      // lines the prompt remembers
    kDataSourceLimit = 32,    // characters of a data source name the driver manager takes
    kHistoryPathSize = 4096,  // path of the history file
    kHistoryBlock = 4096,     // bytes of the history file read at once
    kNamesSize = 65536,       // the data source's names Tab completes at the prompt
    // Bytes of gathered rows written out at once: the locks of the output
    // path are paid once for a block's worth of rows.
    kGatherBytes = 12288,
    kPieceSize = 8192,        // one piece of a long value written as it comes from the driver
    kRowBufferSize = 16384,   // the row Tool_ListRows puts together
};

// The tool's one state record, kept by WinMain for the whole run.
struct ToolState {
    char user[80];             // account name from /USER
    char password[80];         // password from /PASS; never printed
    char database[80];         // data source name from /DB
    char connectString[kCommandLineSize];  // connection string from /CONNECT; never printed
    int32_t userGiven;         // 1 when /USER was among the options, even with an empty value
    int32_t passwordGiven;     // 1 when /PASS, QUERIST_PASSWORD or the prompt gave a password
    char command[4096];        // SQL text from /COMMAND
    char printBuffer[1024];    // working buffer of Tool_Print
    char argument[kLineSize];  // the argument of the tool's own command that runs
    // The row Tool_ListRows puts together: kRowBufferSize bytes of a block
    // of its own for the run stage, so that a write past it meets the
    // block's guard (and the sanitizer) rather than the fields of this record.
    char* rowBuffer;
    int32_t silent;            // 1: the tool's own output stays off the console
    int32_t success;           // 1 when the last command executed succeeded
    int32_t logFailed;         // 1 when the results log could not be opened or written
    int32_t multiline;         // 1 with /MULTILINE: a command ends at ; or GO, not at the line end
    int32_t stopOnError;       // 1 with /STOPONERROR: the first failed command ends the run
    char maxValueText[16];     // value of /MAXVALUE as given; empty without it
    int32_t maxValue;          // the buffer a value is read into: kValueSize, or /MAXVALUE's bytes
                               // (0: none, every value whole; a long value then comes in pieces)
    OdbcConnection* connection;  // the login of the run stage
    OdbcRequest* request;      // the one request every command runs on
    File* resultsLog;          // the results log of /LOG, or none
    int32_t answered;          // 1 when the command line asked for the help or the version
};

// The output sink of everything the tool prints: the console unless /SILENT,
// and the results log when there is one. Returns 1.
int Tool_WriteLength(ToolState* state, const char* text, int32_t length);
// Tool_WriteLength of a terminated text. Returns 1.
int Tool_Write(ToolState* state, const char* text);
// Formats into printBuffer (cut at 1023 characters) and writes it out.
// Returns 1.
template <class... T>
int Tool_Print(ToolState* state, const char* format, const T&... args) {
    CORE_REQUIRE_POINTER("tool\\tool", format);
    const int length = Str_Format(state->printBuffer, sizeof state->printBuffer, format, args...);
    return Tool_WriteLength(state, state->printBuffer, length);
}
