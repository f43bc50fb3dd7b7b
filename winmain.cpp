// winmain: the query tool. Reads its options from the command line, logs in
// to one ODBC data source, runs one SQL command or an interactive prompt, and
// prints a framed report for every command to the console and the results log.
#include <cstdint>
#include <cstring>

#include "file.h"
#include "odbc.h"
#include "sys.h"
#include "tarn-core.h"
#include "tarn-str.h"
#include "tool/editor.h"
#include "tool/statement.h"

static const char TOOL_MODULE[] = "winmain";

#ifndef QUERIST_URL
#define QUERIST_URL "https://querist.example.org/"
#endif

// Build constants of the banner; the build gives the version, the newest
// entry's of the package's changelog.
static const char kProgramName[] = "QUERIST";
static const char kVersion[] = QUERIST_VERSION;
static const char kBuildKind[] = "Release";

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
    // path are paid once for many rows, and the copy into the console
    // buffer stays below the size from which the C library copies with a
    // string instruction, a step per byte.
    kGatherBytes = 2048,
    kPieceSize = 8192,        // one piece of a long value written as it comes from the driver
    kRowBufferSize = 16384,   // the row Tool_ListRows puts together
};

// The environment variable a password may come from when /PASS gives none.
static const char kPasswordVariable[] = "QUERIST_PASSWORD";

// The control bytes a line of the history file may hold: the tab, and
// the byte that stands for a line feed within an entry (a command of the
// statement mode over several lines), as no typed line holds one.
constexpr int kKeyTab = 9;
constexpr char kEntryBreak = 1;

// The results log is written in text mode; /APPEND adds FILE_APPEND.
constexpr int32_t kResultsLogMode = FILE_WRITE | FILE_TEXT;

// How reading a prompt line ended: the end of input, a line, Ctrl-C
// dropping the command whose lines were being gathered, or a line that
// would take the command past its limit.
enum : int { kInputEnded = 0, kLineRead = 1, kLineDropped = 2, kLineTooLong = 3 };

// The prompt texts: at the start of a command, and on its further lines in
// the statement mode.
static const char kPrompt[] = "CMD> ";
static const char kMorePrompt[] = "...> ";

