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

static const char TOOL_MODULE[] = "winmain";

#ifndef QUERIST_URL
#define QUERIST_URL "https://querist.example.org/"
#endif

// Build constants of the banner.
static const char kProgramName[] = "QUERIST";
static const char kVersion[] = "1.02";
static const char kBuildKind[] = "Release";

// Sizes of the tool's fixed buffers.
enum : int {
    kCommandLineSize = 320,   // working copy of the command line
    kOptionSize = 80,         // one option field
    kLogPathSize = 320,       // value of /LOG
    kValueSize = 320,         // one column name, description or row value
    kLineSize = 10240,        // the prompt's line buffer
    kLineLimit = 10230,       // characters a prompt line holds
    kHistorySlots = 20,       // lines the prompt remembers
    kDataSourceLimit = 32,    // characters of a data source name the driver manager takes
    kHistoryPathSize = 4096,  // path of the history file
    kHistoryImageSize = kHistorySlots * kLineSize,  // the history file's text at most
    kHistoryBlock = 4096,     // bytes of the history file read at once
    kPromptColumns = 79,      // columns a redraw blanks when the line fits them
    kTabStop = 8,             // the terminal's tab stops
    // Bytes of gathered rows written out at once: the locks of the output
    // path are paid once for many rows, and the copy into the console
    // buffer stays below the size from which the C library copies with a
    // string instruction, a step per byte.
    kGatherBytes = 2048,
};

// The environment variable a password may come from when /PASS gives none.
static const char kPasswordVariable[] = "QUERIST_PASSWORD";

// The bytes the prompt gives a meaning of its own: Ctrl-D and Tab.
constexpr int kKeyEndOfFile = 4;
constexpr int kKeyTab = 9;

// The results log is written in text mode; /APPEND adds FILE_APPEND.
constexpr int32_t kResultsLogMode = FILE_WRITE | FILE_TEXT;

// How reading a prompt line ended.
enum : int { kInputEnded = 0, kLineRead = 1 };

// The prompt's history: the last lines entered, oldest dropped first.
struct ToolHistory {
    char lines[kHistorySlots][kLineSize];  // the entries; one never filled is empty
    int newest;                            // slot of the newest entry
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
    char rowBuffer[16384];     // the row Tool_ListRows puts together
    int32_t silent;            // 1: the tool's own output stays off the console
    int32_t success;           // 1 when the last command executed succeeded
    int32_t logFailed;         // 1 when the results log could not be opened or written
    OdbcConnection* connection;  // the login of the run stage
    OdbcRequest* request;      // the one request every command runs on
    File* resultsLog;          // the results log of /LOG, or none
};

