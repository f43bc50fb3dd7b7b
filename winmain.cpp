// winmain: the query tool's entry. Reads its options from the command line,
// logs in to one ODBC data source, runs one SQL command or the prompt, and
// ends with the run's exit status; the command report, which prints a framed
// report for every command to the console and the results log, is here too
// (see tool/tool.h for the rooms of the tool).
#include <cstdint>
#include <cstring>

#include "file.h"
#include "odbc.h"
#include "sys.h"
#include "tarn-core.h"
#include "tarn-str.h"
#include "tool/options.h"
#include "tool/prompt.h"
#include "tool/report.h"
#include "tool/tool.h"

static const char TOOL_MODULE[] = "winmain";

// The results log is written in text mode; /APPEND adds FILE_APPEND.
constexpr int32_t kResultsLogMode = FILE_WRITE | FILE_TEXT;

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

int Tool_WriteLength(ToolState* state, const char* text, int32_t length) {
    if (state->silent != 1) Core_WriteLength(text, static_cast<size_t>(length));
    if (state->resultsLog != nullptr) {
        int32_t written = 0;
        if (!File_Write(state->resultsLog, text, length, &written)) {
            Tool_DropLog(state, kLogWriteFailed);
        }
    }
    return 1;
}

int Tool_Write(ToolState* state, const char* text) {
    CORE_REQUIRE_POINTER(TOOL_MODULE, text);
    return Tool_WriteLength(state, text, Str_Length(text));
}

template <class... T>
int Tool_Print(ToolState* state, const char* format, const T&... args) {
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

int Tool_RunCommand(ToolState* state, const char* text) {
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