// The prompt's history: the last lines entered, oldest dropped first.
struct ToolHistory {
    char* lines[kHistorySlots];  // the entries, each a block from Mem_Alloc; null until filled
    int sizes[kHistorySlots];    // bytes of each entry's block
    int newest;                  // slot of the newest entry
    int added;                   // entries added since the history file was read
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

// How a results log that failed while written is reported (Tool_DropLog).
static const char kLogWriteFailed[] = "Unable to write the results log [%s]: %s\n";

// Reports the results log's failure once, in format with its path and the
// system's reason, and goes on without it: the log is closed (its own
// failures unreported, as the log is quiet) and released.
static void Tool_DropLog(ToolState* state, const char* format) {
    const char* reason = Sys_ErrorText(Sys_LastError());
    Core_CopyReports(0);
    Core_Print(format, state->resultsLog->path, reason);
    File_Close(state->resultsLog);
    File_Destroy(&state->resultsLog);
    state->logFailed = 1;
}

// The output sink of everything the tool prints: the console unless /SILENT,
// and the results log when there is one. Returns 1.
static int Tool_WriteLength(ToolState* state, const char* text, int32_t length) {
    if (state->silent != 1) Core_WriteLength(text, static_cast<size_t>(length));
    if (state->resultsLog != nullptr) {
        int32_t written = 0;
        if (!File_Write(state->resultsLog, text, length, &written)) {
            Tool_DropLog(state, kLogWriteFailed);
        }
    }
    return 1;
}

// Tool_WriteLength of a terminated text. Returns 1.
static int Tool_Write(ToolState* state, const char* text) {
    CORE_REQUIRE_POINTER(TOOL_MODULE, text);
    return Tool_WriteLength(state, text, Str_Length(text));
}

// Formats into printBuffer (cut at 1023 characters) and writes it out.
template <class... T>
static int Tool_Print(ToolState* state, const char* format, const T&... args) {
    CORE_REQUIRE_POINTER(TOOL_MODULE, format);
    const int length = Str_Format(state->printBuffer, sizeof state->printBuffer, format, args...);
    return Tool_WriteLength(state, state->printBuffer, length);
}

// Prints the tool's own listing of the result columns.
static void Tool_ListColumns(ToolState* state, int count) {
    char name[kValueSize];
    char description[kValueSize];
    Tool_Write(state, ODBC_LISTING_HEADER);
    for (int i = 0; i < count; i++) {
        int width = 0, type = 0, xlt = 0;
        name[0] = 0;
        description[0] = 0;
        Odbc_ColumnName(state->request, i, name, sizeof name);
        Odbc_ColumnWidth(state->request, i, &width);
        Odbc_ColumnXlt(state->request, i, &xlt);
        Odbc_ColumnTypeName(state->request, i, description, sizeof description);
        Odbc_ColumnType(state->request, i, &type);
        int length = Odbc_ListingLine(state->printBuffer, sizeof state->printBuffer, name, i + 1,
                                      count, width, type, xlt, description);
        Tool_WriteLength(state, state->printBuffer, length);
    }
}

// The buffer a bound value is read into: /MAXVALUE's bytes, but never more
// than the largest bound buffer holds (0: all of that), since a longer value
// never reaches the tool whole.
static int Tool_ValueSize(const ToolState* state) {
    const int largest = static_cast<int>(state->connection->bindLimit) + 1;
    return state->maxValue > 0 && state->maxValue < largest ? state->maxValue : largest;
}

// Writes the long column's value of the current row in pieces as the
// driver gives them, in quotes and followed by a blank, so that the tool's
// memory does not grow with the value; a value that does not fit
// /MAXVALUE's buffer (as the value buffer's notice says it) shows the
// too-large notice instead. A failed read is reported and ends the value.
static void Tool_StreamValue(ToolState* state, int index) {
    char piece[kPieceSize];
    int64_t total = 0;
    int length = 0;
    int more = Odbc_ReadPiece(state->request, index, piece, kPieceSize, &length, &total);
    const int32_t limit = state->maxValue;
    // A value the driver tells no length of is judged by its first piece.
    const int64_t whole = total == ODBC_NO_TOTAL && more == 0 ? length : total;
    if (more >= 0 && limit > 0 && (whole >= limit || whole == ODBC_NO_TOTAL)) {
        const int32_t shown = whole > INT32_MAX ? INT32_MAX : static_cast<int32_t>(whole);
        Tool_Write(state, "'");
        Tool_Print(state, ODBC_TOO_LARGE, static_cast<uint32_t>(limit), shown, limit);
        Tool_Write(state, "' ");
        return;
    }
    Tool_WriteLength(state, "'", 1);
    while (more >= 0 && length > 0) {
        Tool_WriteLength(state, piece, length);
        if (more != 1) break;
        more = Odbc_ReadPiece(state->request, index, piece, kPieceSize, &length, &total);
    }
    Tool_WriteLength(state, "' ", 2);
}

// Prints every row with its values in quotes. Returns 1 when the rows ran to
// the end of the result, 0 when a fetch failed and cut the result off.
//
// Rows are placed straight into rowBuffer by the layer, as much of a row as
// the room left holds; after a row, the rows that follow it in its block are
// placed straight from the block as far as they can be (see
// Odbc_PlaceRows), also past a write of the rows gathered. The rows gather
// there and are written in pieces of about kGatherBytes, and always before
// the next fetch would call the driver or report something, so every report
// comes after the rows before it and no row waits on the driver unwritten.
// A long value is read from the driver only while its row is listed, and a
// failed read is reported at once, so what comes before it is written first.
// Interrupts are held from a row's first value until the rows gathered are
// written: an interrupt ends the run after whole rows.
static int Tool_ListRows(ToolState* state, int count) {
    const int valueSize = Tool_ValueSize(state);
    const int cell = valueSize + 3;
    const int capacity = kRowBufferSize - 1;  // room for the row's newline
    char* row = state->rowBuffer;
    if (count <= 0) return 1;
    const int rowMost = count * cell + 1;  // a row at its largest, with its newline
    // Where the rows the block holds stop joining the ones gathered.
    const int gatherEnd = capacity < kGatherBytes + rowMost ? capacity : kGatherBytes + rowMost;
    int used = 0;
    while (Odbc_Fetch(state->request) == 1) {
        Sys_HoldInterrupts();
        int next = 0;
        int placeLong = 0;
        for (;;) {
            int placed = 0;
            const int got = Odbc_PlaceRow(state->request, &next, placeLong, row + used,
                                          kRowBufferSize - used, valueSize, &placed);
            used += placed;
            if (got == ODBC_ROW_WHOLE) break;
            if (used > 0) {
                Tool_WriteLength(state, row, used);
                used = 0;
            }
            placeLong = got == ODBC_ROW_LONG && state->maxValue == kValueSize;
            if (got == ODBC_ROW_LONG && !placeLong) Tool_StreamValue(state, next++);
        }
        for (;;) {
            int placed = 0;
            if (gatherEnd - used >= rowMost) {
                Odbc_PlaceRows(state->request, row + used, gatherEnd - used, valueSize, &placed);
                used += placed;
            }
            if (Odbc_RowReady(state->request) && used < kGatherBytes &&
                (capacity - used) / cell >= count) {
                break;  // the next row joins the ones gathered through Odbc_Fetch
            }
            Tool_WriteLength(state, row, used);
            used = 0;
            Sys_ReleaseInterrupts();
            if (placed == 0 || !Odbc_RowReady(state->request)) break;
            // The block holds more rows: they are placed without a fetch.
            Sys_HoldInterrupts();
        }
    }
    return Odbc_FetchEnded(state->request);
}

// The tool's own commands, typed where an SQL command goes.
enum ToolCommand { CMD_SQL, CMD_TABLES, CMD_COLUMNS, CMD_HELP };

// The command a line gives: one of the tool's own when its first word is
// "\tables", "\columns" or "\?" (case ignored), with the rest of the line,
// without the blanks and tabs around it, as its argument in argument
// (kLineSize bytes); otherwise CMD_SQL.
static ToolCommand Tool_FindCommand(const char* text, char* argument) {
    static const struct { const char* word; ToolCommand command; } kWords[] = {
        {"\\tables", CMD_TABLES}, {"\\columns", CMD_COLUMNS}, {"\\?", CMD_HELP}};
    argument[0] = 0;
    if (text[0] != '\\') return CMD_SQL;
    int end = 0;
    while (text[end] != 0 && text[end] != ' ' && text[end] != '\t' && end < kOptionSize) end++;
    char word[kOptionSize + 1];
    Str_CopyN(word, text, end + 1);
    for (const auto& k : kWords) {
        if (!Str_EqualNoCase(word, k.word)) continue;
        const char* rest = text + end;
        while (*rest == ' ' || *rest == '\t') rest++;
        int length = Str_Length(rest);
        while (length > 0 && (rest[length - 1] == ' ' || rest[length - 1] == '\t')) length--;
        Str_CopyN(argument, rest, length + 1 < kLineSize ? length + 1 : kLineSize);
        return k.command;
    }
    return CMD_SQL;
}

// Prints the tool's own commands and the words that end the prompt.
static void Tool_Help(ToolState* state) {
    Tool_Print(state, "Commands of the tool (every other line runs as one SQL command):\n");
    Tool_Print(state, "  \\tables [pattern]    the tables whose names match the pattern "
                      "(%% any text, _ any character)\n");
    Tool_Print(state, "  \\columns TABLE       the columns of the table (a pattern too)\n");
    Tool_Print(state, "  \\?                   this list\n");
    Tool_Print(state, "  quit, exit, \\q       end the prompt and the run (any case)\n");
}

// Runs the command on the request: a catalog command through the catalog
// functions, any other text as SQL. 1 when it ran and its result is ready
// to be listed; 0 when it failed (reported), or \columns came without a table.
static int Tool_Execute(ToolState* state, ToolCommand command, const char* text,
                        const char* argument) {
    if (command == CMD_SQL) return Odbc_Execute(state->request, text);
    if (command == CMD_COLUMNS && argument[0] == 0) {
        Core_Report("\\columns needs a table: \\columns TABLE\n");
        return 0;
    }
    return Odbc_ListCatalog(state->request,
                            command == CMD_TABLES ? ODBC_CATALOG_TABLES : ODBC_CATALOG_COLUMNS,
                            argument, text);
}

// Lists the results of the command that ran: each result with columns,
// with its two listings and rows; sets success.
static void Tool_ListResults(ToolState* state) {
    int count = 0;
    Odbc_ColumnCount(state->request, &count);
    Tool_ListColumns(state, count);
    Odbc_DumpColumns(state->request);
    state->success = Tool_ListRows(state, count);
    // Every further result with columns is listed in turn, in the same report.
    while (state->success == 1 && Odbc_NextResult(state->request) == 1) {
        Odbc_ColumnCount(state->request, &count);
        if (count <= 0) continue;
        Tool_ListColumns(state, count);
        Odbc_DumpColumns(state->request);
        state->success = Tool_ListRows(state, count);
    }
    if (Odbc_LastCallFailed(state->request)) state->success = 0;
}

// Writes the report's timing line, "\n:CMD PROCESSED IN %.2f SECS:\n" of
// the seconds, without reading a format: it ends every command.
static void Tool_WriteTiming(ToolState* state, double seconds) {
    static const char kHead[] = "\n:CMD PROCESSED IN ";
    static const char kTail[] = " SECS:\n";
    char* line = state->printBuffer;
    const int size = static_cast<int>(sizeof state->printBuffer);
    memcpy(line, kHead, sizeof kHead - 1);
    int used = static_cast<int>(sizeof kHead - 1);
    used += Str_FormatReal(line + used, size - static_cast<int>(sizeof kTail) - used, seconds, 2);
    memcpy(line + used, kTail, sizeof kTail - 1);
    Tool_WriteLength(state, line, used + static_cast<int>(sizeof kTail - 1));
}

// Runs one command on the request and prints its report; sets success.
// Returns 1.
static int Tool_RunCommand(ToolState* state, const char* text) {
    CORE_REQUIRE_POINTER(TOOL_MODULE, text);
    Tool_Write(state, "\n:CMD BEGIN:\n");
    Tool_Write(state, text);
    Tool_Write(state, "\n:CMD END:\n");
    // The frame is on the screen before anything that may wait on the
    // driver: the user sees what runs.
    Core_FlushConsole();
    double start = Core_Seconds();
    char* argument = state->argument;
    ToolCommand command = Tool_FindCommand(text, argument);
    if (command == CMD_HELP) {
        Tool_Help(state);
        state->success = 1;
    } else {
        // A session that its reconnection could not restore is logged in
        // again first, so that a server that is back serves this command.
        Odbc_Restore(state->connection);
        if (Tool_Execute(state, command, text, argument) == 1) {
            Tool_ListResults(state);
        } else {
            state->success = 0;
        }
    }
    Tool_WriteTiming(state, Core_Seconds() - start);
    Core_Flush();
    return 1;
}

// The entry step lines back from the newest (1 = the newest); "" for a
// slot never filled. REQUIRES: 1 <= step <= kHistorySlots.
static const char* Tool_HistoryEntry(const ToolHistory* history, int step) {
    const char* entry = history->lines[(history->newest - (step - 1) + kHistorySlots) % kHistorySlots];
    return entry != nullptr ? entry : "";
}

// 1 when the line holds nothing but blanks and tabs.
static int Tool_IsBlank(const char* line) {
    while (*line == ' ' || *line == '\t') line++;
    return *line == 0;
}

// Keeps a finished line as the newest history entry, unless it is blank or
// repeats the newest entry; the oldest entry drops out. 1 when it was kept.
static int Tool_Remember(ToolHistory* history, const char* line) {
    if (Tool_IsBlank(line) || Str_Equal(Tool_HistoryEntry(history, 1), line)) return 0;
    int slot = history->newest = (history->newest + 1) % kHistorySlots;
    if (history->lines[slot] != nullptr) {
        Mem_Free(history->lines[slot], history->sizes[slot], 1, TOOL_MODULE, __LINE__);
    }
    history->sizes[slot] = Str_Length(line) + 1;
    history->lines[slot] = static_cast<char*>(Mem_Alloc(history->sizes[slot], 1, TOOL_MODULE, __LINE__));
    Str_Copy(history->lines[slot], line);
    if (history->added < kHistorySlots) history->added++;
    return 1;
}

// Releases every entry; the history is empty afterwards.
static void Tool_ForgetHistory(ToolHistory* history) {
    for (int slot = 0; slot < kHistorySlots; slot++) {
        if (history->lines[slot] == nullptr) continue;
        history->lines[slot] = static_cast<char*>(
            Mem_Free(history->lines[slot], history->sizes[slot], 1, TOOL_MODULE, __LINE__));
    }
    history->added = 0;
}

// 1 for a byte a typed line holds: a tab or any byte from 32 up.
static int Tool_IsLineByte(int v) { return v == kKeyTab || v >= 32; }

// The prompt's history file, kept while an interactive prompt runs.
struct ToolHistoryFile {
    char path[kHistoryPathSize];  // the file; empty when there is none
    char* image;                  // the lines added since it was read, a line each, from
                                  // Mem_Alloc: what a handled signal adds to the file
    int size;                     // bytes of image's block
    int length;                   // bytes of image's text
};

// The history file's path: QUERIST_HISTFILE when it is set (an empty value
// switches the file off), otherwise .querist_history in the home directory.
// Returns 1 when there is a path, 0 when there is none or it does not fit.
static int Tool_HistoryPath(char* path) {
    static const char kName[] = "/.querist_history";
    const char* chosen = Sys_GetEnv("QUERIST_HISTFILE");
    path[0] = 0;
    if (chosen != nullptr) return chosen[0] != 0 && Str_CopyN(path, chosen, kHistoryPathSize);
    const char* home = Sys_GetEnv("HOME");
    if (home == nullptr || home[0] == 0 ||
        Str_Length(home) + Str_Length(kName) >= kHistoryPathSize) {
        return 0;
    }
    Str_Copy(path, home);
    return Str_Append(path, kName);
}

// Takes one byte of the history file into line; a line feed hands the line
// to Tool_Remember, kEntryBreak is a line feed within it. Returns 0 for a
// byte the prompt could not have taken (another control byte than the tab,
// or one past the line's limit): the file is damaged there.
static int Tool_HistoryByte(ToolHistory* history, char* line, int* length, char byte) {
    if (byte == '\n') {
        line[*length] = 0;
        Tool_Remember(history, line);
        *length = 0;
        return 1;
    }
    int inner = byte == kEntryBreak;
    if ((!inner && !Tool_IsLineByte(static_cast<unsigned char>(byte))) || *length >= kLineLimit) return 0;
    line[(*length)++] = inner ? '\n' : byte;
    return 1;
}

// Reads the history file into the history, line by line and by the rules
// of Tool_Remember, so the newest kHistorySlots entries of the file remain. A
// damaged file is read up to the damage; a last line without its line feed
// is left out. Returns 1 when the file was read, 0 when it could not be
// opened (no error: it may not exist yet).
static int Tool_LoadHistory(ToolHistory* history, const char* path) {
    char block[kHistoryBlock];
    int handle = Sys_FileOpen(path, SYS_O_BINARY, SYS_SH_DENYNO, 0);
    if (handle == 0) return 0;
    char* line = static_cast<char*>(Mem_Alloc(kLineSize, 1, TOOL_MODULE, __LINE__));
    int length = 0, sound = 1, got = 0;
    while (sound && (got = Sys_FileRead(handle, block, sizeof block)) > 0) {
        for (int k = 0; sound && k < got; k++) sound = Tool_HistoryByte(history, line, &length, block[k]);
    }
    Sys_FileClose(handle);
    Mem_Free(line, kLineSize, 1, TOOL_MODULE, __LINE__);
    return 1;
}

// Puts the newest count entries of the history, oldest first, a line
// each (a line feed within an entry as kEntryBreak; an entry longer than a
// line is left out), into a new block from Mem_Alloc: *image, of *size
// bytes. Returns the length of the text.
static int Tool_HistoryImage(const ToolHistory* history, int count, char** image, int* size) {
    int length = 0;
    for (int step = count; step >= 1; step--) length += Str_Length(Tool_HistoryEntry(history, step)) + 1;
    *size = length + 1;
    *image = static_cast<char*>(Mem_Alloc(*size, 1, TOOL_MODULE, __LINE__));
    length = 0;
    for (int step = count; step >= 1; step--) {
        const char* entry = Tool_HistoryEntry(history, step);
        int n = Str_Length(entry);
        if (n == 0 || n > kLineLimit) continue;  // a longer one could not be read back
        for (int k = 0; k < n; k++) (*image)[length + k] = entry[k] == '\n' ? kEntryBreak : entry[k];
        length += n;
        (*image)[length++] = '\n';
    }
    return length;
}

// Brings the lines added since the file was read up to date and hands them
// to the signal handlers, so that a handled signal adds them to the file.
static void Tool_KeepHistory(ToolHistoryFile* file, const ToolHistory* history) {
    if (file->path[0] == 0) return;
    char* image = nullptr;
    int size = 0;
    int length = Tool_HistoryImage(history, history->added, &image, &size);
    Sys_AppendOnSignal(file->path, image, static_cast<size_t>(length));
    if (file->image != nullptr) Mem_Free(file->image, file->size, 1, TOOL_MODULE, __LINE__);
    file->image = image;
    file->size = size;
    file->length = length;
}

// Starts the history file of an interactive prompt: finds its path and
// reads it into the history and the editor's, oldest first.
static void Tool_OpenHistory(ToolHistoryFile* file, ToolHistory* history, Editor* editor) {
    file->image = nullptr;
    file->size = 0;
    file->length = 0;
    if (!Tool_HistoryPath(file->path)) {
        file->path[0] = 0;
        return;
    }
    Tool_LoadHistory(history, file->path);
    history->added = 0;
    for (int step = kHistorySlots; step >= 1; step--) {
        const char* entry = Tool_HistoryEntry(history, step);
        if (entry[0] != 0) Editor_Remember(editor, entry);
    }
}

// Writes the history file afresh, readable by its owner alone: what it
// holds now (another prompt may have saved its lines meanwhile) and then
// the lines added here, by the rules of the history, the newest
// kHistorySlots. Returns 1, or 0 when it cannot be written (reported).
static int Tool_SaveHistory(const ToolHistory* history, const ToolHistoryFile* file) {
    ToolHistory* merged = static_cast<ToolHistory*>(
        Mem_Alloc(static_cast<int32_t>(sizeof(ToolHistory)), 1, TOOL_MODULE, __LINE__));
    Tool_LoadHistory(merged, file->path);
    for (int step = history->added; step >= 1; step--) Tool_Remember(merged, Tool_HistoryEntry(history, step));
    char* image = nullptr;
    int size = 0;
    int length = Tool_HistoryImage(merged, kHistorySlots, &image, &size);
    int saved = Sys_SavePrivateFile(file->path, image, static_cast<size_t>(length));
    int error = Sys_LastError();
    Mem_Free(image, size, 1, TOOL_MODULE, __LINE__);
    Tool_ForgetHistory(merged);
    Mem_Free(merged, static_cast<int32_t>(sizeof(ToolHistory)), 1, TOOL_MODULE, __LINE__);
    if (saved) return 1;
    Core_Print("Unable to save the history to [%s] (%d : %.8X)\n", file->path, error, error);
    return 0;
}

// Ends the history file at the end of the prompt: saves it and releases the
// text kept for the signals.
static void Tool_CloseHistory(ToolHistoryFile* file, const ToolHistory* history) {
    if (file->path[0] == 0) return;
    Sys_AppendOnSignal(nullptr, nullptr, 0);
    Tool_SaveHistory(history, file);
    if (file->image != nullptr) {
        file->image = static_cast<char*>(Mem_Free(file->image, file->size, 1, TOOL_MODULE, __LINE__));
    }
}

// Refuses a line that cannot run as it stands: one longer than the limit,
// whose cut text could run another statement, or one holding a NUL byte,
// where the text handed to the driver would end. The refusal counts as a
// failed command. Returns 1 when the line may run.
static int Tool_CheckLine(ToolState* state, const char* line, int length) {
    if (length > kLineLimit) {
        Core_Print("The line is too long (%d characters, at most %d); it was not run\n", length,
                   kLineLimit);
    } else if (Str_Length(line) != length) {
        Core_Print("The line holds a NUL byte after %d characters; it was not run\n",
                   Str_Length(line));
    } else {
        return 1;
    }
    state->success = 0;
    return 0;
}

// 1 when the line is a quit word (QUIT, EXIT or \q, in any case) with
// nothing else on it but blanks and tabs and one ';' after the word.
static int Tool_IsQuit(const char* line) {
    static const char* const kWords[] = {"QUIT", "EXIT", "\\q"};
    char word[8];
    int length = 0;
    while (*line == ' ' || *line == '\t') line++;
    while (*line != 0 && *line != ' ' && *line != '\t' && *line != ';') {
        if (length == static_cast<int>(sizeof word) - 1) return 0;
        word[length++] = *line++;
    }
    word[length] = 0;
    while (*line == ' ' || *line == '\t') line++;
    if (*line == ';') line++;
    if (!Tool_IsBlank(line)) return 0;
    for (const char* quit : kWords) {
        if (Str_EqualNoCase(word, quit)) return 1;
    }
    return 0;
}

// The prompt's input: where its lines come from, and the command gathered
// from them.
struct ToolInput {
    int terminal;          // 1: typed at the terminal, with the prompt and its history
    int statements;        // 1: the statement mode (/MULTILINE)
    char* text;            // the line, or the command being gathered; from Mem_Alloc
    int size;              // bytes of text; in the statement mode it grows to the limit
    int length;            // bytes of the command gathered so far (statement mode)
    int lines;             // lines read so far
    int firstLine;         // the line the gathered command starts at
    int nulAt;             // where the gathered command holds its first NUL byte; -1 for none
    int commands;          // commands run or refused
    int failed;            // of them, the ones that failed or were refused
    ToolHistory* history;  // the commands entered, for the history file
    Editor* editor;        // the line editor at the terminal; null for piped input
    char* names;           // the data source's names for Tab (kNamesSize, from Mem_Alloc); null
                           // for piped input
    ToolHistoryFile file;  // the history file at the terminal
    StatementScan scan;    // the statement mode's scan of the gathered lines
};

// What the prompt takes from its input next: the end, a command to run
// (in text), a command refused (counted as failed), nothing (the input goes
// on), or a refusal after which no further input is read.
enum : int { kTakeEnd, kTakeRun, kTakeRefused, kTakeNothing, kTakeRefusedEnd };

// Drops a byte-order mark (EF BB BF) at the start of the line, of which
// kept bytes (of length) are in line.
static void Tool_DropMark(char* line, int kept, int* length) {
    if (kept < 3 || memcmp(line, "\xEF\xBB\xBF", 3) != 0) return;
    memmove(line, line + 3, static_cast<size_t>(kept - 3 + 1));
    *length -= 3;
}

// Makes text hold at least need bytes, doubling it up to kCommandSize and
// keeping what it holds. 0 when need is more than that.
static int Tool_Grow(ToolInput* input, int need) {
    if (need <= input->size) return 1;
    if (need > kCommandSize) return 0;
    int size = input->size;
    while (size < need) size = size > kCommandSize / 2 ? kCommandSize : size * 2;
    char* text = static_cast<char*>(Mem_Alloc(size, 1, TOOL_MODULE, __LINE__));
    memcpy(text, input->text, static_cast<size_t>(input->size));
    Mem_Free(input->text, input->size, 1, TOOL_MODULE, __LINE__);
    input->text = text;
    input->size = size;
    return 1;
}

// Reads a whole piped line into text at `at`, growing text for it; length
// gets its length. kLineRead, kInputEnded, or kLineTooLong when the line
// does not fit kCommandSize (the rest of the line is left unread).
static int Tool_ReadWhole(ToolInput* input, int at, int* length) {
    int got = 0, read = SYS_LINE_PART;
    for (int parts = 0; read == SYS_LINE_PART; parts++) {
        if (input->size - at - got < 3 && !Tool_Grow(input, input->size + 1)) return kLineTooLong;
        int part = 0;
        read = Sys_ReadLinePart(input->text + at + got, input->size - at - got, &part);
        got += part;
        if (read == SYS_LINE_END && parts == 0) return kInputEnded;
    }
    *length = got;
    return kLineRead;
}

// Reads one line typed at the terminal into text at `at` (kLineSize bytes
// there), after the prompt text; length gets its whole length. kLineRead,
// kInputEnded at the end of input or on Ctrl-D on an empty line, or
// kLineDropped on Ctrl-C.
static int Tool_ReadTyped(ToolInput* input, int at, const char* prompt, int* length) {
    int read = Editor_ReadLine(input->editor, prompt, input->text + at, kLineSize, length);
    return read == EDITOR_LINE ? kLineRead : read == EDITOR_INTERRUPTED ? kLineDropped : kInputEnded;
}

// Reads the next line into text at `at`: typed after the prompt text at the
// terminal; piped, a line of bytes, the line cut to the line limit outside
// the statement mode, where a byte-order mark at the very start of the
// input is dropped. length gets the line's whole length. kLineRead,
// kInputEnded, kLineDropped (Tool_ReadTyped) or kLineTooLong.
static int Tool_ReadLine(ToolInput* input, int at, const char* prompt, int* length) {
    int read = kLineRead;
    if (input->terminal) {
        read = Tool_Grow(input, at + kLineSize) ? Tool_ReadTyped(input, at, prompt, length) : kLineTooLong;
    } else if (input->statements) {
        read = Tool_ReadWhole(input, at, length);
    } else if (!Sys_ReadLine(input->text, kLineLimit + 1, length)) {
        read = kInputEnded;
    }
    if (read == kInputEnded || read == kLineDropped) return read;
    int kept = input->statements || *length <= kLineLimit ? *length : kLineLimit;
    if (input->lines++ == 0 && !input->terminal && read == kLineRead) {
        Tool_DropMark(input->text + at, kept, length);
    }
    return read;
}

// Keeps a typed command in the history, the editor's and the history file.
static void Tool_KeepTyped(ToolInput* input, const char* command) {
    if (!input->terminal || !Tool_Remember(input->history, command)) return;
    Editor_Remember(input->editor, command);
    Tool_KeepHistory(&input->file, input->history);
}

// Takes the next line as one command: blank lines run nothing, a quit word
// ends the input, and Ctrl-C drops the line.
static int Tool_NextLine(ToolState* state, ToolInput* input) {
    int length = 0;
    int read = Tool_ReadLine(input, 0, kPrompt, &length);
    if (read == kInputEnded) return kTakeEnd;
    if (read == kLineDropped) return kTakeNothing;
    if (!Tool_CheckLine(state, input->text, length)) return kTakeRefused;
    if (Tool_IsQuit(input->text)) return kTakeEnd;
    if (Tool_IsBlank(input->text)) return kTakeNothing;
    Tool_KeepTyped(input, input->text);
    return kTakeRun;
}

// Forgets the command being gathered: the next line starts a new one.
static void Tool_DropGathered(ToolInput* input) {
    input->length = 0;
    input->nulAt = -1;
    memset(&input->scan, 0, sizeof input->scan);
}

// Refuses the command being gathered, printed with format, its first line
// and the limit, and ends the input. kTakeRefusedEnd.
static int Tool_RefuseGathered(ToolState* state, ToolInput* input, const char* format) {
    Core_Print(format, input->firstLine, kCommandLimit);
    Tool_DropGathered(input);
    state->success = 0;
    return kTakeRefusedEnd;
}

// Takes the line read at `at` (length bytes) into the gathered command.
// kTakeRun when the command is complete (in text, terminated), kTakeNothing
// when it goes on or nothing was gathered, kTakeRefused when the complete
// command holds a NUL byte.
static int Tool_Gather(ToolState* state, ToolInput* input, int at, int length) {
    char* line = input->text + at;
    if (Str_Length(line) != length && input->nulAt < 0) input->nulAt = at + Str_Length(line);
    if (input->length > 0) input->text[input->length] = '\n';
    int step = Statement_Line(&input->scan, line, length);
    if (step == STATEMENT_NOTHING) {
        Tool_DropGathered(input);
        return kTakeNothing;
    }
    if (step == STATEMENT_BEFORE) {
        input->text[input->length] = 0;  // the command is the lines before the GO
    } else {
        input->length = at + length;
    }
    if (step == STATEMENT_MORE) return kTakeNothing;
    int nulAt = input->nulAt;
    Tool_DropGathered(input);
    if (nulAt < 0) Tool_KeepTyped(input, input->text);  // the whole command, one entry
    if (nulAt < 0) return kTakeRun;
    Core_Print("The command holds a NUL byte after %d characters; it was not run\n", nulAt);
    state->success = 0;
    return kTakeRefused;
}

// Takes the next line in the statement mode (see statement.h): the lines
// of a command gather until it ends. At the start of a command a quit word
// ends the input; the end of input within a command, and a command longer
// than the limit, are refused, and no further input is read.
static int Tool_NextStatement(ToolState* state, ToolInput* input) {
    static const char kTooLong[] =
        "The command that starts at line %d is too long (more than %d characters); "
        "it was not run, and the input after it is not read\n";
    int at = input->length > 0 ? input->length + 1 : 0;  // after the line feed that joins
    int length = 0;
    int read = Tool_ReadLine(input, at, input->length > 0 ? kMorePrompt : kPrompt, &length);
    if (read == kLineDropped) {
        Tool_DropGathered(input);
        return kTakeNothing;
    }
    if (read == kInputEnded) {
        if (input->length == 0) return kTakeEnd;
        return Tool_RefuseGathered(state, input, "The input ended inside the command that starts "
                                   "at line %d; it was not run\n");
    }
    if (input->length == 0) input->firstLine = input->lines;
    if (read == kLineTooLong || at + length > kCommandLimit) return Tool_RefuseGathered(state, input, kTooLong);
    if (input->length == 0 && Str_Length(input->text) == length && Tool_IsQuit(input->text)) {
        return kTakeEnd;
    }
    if (input->terminal && !Tool_CheckLine(state, input->text + at, length)) {
        Tool_DropGathered(input);
        return kTakeRefused;
    }
    if (input->length == 0 && input->text[0] == '\\' && Str_Length(input->text) == length) {
        Tool_KeepTyped(input, input->text);
        return kTakeRun;  // one of the tool's own commands, which needs no semicolon
    }
    return Tool_Gather(state, input, at, length);
}

// Tells at the end of a piped run, on standard error, how its commands
// went when any failed: where the run stopped, or how many failed.
static void Tool_TellFailures(const ToolInput* input, int stopped) {
    char line[128];
    if (input->terminal || input->failed == 0) return;
    if (stopped) {
        Str_Format(line, sizeof line, "Stopped at the failed command that ends at line %d\n",
                   input->lines);
    } else {
        Str_Format(line, sizeof line, input->commands == 1 ? "%d of %d command failed\n"
                                                           : "%d of %d commands failed\n",
                   input->failed, input->commands);
    }
    Sys_ErrorWrite(line);
}

// Starts the prompt's input: its text buffer (a line, or in the statement
// mode a whole command), the history and, at the terminal, the line editor
// and the history file. A terminal the editor cannot run on is read as
// piped input.
static void Tool_OpenInput(const ToolState* state, ToolInput* input) {
    memset(input, 0, sizeof *input);
    input->editor = Sys_InputIsTerminal() ? Editor_Open(kHistorySlots) : nullptr;
    input->terminal = input->editor != nullptr;
    input->statements = state->multiline == 1;
    input->size = kLineSize;
    input->text = static_cast<char*>(Mem_Alloc(input->size, 1, TOOL_MODULE, __LINE__));
    input->nulAt = -1;
    input->history = static_cast<ToolHistory*>(
        Mem_Alloc(static_cast<int32_t>(sizeof(ToolHistory)), 1, TOOL_MODULE, __LINE__));
    if (input->terminal) Tool_OpenHistory(&input->file, input->history, input->editor);
}

// Gives Tab at the terminal the tables and columns of the data source,
// read once, before the first command.
static void Tool_ListNames(const ToolState* state, ToolInput* input) {
    if (!input->terminal) return;
    input->names = static_cast<char*>(Mem_Alloc(kNamesSize, 1, TOOL_MODULE, __LINE__));
    int count = 0;
    if (Odbc_ListNames(state->connection, input->names, kNamesSize, &count)) {
        Editor_SetNames(input->editor, input->names, count);
    }
}

// Saves the history and releases what Tool_OpenInput took.
static void Tool_CloseInput(ToolInput* input) {
    if (input->editor != nullptr) Editor_Close(input->editor);
    if (input->names != nullptr) Mem_Free(input->names, kNamesSize, 1, TOOL_MODULE, __LINE__);
    Tool_CloseHistory(&input->file, input->history);
    Tool_ForgetHistory(input->history);
    input->text = static_cast<char*>(Mem_Free(input->text, input->size, 1, TOOL_MODULE, __LINE__));
    input->history = static_cast<ToolHistory*>(Mem_Free(
        input->history, static_cast<int32_t>(sizeof(ToolHistory)), 1, TOOL_MODULE, __LINE__));
}

// The prompt's canceller, on a thread of its own: cancels the running
// command at each Ctrl-C until the prompt's signals are released.
static void* Tool_Canceller(void* argument) {
    ToolState* state = static_cast<ToolState*>(argument);
    while (Sys_WaitInterrupt()) Odbc_Cancel(state->request);
    return nullptr;
}

// Runs the commands read until a quit word or the end of input: one per
// line, or in the statement mode one per statement; typed at the terminal,
// with the prompt and its history, or piped, as lines of bytes. Blank lines
// run nothing. With /STOPONERROR the first failed command ends the input.
// Returns 1.
static int Tool_Prompt(ToolState* state) {
    ToolInput input;
    Tool_OpenInput(state, &input);
    uint64_t canceller = 0;
    int cancels = 0, stopped = 0;
    Tool_ListNames(state, &input);
    if (input.terminal) {
        Sys_CatchPromptSignals();
        cancels = Sys_ThreadStart(Tool_Canceller, state, &canceller);
    }
    for (;;) {
        int next = input.statements ? Tool_NextStatement(state, &input) : Tool_NextLine(state, &input);
        if (next == kTakeEnd) break;
        if (next == kTakeNothing) continue;
        if (next == kTakeRun) {
            Sys_PromptBusy(1);
            Tool_RunCommand(state, input.text);
            Sys_PromptBusy(0);
        }
        input.commands++;
        if (state->success == 1) continue;
        input.failed++;
        stopped = state->stopOnError == 1;
        if (stopped || next == kTakeRefusedEnd) break;
    }
    if (input.terminal) Sys_ReleasePromptSignals();
    if (cancels) Sys_ThreadJoin(canceller);
    Tool_TellFailures(&input, stopped);
    Tool_CloseInput(&input);
    return 1;
}

// Prints the banner line.
static void Tool_Banner() {
    Core_Print("Kestrova %s version %s (%s)\n", kProgramName, kVersion, kBuildKind);
}

// Prints the banner and the usage text.
static void Tool_Usage() {
    Core_Print("\n");
    Tool_Banner();
    Core_Print("The latest version can always be found at %s\n", QUERIST_URL);
    Core_Print("\nUsage:   QUERIST [options]\n");
    Core_Print("Options: /USER [name]          Username to login as\n");
    Core_Print("         /PASS [password]      Password for username\n");
    Core_Print("         /DB [database]        Name of ODBC connection to use\n");
    Core_Print("         /LOG [filename]       Log results to file\n");
    Core_Print("         /APPEND               Append results to file\n");
    Core_Print("         /SILENT               Do not decode results\n");
    Core_Print("         /COMMAND [cmd]        SQL command to execute\n");
    Core_Print("         /CONNECT [string]     ODBC connection string to use instead of /DB\n");
    Core_Print("         /MULTILINE            Commands end at ; or GO, not at line end\n");
    Core_Print("         /STOPONERROR          Stop at the first failed command\n");
    Core_Print("         /MAXVALUE [bytes]     Buffer of a value shown (320; 0: whole values)\n");
    Core_Print("Without /PASS the password comes from QUERIST_PASSWORD, or is asked for at the terminal\n");
}

// Refuses a command line that the tokeniser cannot give back unchanged: one
// longer than the working copy (a cut SQL text could run another statement)
// or one with an empty argument. Returns 1 when the command line may be used.
static int Tool_CheckCommandLine(int length) {
    if (length > kCommandLineSize - 1) {
        Core_Print("The command line is too long (%d characters, at most %d); "
                   "give long commands at the prompt, through standard input\n",
                   length, kCommandLineSize - 1);
        return 0;
    }
    for (int i = 1; i < Sys_ArgCount(); i++) {
        if (Sys_Arg(i)[0] == 0) {
            Core_Print("Argument %d is empty; an empty value cannot be given on the command line\n", i);
            return 0;
        }
    }
    return 1;
}

// Answers a command line whose one argument asks for the help (--help, -h,
// -? or /?) or the version (--version). Returns 1 when it was such a
// request, 0 when the command line is to be read as options.
static int Tool_AnswerRequest(const char* commandLine, int fieldCount) {
    static const char* const kHelpForms[] = {"--help", "-h", "-?", "/?"};
    char field[kOptionSize];
    if (fieldCount != 2 || !Core_GetField(commandLine, 1, field, sizeof field)) return 0;
    if (Str_Equal(field, "--version")) {
        Tool_Banner();
        return 1;
    }
    for (const char* form : kHelpForms) {
        if (Str_Equal(field, form)) {
            Tool_Usage();
            return 1;
        }
    }
    return 0;
}

// Options of the command line, in the order they are compared.
enum ToolOption {
    OPT_SILENT, OPT_APPEND, OPT_COMMAND, OPT_USER, OPT_PASS, OPT_DB, OPT_LOG, OPT_CONNECT,
    OPT_MULTILINE, OPT_STOPONERROR, OPT_MAXVALUE, OPT_NONE
};
static const char* const kOptionNames[] = {"Silent", "Append",    "Command",     "User",
                                           "Pass",   "DB",        "Log",         "Connect",
                                           "Multiline", "StopOnError", "MaxValue"};
static_assert(sizeof kOptionNames / sizeof kOptionNames[0] == OPT_NONE, "one name per option");

// The long forms, compared whole and without case.
struct ToolLongForm {
    const char* name;   // the field as typed
    ToolOption option;  // the option it stands for
};
static const ToolLongForm kLongForms[] = {
    {"--connect", OPT_CONNECT}, {"--multiline", OPT_MULTILINE}, {"--stop-on-error", OPT_STOPONERROR},
    {"--max-value", OPT_MAXVALUE}};

// The option a field names: a long form, or a name compared without its
// marker; case is ignored.
static ToolOption Tool_FindOption(const char* field) {
    if (field[0] == 0) return OPT_NONE;
    for (const ToolLongForm& form : kLongForms) {
        if (Str_EqualNoCase(field, form.name)) return form.option;
    }
    for (int k = 0; k < OPT_NONE; k++) {
        if (Str_EqualNoCase(field + 1, kOptionNames[k])) return static_cast<ToolOption>(k);
    }
    return OPT_NONE;
}

// Where an option puts what it gives.
struct OptionTarget {
    char* buffer;  // the field its value is copied into; null for an option without a value
    int size;      // the value's size limit, terminator included
    int* flag;     // what an option without a value sets to 1
};

// Takes the password from the environment when /PASS gave none, and wipes
// the variable's text in any case, so that no copy of it stays behind.
static void Tool_PasswordFromEnvironment(ToolState* state) {
    const char* value = Sys_GetEnv(kPasswordVariable);
    if (value == nullptr) return;
    if (!state->passwordGiven) Str_CopyN(state->password, value, 70);
    state->passwordGiven = 1;
    Sys_WipeEnv(kPasswordVariable);
}

// Refuses the option of field i when the field after it, which would be
// its value, is an option's name written with / or -: the value was
// forgotten. Returns 1 (and prints why) when it is refused.
static int Tool_LacksValue(const char* commandLine, int i, const char* option) {
    char next[kOptionSize];
    int lacks = Core_GetField(commandLine, i + 1, next, sizeof next) &&
                (next[0] == '/' || next[0] == '-') && Tool_FindOption(next) != OPT_NONE;
    if (lacks) Core_Print("The option %s needs a value; %s is an option, not a value\n", option, next);
    Sys_Wipe(next, sizeof next);  // the field may be a password
    return lacks;
}

// Reads the options from field 1 on into state, logPath and append; the
// password comes from the environment when /PASS is not among them.
// Returns 1, or 0 when an option lacks its value (Tool_LacksValue).
static int Tool_ReadOptions(ToolState* state, const char* commandLine, int fieldCount,
                            char* logPath, int* append) {
    char field[kOptionSize];
    const OptionTarget targets[] = {
        {nullptr, 0, &state->silent},       {nullptr, 0, append},
        {state->command, 4090, nullptr},    {state->user, 70, nullptr},
        {state->password, 70, nullptr},     {state->database, 70, nullptr},
        {logPath, 310, nullptr},            {state->connectString, kCommandLineSize, nullptr},
        {nullptr, 0, &state->multiline},    {nullptr, 0, &state->stopOnError},
        {state->maxValueText, sizeof state->maxValueText, nullptr}};
    int refused = 0;
    int i = 1;
    while (i < fieldCount && !refused) {
        memset(field, 0, sizeof field);
        if (!Core_GetField(commandLine, i, field, sizeof field)) {
            Core_Print("Couldn't get field (%d)\n", i);
            break;
        }
        ToolOption option = Tool_FindOption(field);
        if (option == OPT_NONE) {
            Core_Print("Unknown command [%s]\n", field);
        } else if (targets[option].buffer == nullptr) {
            *targets[option].flag = 1;
        } else if (!(refused = Tool_LacksValue(commandLine, i, field))) {
            Core_GetField(commandLine, i + 1, targets[option].buffer, targets[option].size);
            if (option == OPT_PASS || option == OPT_CONNECT) Sys_WipeArg(i + 1);
            if (option == OPT_PASS) state->passwordGiven = 1;
            if (option == OPT_USER) state->userGiven = 1;
            i++;
        }
        i++;
    }
    Tool_PasswordFromEnvironment(state);
    return !refused;
}

// Refuses a data source name longer than the driver manager takes.
// Returns 1 when it may be used.
static int Tool_CheckDataSourceName(const char* name) {
    if (Str_Length(name) <= kDataSourceLimit) return 1;
    Core_Print("The data source name [%s] is too long: a data source name has at most %d "
               "characters\n", name, kDataSourceLimit);
    return 0;
}

// Sets the buffer a value is read into from /MAXVALUE: its bytes, 0 for
// whole values, kValueSize without it (or with an empty value). Returns 1,
// or 0 (and prints why) for a value that is not a number of bytes.
static int Tool_ReadMaxValue(ToolState* state) {
    const char* text = state->maxValueText;
    int64_t bytes = 0;
    for (const char* p = text; *p != 0; p++) {
        if (*p < '0' || *p > '9' || bytes * 10 + (*p - '0') > INT32_MAX) {
            Core_Print("The value of /MAXVALUE [%s] is no number of bytes: it is the buffer a value "
                       "is shown from, 0 for whole values\n", text);
            return 0;
        }
        bytes = bytes * 10 + (*p - '0');
    }
    state->maxValue = text[0] == 0 ? kValueSize : static_cast<int32_t>(bytes);
    return 1;
}

// Refuses a run without a data source or connection string, with a hint
// and the usage text, one with both, and a data source name longer than
// the driver manager takes (as /DB or as the string's DSN), before any
// driver call. Returns 1 when the run stage may start.
static int Tool_CheckDataSource(const ToolState* state) {
    if (state->connectString[0] != 0) {
        char name[kCommandLineSize];
        if (state->database[0] != 0) {
            Core_Print("/DB and /CONNECT cannot be given together: /DB names a data source, "
                       "/CONNECT a connection string\n");
            return 0;
        }
        return !Odbc_KeyValue(state->connectString, "DSN", name, sizeof name) ||
               Tool_CheckDataSourceName(name);
    }
    if (state->database[0] == 0) {
        Sys_ErrorWrite("No data source given: /DB names the ODBC data source to log in to\n");
        Tool_Usage();
        return 0;
    }
    return Tool_CheckDataSourceName(state->database);
}

// The connection string of a /CONNECT login: the string given, with /USER
// and /PASS (or the password asked for) added as UID and PWD unless it
// names its own, into login; shown gets it with its passwords masked.
static void Tool_ConnectString(const ToolState* state, char* login, char* shown) {
    Str_CopyN(login, state->connectString, ODBC_CONNECT_SIZE);
    if (state->userGiven && !Odbc_HasKey(login, ODBC_KEY_USER)) {
        Odbc_AppendPair(login, ODBC_CONNECT_SIZE, "UID", state->user);
    }
    if (state->passwordGiven && !Odbc_HasKey(login, ODBC_KEY_PASSWORD)) {
        Odbc_AppendPair(login, ODBC_CONNECT_SIZE, "PWD", state->password);
    }
    Odbc_MaskPasswords(login, shown, ODBC_CONNECT_SIZE);
}

// Logs in once: through the connection string of /CONNECT, or to the data
// source of /DB with the account and password given; one not given is
// passed as none, so that the data source's own serves. Returns
// Odbc_Connect's result.
static int Tool_LogIn(ToolState* state) {
    if (state->connectString[0] == 0) {
        return Odbc_Connect(state->connection, state->database,
                            state->userGiven ? state->user : nullptr,
                            state->passwordGiven ? state->password : nullptr);
    }
    char login[ODBC_CONNECT_SIZE];
    char shown[ODBC_CONNECT_SIZE];
    Tool_ConnectString(state, login, shown);
    int connected = Odbc_DriverConnect(state->connection, login, shown);
    Sys_Wipe(login, sizeof login);
    return connected;
}

// After a login refused because no password was sent, and none was given:
// asks for one at the terminal, when standard input is one, and logs in
// once more with it. Returns 1 when that login succeeded.
static int Tool_LogInAsked(ToolState* state) {
    if (state->passwordGiven || !state->connection->passwordMissing || !Sys_InputIsTerminal()) {
        return 0;
    }
    char prompt[kOptionSize + 16];
    Str_Format(prompt, sizeof prompt, state->user[0] != 0 ? "Password for %s: " : "Password: ",
               state->user);
    if (!Sys_ReadSecret(prompt, state->password, 70)) return 0;
    state->passwordGiven = 1;
    return Tool_LogIn(state);
}

// The name the login line gives the connection: the data source, or the
// connection string with its passwords masked (into shown).
static const char* Tool_ConnectionName(const ToolState* state, char* shown) {
    if (state->connectString[0] == 0) return state->database;
    char login[ODBC_CONNECT_SIZE];
    Tool_ConnectString(state, login, shown);
    Sys_Wipe(login, sizeof login);
    return shown;
}

// The run stage: results log, login, one command or the prompt, logout.
static void Tool_Run(ToolState* state, const char* logPath, int append) {
    if (logPath[0] != 0) {
        File_Create(&state->resultsLog);
        state->resultsLog->quiet = 1;  // its failures are told once, by Tool_DropLog
        if (!File_Open(state->resultsLog, logPath, append == 1 ? kResultsLogMode | FILE_APPEND : kResultsLogMode)) {
            Tool_DropLog(state, "Unable to open the results log [%s]: %s\n");
        } else {
            // The reports of failures go to the log too, where they happen.
            Core_CopyReports(state->resultsLog->handle);
        }
    }
    char shown[ODBC_CONNECT_SIZE];
    Tool_Print(state, "Logging into '%s' using account '%s'...\n", Tool_ConnectionName(state, shown),
               state->user);
    if (Odbc_Create(&state->connection) == 1) {
        // Only a lost session is logged in again: an ordinary failure keeps
        // the session, with its transaction, settings and temporary tables.
        Odbc_SetReconnect(state->connection, 5, 0);
        int connected = Tool_LogIn(state) || Tool_LogInAsked(state);
        Sys_Wipe(state->password, sizeof state->password);  // the connection keeps its own copy
        if (connected == 1) {
            Odbc_CreateRequest(&state->request, state->connection, 0, 0);
            state->rowBuffer = static_cast<char*>(Mem_Alloc(kRowBufferSize, 1, TOOL_MODULE, __LINE__));
            if (state->command[0] != 0) {
                Tool_RunCommand(state, state->command);
            } else {
                Tool_Prompt(state);
            }
            state->rowBuffer = static_cast<char*>(
                Mem_Free(state->rowBuffer, kRowBufferSize, 1, TOOL_MODULE, __LINE__));
            Odbc_DestroyRequest(&state->request);
        }
        Odbc_Disconnect(state->connection);
        Odbc_Destroy(&state->connection);
    }
    if (state->resultsLog != nullptr) Core_CopyReports(0);
    if (state->resultsLog != nullptr && !File_Close(state->resultsLog)) {
        Tool_DropLog(state, kLogWriteFailed);
    }
    if (state->resultsLog != nullptr) File_Destroy(&state->resultsLog);
}

// Wipes the command line main rebuilt (when given) and the working copy:
// both may hold the password.
static void Tool_WipeCommandLines(char* givenLine, char* commandLine) {
    if (givenLine != nullptr) Sys_Wipe(givenLine, static_cast<size_t>(Str_Length(givenLine)));
    Sys_Wipe(commandLine, kCommandLineSize);
}

// The exit status of a run.
enum ToolExit : int {
    TOOL_EXIT_SUCCESS = 0,
    TOOL_EXIT_FAILURE = 1,
};

// The exit status of a run from its state, after the console output is
// written out (a loss of it is named on standard error):
//   TOOL_EXIT_SUCCESS  the last command ran and succeeded, or the help or the
//                      version was asked for;
//   TOOL_EXIT_FAILURE  the last command failed (cancelled, or not run: too
//                      long, a NUL byte, unfinished at the end of the input),
//                      or no command ran (the usage text, no data source, a
//                      refused command line, a data source name that is too
//                      long, a failed login, a prompt left without any
//                      command); and whatever the last command did, when the
//                      results log could not be opened or written or output
//                      to standard output was lost.
// An abort ends the process with 1, and a handled signal (a closed pipe
// among them) with 128 + its number, before the run gets here.
static ToolExit Tool_ExitStatus(const ToolState* state) {
    const int lostOutput = Sys_ConsoleFailure() != 0 || state->logFailed == 1;
    if (lostOutput) return TOOL_EXIT_FAILURE;
    return state->success == 1 || state->answered == 1 ? TOOL_EXIT_SUCCESS : TOOL_EXIT_FAILURE;
}

// The tool's entry: start-up, options, usage, help or run stage, end; its
// result is the exit status (Tool_ExitStatus). The command lines are wiped
// as soon as the options are read.
int WinMain(void*, void*, char* givenLine, int) {
    static ToolState state;
    char commandLine[kCommandLineSize];
    char logPath[kLogPathSize];
    int append = 0;
    int fieldCount = 0;

    Core_Init("debug.log", CORE_CONSOLE | CORE_NOMSGBOX);
    Mem_Init(2147483647);
    memset(&state, 0, sizeof state);
    logPath[0] = 0;
    if (Tool_CheckCommandLine(Sys_CommandLine(commandLine, sizeof commandLine))) {
        Core_CountFields(commandLine, &fieldCount);
        state.answered = Tool_AnswerRequest(commandLine, fieldCount);
        if (!state.answered && fieldCount < 2) {
            Tool_Usage();
        } else if (!state.answered) {
            int read = Tool_ReadOptions(&state, commandLine, fieldCount, logPath, &append);
            Tool_WipeCommandLines(givenLine, commandLine);
            if (read && Tool_ReadMaxValue(&state) && Tool_CheckDataSource(&state)) {
                Tool_Run(&state, logPath, append);
            }
        }
    }
    Tool_WipeCommandLines(givenLine, commandLine);
    Sys_Wipe(state.password, sizeof state.password);
    Sys_Wipe(state.connectString, sizeof state.connectString);
    Mem_Report();
    Core_Shutdown();
    return Tool_ExitStatus(&state);
}