// The output sink of everything the tool prints: the console unless /SILENT,
// and the results log when there is one. REQUIRES: text is terminated after
// its length characters. Returns 1.
static int Tool_WriteLength(ToolState* state, const char* text, int32_t length) {
    if (state->silent != 1) Core_Write(text);
    if (state->resultsLog != nullptr) {
        int32_t written = 0;
        if (!File_Write(state->resultsLog, text, length, &written)) state->logFailed = 1;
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
    Str_Format(state->printBuffer, sizeof state->printBuffer, format, args...);
    return Tool_Write(state, state->printBuffer);
}

// 1 when the column's value is read from the driver as it is asked for (the
// long types) rather than from the row a fetch brought.
static int Tool_ReadsLive(ToolState* state, int index) {
    int type = 0;
    Odbc_ColumnType(state->request, index, &type);
    return Odbc_IsLongType(type);
}

// Prints the tool's own listing of the result columns.
static void Tool_ListColumns(ToolState* state, int count) {
    char name[kValueSize];
    char description[kValueSize];
    Tool_Print(state, ODBC_LISTING_HEADER);
    for (int i = 0; i < count; i++) {
        int width = 0, type = 0, xlt = 0;
        name[0] = 0;
        description[0] = 0;
        Odbc_ColumnName(state->request, i, name, sizeof name);
        Odbc_ColumnWidth(state->request, i, &width);
        Odbc_ColumnXlt(state->request, i, &xlt);
        Odbc_ColumnTypeName(state->request, i, description, sizeof description);
        Odbc_ColumnType(state->request, i, &type);
        Tool_Print(state, ODBC_LISTING_LINE, name, i + 1, count, width, type,
                   xlt, description);
    }
}

// The end of the run of columns from first that Tool_ListRows places in one
// piece: at most room columns, and a long column (read live, see
// Tool_ListRows) alone.
static int Tool_RunEnd(ToolState* state, int first, int count, int room, int hasLong) {
    if (!hasLong) return count - first < room ? count : first + room;
    int last = first + 1;
    if (Tool_ReadsLive(state, first)) return last;
    while (last < count && last - first < room && !Tool_ReadsLive(state, last)) last++;
    return last;
}

// Prints every row with its values in quotes. Returns 1 when the rows ran to
// the end of the result, 0 when a fetch failed and cut the result off.
//
// Rows are rendered straight into rowBuffer, in runs of columns that always
// fit; after a row, the rows that follow it in its block are placed straight
// from the block as far as they can be (see Odbc_PlaceRows). The rows
// gather there and are written in pieces of about kGatherBytes, and always
// before the next fetch would call the driver or report something, so every
// report comes after the rows before it and no row waits on the driver
// unwritten.
// A long value is read from the driver only while its row is listed, and a
// failed read is reported at once, so what comes before it is written first.
// Interrupts are held from a row's first value until the rows gathered are
// written: an interrupt ends the run after whole rows.
static int Tool_ListRows(ToolState* state, int count) {
    const int cell = kValueSize + 3;
    const int capacity = static_cast<int>(sizeof state->rowBuffer) - 2;
    char* row = state->rowBuffer;
    if (count <= 0) return 1;
    int hasLong = 0;
    for (int j = 0; j < count; j++) hasLong |= Tool_ReadsLive(state, j);
    const int rowMost = count * cell + 1;  // a row at its largest, with its newline
    // Where the rows the block holds stop joining the ones gathered.
    const int gatherEnd = capacity < kGatherBytes + rowMost ? capacity : kGatherBytes + rowMost;
    int used = 0;
    while (Odbc_Fetch(state->request) == 1) {
        Sys_HoldInterrupts();
        for (int j = 0; j < count;) {
            int room = (capacity - used) / cell;
            if (used > 0 && (room == 0 || (hasLong && Tool_ReadsLive(state, j)))) {
                row[used] = 0;
                Tool_WriteLength(state, row, used);
                used = 0;
                room = capacity / cell;
            }
            int last = Tool_RunEnd(state, j, count, room, hasLong);
            int placed = 0;
            Odbc_PlaceQuoted(state->request, j, last, row + used, kValueSize, &placed);
            used += placed;
            j = last;
        }
        row[used++] = '\n';
        if (gatherEnd - used >= rowMost) {
            int placed = 0;
            Odbc_PlaceRows(state->request, row + used, gatherEnd - used, kValueSize, &placed);
            used += placed;
        }
        if (!Odbc_RowReady(state->request) || used >= kGatherBytes ||
            (capacity - used) / cell < count) {
            row[used] = 0;
            Tool_WriteLength(state, row, used);
            used = 0;
            Sys_ReleaseInterrupts();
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

// Prints the tool's own commands and the word that ends the prompt.
static void Tool_Help(ToolState* state) {
    Tool_Print(state, "Commands of the tool (every other line runs as one SQL command):\n");
    Tool_Print(state, "  \\tables [pattern]    the tables whose names match the pattern "
                      "(%% any text, _ any character)\n");
    Tool_Print(state, "  \\columns TABLE       the columns of the table (a pattern too)\n");
    Tool_Print(state, "  \\?                   this list\n");
    Tool_Print(state, "  quit                 ends the prompt and the run (any case)\n");
}

// Runs the command on the request: a catalog command through the catalog
// functions, any other text as SQL. 1 when it ran and its result is ready
// to be listed; 0 when it failed (reported), or \columns came without a table.
static int Tool_Execute(ToolState* state, ToolCommand command, const char* text,
                        const char* argument) {
    if (command == CMD_SQL) return Odbc_Execute(state->request, text);
    if (command == CMD_COLUMNS && argument[0] == 0) {
        Core_Print("\\columns needs a table: \\columns TABLE\n");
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

// Runs one command on the request and prints its report; sets success.
// Returns 1.
static int Tool_RunCommand(ToolState* state, const char* text) {
    CORE_REQUIRE_POINTER(TOOL_MODULE, text);
    Tool_Print(state, "\n:CMD BEGIN:\n");
    Tool_Write(state, text);
    Tool_Print(state, "\n:CMD END:\n");
    double start = Core_Seconds();
    char* argument = static_cast<char*>(Mem_Alloc(kLineSize, 1, TOOL_MODULE, __LINE__));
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
    Mem_Free(argument, kLineSize, 1, TOOL_MODULE, __LINE__);
    Tool_Print(state, "\n:CMD PROCESSED IN %.2f SECS:\n", Core_Seconds() - start);
    Core_Flush();
    return 1;
}

// The entry step lines back from the newest (1 = the newest).
// REQUIRES: 1 <= step <= kHistorySlots.
static const char* Tool_HistoryEntry(const ToolHistory* history, int step) {
    return history->lines[(history->newest - (step - 1) + kHistorySlots) % kHistorySlots];
}

// 1 when the line holds nothing but blanks and tabs.
static int Tool_IsBlank(const char* line) {
    while (*line == ' ' || *line == '\t') line++;
    return *line == 0;
}

// Keeps a finished line as the newest history entry, unless it is blank or
// repeats the newest entry; the oldest entry drops out.
static void Tool_Remember(ToolHistory* history, const char* line) {
    if (Tool_IsBlank(line) || Str_Equal(Tool_HistoryEntry(history, 1), line)) return;
    history->newest = (history->newest + 1) % kHistorySlots;
    Str_CopyN(history->lines[history->newest], line, kLineSize);
}

// 1 for a byte a typed line holds: a tab or any byte from 32 up.
static int Tool_IsLineByte(int v) { return v == kKeyTab || v >= 32; }

// Moves the cursor at (row, column) past one byte written to a terminal of
// columns columns: a UTF-8 character takes one column (its continuation
// bytes none), a tab moves to the next tab stop short of the last column,
// and after the last column the cursor waits there (column == columns)
// until the next character wraps it.
static void Tool_Advance(unsigned char c, int columns, int* row, int* column) {
    if ((c & 0xC0) == 0x80) return;
    if (*column >= columns) {
        ++*row;
        *column = 0;
    }
    if (c == kKeyTab) {
        int stop = (*column / kTabStop + 1) * kTabStop;
        *column = stop < columns - 1 ? stop : columns - 1;
    } else {
        ++*column;
    }
}

// Where the cursor stands after the prompt and the first length bytes of
// text: the row below the prompt's (0 = its own) and the column.
static void Tool_CursorAfter(const char* text, int length, int columns, int* row, int* column) {
    static const char kPrompt[] = "CMD> ";
    *row = 0;
    *column = 0;
    for (const char* c = kPrompt; *c != 0; c++) Tool_Advance(static_cast<unsigned char>(*c), columns, row, column);
    for (int i = 0; i < length; i++) Tool_Advance(static_cast<unsigned char>(text[i]), columns, row, column);
}

// Shows the prompt and line again in place of what the cursor at (row,
// column) ended. A line that stayed within the first 79 columns is blanked
// with blanks; one that reached further is cleared from its first row down.
static void Tool_Redraw(int row, int column, const char* line) {
    char move[32];
    if (row == 0 && column <= kPromptColumns && Sys_TerminalColumns() > kPromptColumns) {
        Sys_PromptWrite("\r                                                                               ");
        Sys_PromptWrite("\rCMD> ");
    } else {
        Str_Format(move, sizeof move, row > 0 ? "\r\x1b[%dA\x1b[J" : "\r\x1b[J", row);
        Sys_PromptWrite(move);
        Sys_PromptWrite("CMD> ");
    }
    Sys_PromptWrite(line);
}

// The line being typed at the terminal.
struct ToolTyping {
    char* line;     // its text, terminated
    int length;     // its bytes
    int refused;    // bytes refused at the limit since the line was last replaced
    int step;       // history step: how many times Up leads back from the fresh line
};

// Replaces the whole line with text (cut to the limit) and shows it.
static void Tool_ReplaceLine(ToolTyping* typing, const char* text) {
    int row = 0, column = 0;
    Tool_CursorAfter(typing->line, typing->length, Sys_TerminalColumns(), &row, &column);
    Str_CopyN(typing->line, text, kLineLimit + 1);
    typing->length = Str_Length(typing->line);
    typing->refused = 0;
    Tool_Redraw(row, column, typing->line);
}

// Up and Down: walks the history; Down past the newest entry empties the line.
static void Tool_Recall(ToolTyping* typing, const ToolHistory* history, int code) {
    if (code == SYS_KEY_UP) {
        typing->step = typing->step < kHistorySlots ? typing->step + 1 : kHistorySlots;
    } else {
        typing->step = typing->step > 1 ? typing->step - 1 : 0;
    }
    Tool_ReplaceLine(typing, typing->step > 0 ? Tool_HistoryEntry(history, typing->step) : "");
}

// Backspace: removes the last character, all bytes of a UTF-8 character
// together, and rubs it out on the screen; nothing on an empty line.
static void Tool_RubOut(ToolTyping* typing) {
    if (typing->length == 0) return;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(typing->line);
    int start = typing->length - 1;
    while (start > 0 && typing->length - start < 4 && (bytes[start] & 0xC0) == 0x80) start--;
    if (bytes[start] < 0xC0) start = typing->length - 1;
    int row = 0, column = 0, columns = Sys_TerminalColumns();
    Tool_CursorAfter(typing->line, typing->length, columns, &row, &column);
    int tab = bytes[start] == kKeyTab;
    typing->line[start] = 0;
    typing->length = start;
    if (!tab && column >= 1 && column < columns) {
        Sys_PromptWrite("\b \b");
    } else {
        Tool_Redraw(row, column, typing->line);
    }
}

// Takes one byte into the line and shows it, or refuses it with a bell when
// the line is full.
static void Tool_TakeByte(ToolTyping* typing, int v) {
    if (typing->length >= kLineLimit) {
        if (typing->refused < kLineLimit) typing->refused++;
        Sys_PromptWrite("\a");
        return;
    }
    char echo[2] = {static_cast<char>(v), 0};
    typing->line[typing->length++] = echo[0];
    typing->line[typing->length] = 0;
    Sys_PromptWrite(echo);
}

// Reads one line at the terminal, key by key, into line; length gets its
// length with the characters refused at the limit counted in. kLineRead when
// Enter ended the line, kInputEnded at the end of input or on Ctrl-D on an
// empty line.
static int Tool_ReadTyped(char* line, const ToolHistory* history, int* length) {
    ToolTyping typing = {line, 0, 0, 0};
    line[0] = 0;
    Sys_PromptWrite("CMD> ");
    for (;;) {
        int v = Sys_ReadKey();
        if (v == SYS_KEY_PREFIX) {
            v = Sys_ReadKey();
            if (v == SYS_KEY_UP || v == SYS_KEY_DOWN) Tool_Recall(&typing, history, v);
            if (v != SYS_KEY_END) continue;
        }
        if (v == SYS_KEY_END || (v == kKeyEndOfFile && typing.length == 0)) {
            Sys_PromptWrite("\r\n");
            return kInputEnded;
        }
        if (v == SYS_KEY_ENTER) {
            Sys_PromptWrite("\r\n");
            *length = typing.length + typing.refused;
            return kLineRead;
        }
        if (v == SYS_KEY_INTERRUPT) {
            typing.step = 0;
            Tool_ReplaceLine(&typing, "");
        } else if (v == SYS_KEY_RESUMED) {
            Tool_Redraw(0, 0, line);
        } else if (v == SYS_KEY_BACKSPACE) {
            Tool_RubOut(&typing);
        } else if (Tool_IsLineByte(v)) {
            Tool_TakeByte(&typing, v);
        }
    }
}

// The prompt's history file, kept while an interactive prompt runs.
struct ToolHistoryFile {
    char path[kHistoryPathSize];  // the file; empty when there is none
    char* image;                  // the file's text as it is to be written, from Mem_Alloc
    int length;                   // bytes of image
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
// to Tool_Remember. Returns 0 for a byte the prompt could not have taken (a
// control byte other than the tab, or one past the line's limit): the file
// is damaged there.
static int Tool_HistoryByte(ToolHistory* history, char* line, int* length, char byte) {
    if (byte == '\n') {
        line[*length] = 0;
        Tool_Remember(history, line);
        *length = 0;
        return 1;
    }
    if (!Tool_IsLineByte(static_cast<unsigned char>(byte)) || *length >= kLineLimit) return 0;
    line[(*length)++] = byte;
    return 1;
}

// Reads the history file into the history, line by line and by the rules
// of Tool_Remember, so the newest twenty entries of the file remain. A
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

// Puts the history's entries into image, oldest first, each on a line of
// its own. Returns the length; image holds kHistoryImageSize bytes, which
// twenty full slots fill at most.
static int Tool_HistoryImage(const ToolHistory* history, char* image) {
    int length = 0;
    for (int step = kHistorySlots; step >= 1; step--) {
        const char* entry = Tool_HistoryEntry(history, step);
        if (entry[0] == 0) continue;
        int n = Str_Length(entry);
        memcpy(image + length, entry, static_cast<size_t>(n));
        length += n;
        image[length++] = '\n';
    }
    return length;
}

// Brings the history file's text up to date with the history and hands it
// to the signal handlers, so that a handled signal saves it too.
static void Tool_KeepHistory(ToolHistoryFile* file, const ToolHistory* history) {
    if (file->path[0] == 0) return;
    Sys_SaveOnSignal(nullptr, nullptr, 0);
    file->length = Tool_HistoryImage(history, file->image);
    Sys_SaveOnSignal(file->path, file->image, static_cast<size_t>(file->length));
}

// Starts the history file of an interactive prompt: finds its path and
// reads it into the history. Piped input has no history file.
static void Tool_OpenHistory(ToolHistoryFile* file, ToolHistory* history) {
    file->image = nullptr;
    file->length = 0;
    if (!Sys_InputIsTerminal() || !Tool_HistoryPath(file->path)) {
        file->path[0] = 0;
        return;
    }
    Tool_LoadHistory(history, file->path);
    file->image = static_cast<char*>(Mem_Alloc(kHistoryImageSize, 1, TOOL_MODULE, __LINE__));
    Tool_KeepHistory(file, history);
}

// Writes the history to the history file, readable by its owner alone.
// Returns 1, or 0 when it cannot be written (reported).
static int Tool_SaveHistory(const ToolHistory* history, ToolHistoryFile* file) {
    Tool_KeepHistory(file, history);
    if (Sys_SavePrivateFile(file->path, file->image, static_cast<size_t>(file->length))) return 1;
    Core_Print("Unable to save the history to [%s] (%d : %.8X)\n", file->path, Sys_LastError(),
               Sys_LastError());
    return 0;
}

// Ends the history file at the end of the prompt: saves it and releases its text.
static void Tool_CloseHistory(ToolHistoryFile* file, const ToolHistory* history) {
    if (file->path[0] == 0) return;
    Tool_SaveHistory(history, file);
    Sys_SaveOnSignal(nullptr, nullptr, 0);
    file->image = static_cast<char*>(Mem_Free(file->image, kHistoryImageSize, 1, TOOL_MODULE, __LINE__));
}

// Reads one line of piped input into line (Sys_ReadLine); length gets its
// whole length. kLineRead, or kInputEnded at the end of input.
static int Tool_ReadPiped(char* line, int* length) {
    return Sys_ReadLine(line, kLineLimit + 1, length) ? kLineRead : kInputEnded;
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

// The prompt's canceller, on a thread of its own: cancels the running
// command at each Ctrl-C until the prompt's signals are released.
static void* Tool_Canceller(void* argument) {
    ToolState* state = static_cast<ToolState*>(argument);
    while (Sys_WaitInterrupt()) Odbc_Cancel(state->request);
    return nullptr;
}

// Runs one command per line read until "QUIT" or the end of input: typed at
// the terminal, with the prompt and its history, or piped, as lines of bytes.
// Blank lines run nothing. Returns 1.
static int Tool_Prompt(ToolState* state) {
    ToolHistory* history = static_cast<ToolHistory*>(
        Mem_Alloc(static_cast<int32_t>(sizeof(ToolHistory)), 1, TOOL_MODULE, __LINE__));
    char* line = static_cast<char*>(Mem_Alloc(kLineSize, 1, TOOL_MODULE, __LINE__));
    int terminal = Sys_InputIsTerminal();
    ToolHistoryFile file;
    Tool_OpenHistory(&file, history);
    uint64_t canceller = 0;
    int cancels = 0;
    if (terminal) {
        Sys_CatchPromptSignals();
        cancels = Sys_ThreadStart(Tool_Canceller, state, &canceller);
    }
    for (;;) {
        int length = 0;
        int read = terminal ? Tool_ReadTyped(line, history, &length) : Tool_ReadPiped(line, &length);
        if (read == kInputEnded) break;
        if (!Tool_CheckLine(state, line, length)) continue;
        if (Str_EqualNoCase(line, "QUIT")) break;
        if (Tool_IsBlank(line)) continue;
        if (terminal) {
            Tool_Remember(history, line);
            Tool_KeepHistory(&file, history);
        }
        Sys_PromptBusy(1);
        Tool_RunCommand(state, line);
        Sys_PromptBusy(0);
    }
    if (terminal) Sys_ReleasePromptSignals();
    if (cancels) Sys_ThreadJoin(canceller);
    Tool_CloseHistory(&file, history);
    line = static_cast<char*>(Mem_Free(line, kLineSize, 1, TOOL_MODULE, __LINE__));
    history = static_cast<ToolHistory*>(
        Mem_Free(history, static_cast<int32_t>(sizeof(ToolHistory)), 1, TOOL_MODULE, __LINE__));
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
    OPT_SILENT, OPT_APPEND, OPT_COMMAND, OPT_USER, OPT_PASS, OPT_DB, OPT_LOG, OPT_CONNECT, OPT_NONE
};
static const char* const kOptionNames[] = {"Silent", "Append", "Command", "User",
                                           "Pass",   "DB",     "Log",     "Connect"};

// The long forms, compared whole and without case.
struct ToolLongForm {
    const char* name;   // the field as typed
    ToolOption option;  // the option it stands for
};
static const ToolLongForm kLongForms[] = {{"--connect", OPT_CONNECT}};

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

// Where the value of an option goes, and its size limit.
struct OptionTarget {
    char* buffer;  // the field the value is copied into
    int size;      // its size limit, terminator included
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

// Reads the options from field 1 on into state, logPath and append; the
// password comes from the environment when /PASS is not among them.
static void Tool_ReadOptions(ToolState* state, const char* commandLine, int fieldCount,
                             char* logPath, int* append) {
    char field[kOptionSize];
    const OptionTarget targets[] = {
        {nullptr, 0},          {nullptr, 0},          {state->command, 4090},
        {state->user, 70},     {state->password, 70}, {state->database, 70},
        {logPath, 310},        {state->connectString, kCommandLineSize}};
    int i = 1;
    while (i < fieldCount) {
        memset(field, 0, sizeof field);
        if (!Core_GetField(commandLine, i, field, sizeof field)) {
            Core_Print("Couldn't get field (%d)\n", i);
            break;
        }
        ToolOption option = Tool_FindOption(field);
        if (option == OPT_NONE) {
            Core_Print("Unknown command [%s]\n", field);
        } else if (option == OPT_SILENT) {
            state->silent = 1;
        } else if (option == OPT_APPEND) {
            *append = 1;
        } else {
            Core_GetField(commandLine, i + 1, targets[option].buffer, targets[option].size);
            if (option == OPT_PASS || option == OPT_CONNECT) Sys_WipeArg(i + 1);
            if (option == OPT_PASS) state->passwordGiven = 1;
            if (option == OPT_USER) state->userGiven = 1;
            i++;
        }
        i++;
    }
    Tool_PasswordFromEnvironment(state);
}

// Refuses a data source name longer than the driver manager takes.
// Returns 1 when it may be used.
static int Tool_CheckDataSourceName(const char* name) {
    if (Str_Length(name) <= kDataSourceLimit) return 1;
    Core_Print("The data source name [%s] is too long: a data source name has at most %d "
               "characters\n", name, kDataSourceLimit);
    return 0;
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
        return !Odbc_DsnValue(state->connectString, name, sizeof name) ||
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
        if (!File_Open(state->resultsLog, logPath, append == 1 ? kResultsLogMode | FILE_APPEND : kResultsLogMode)) state->logFailed = 1;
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
            if (state->command[0] != 0) {
                Tool_RunCommand(state, state->command);
            } else {
                Tool_Prompt(state);
            }
            Odbc_DestroyRequest(&state->request);
        }
        Odbc_Disconnect(state->connection);
        Odbc_Destroy(&state->connection);
    }
    if (state->resultsLog != nullptr) {
        if (!File_Close(state->resultsLog)) state->logFailed = 1;
        File_Destroy(&state->resultsLog);
    }
}

// Wipes the command line main rebuilt (when given) and the working copy:
// both may hold the password.
static void Tool_WipeCommandLines(char* givenLine, char* commandLine) {
    if (givenLine != nullptr) Sys_Wipe(givenLine, static_cast<size_t>(Str_Length(givenLine)));
    Sys_Wipe(commandLine, kCommandLineSize);
}

// The tool's entry: start-up, options, usage, help or run stage, end.
// Returns the exit code: 0 when the last command executed succeeded or the
// help or version was asked for, 1 otherwise, and 1 also when the results
// log or the console lost output. The command lines are wiped as soon as
// the options are read.
int WinMain(void*, void*, char* givenLine, int) {
    static ToolState state;
    char commandLine[kCommandLineSize];
    char logPath[kLogPathSize];
    int append = 0;
    int fieldCount = 0;
    int answered = 0;

    Core_Init("debug.log", CORE_CONSOLE | CORE_NOMSGBOX);
    Mem_Init(2147483647);
    memset(&state, 0, sizeof state);
    logPath[0] = 0;
    if (Tool_CheckCommandLine(Sys_CommandLine(commandLine, sizeof commandLine))) {
        Core_CountFields(commandLine, &fieldCount);
        answered = Tool_AnswerRequest(commandLine, fieldCount);
        if (!answered && fieldCount < 2) {
            Tool_Usage();
        } else if (!answered) {
            Tool_ReadOptions(&state, commandLine, fieldCount, logPath, &append);
            Tool_WipeCommandLines(givenLine, commandLine);
            if (Tool_CheckDataSource(&state)) Tool_Run(&state, logPath, append);
        }
    }
    Tool_WipeCommandLines(givenLine, commandLine);
    Sys_Wipe(state.password, sizeof state.password);
    Sys_Wipe(state.connectString, sizeof state.connectString);
    Mem_Report();
    Core_Shutdown();
    int lostOutput = Sys_ConsoleFailure() != 0 || state.logFailed == 1;
    return (state.success == 1 || answered) && !lostOutput ? 0 : 1;
}
