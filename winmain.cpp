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
    kLineLimit = 10230,       // typed characters a prompt line holds
    kHistorySlots = 20,       // lines the prompt remembers
    kDataSourceLimit = 32,    // characters of a data source name the driver manager takes
    kHistoryPathSize = 4096,  // path of the history file
    kHistoryImageSize = kHistorySlots * kLineSize,  // the history file's text at most
    kHistoryBlock = 4096,     // bytes of the history file read at once
};

// The environment variable a password may come from when /PASS gives none.
static const char kPasswordVariable[] = "QUERIST_PASSWORD";

// Key codes of the prompt.
enum : int { kKeyEnd = -1, kKeyPrefix = 0, kKeyBackspace = 8, kKeyLineFeed = 10,
             kKeyEnter = 13, kKeyUp = 72, kKeyDown = 80 };

// The tool's one state record, kept by WinMain for the whole run.
struct ToolState {
    char user[80];             // account name from /USER
    char password[80];         // password from /PASS; never printed
    char database[80];         // data source name from /DB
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
// and the results log when there is one. Returns 1.
static int Tool_Write(ToolState* state, const char* text) {
    CORE_REQUIRE_POINTER(TOOL_MODULE, text);
    if (state->silent != 1) Core_Write(text);
    if (state->resultsLog != nullptr) {
        int32_t written = 0;
        if (!File_Write(state->resultsLog, text, Str_Length(text), &written)) state->logFailed = 1;
    }
    return 1;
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
    return type == -1 || type == -4;  // SQL_LONGVARCHAR, SQL_LONGVARBINARY
}

// Prints the tool's own listing of the result columns.
static void Tool_ListColumns(ToolState* state, int count) {
    char name[kValueSize];
    char description[kValueSize];
    Tool_Print(state, "                     Name      Index      Width Type  XLT Description\n");
    for (int i = 0; i < count; i++) {
        int width = 0, type = 0, xlt = 0;
        name[0] = 0;
        description[0] = 0;
        Odbc_ColumnName(state->request, i, name, sizeof name);
        Odbc_ColumnWidth(state->request, i, &width);
        Odbc_ColumnXlt(state->request, i, &xlt);
        Odbc_ColumnTypeName(state->request, i, description, sizeof description);
        Odbc_ColumnType(state->request, i, &type);
        Tool_Print(state, "%25s [%2d of %2d] %10d %4d %4d %s\n", name, i + 1, count, width, type,
                   xlt, description);
    }
}

// Prints every row with its values in quotes. Returns 1 when the rows ran to
// the end of the result, 0 when a fetch failed and cut the result off.
//
// A row is put together in rowBuffer and written in one piece. A long value
// is read from the driver only now, and a failed read is reported at once,
// so the part of the row before it is written first to keep the order.
static int Tool_ListRows(ToolState* state, int count) {
    const int limit = static_cast<int>(sizeof state->rowBuffer) - (kValueSize + 3) - 2;
    char* row = state->rowBuffer;
    if (count <= 0) return 1;
    int hasLong = 0;
    for (int j = 0; j < count; j++) hasLong |= Tool_ReadsLive(state, j);
    while (Odbc_Fetch(state->request) == 1) {
        int used = 0;
        Sys_HoldInterrupts();  // an interrupt ends the run after this row, not inside it
        for (int j = 0; j < count; j++) {
            if (used > limit || (hasLong && used > 0 && Tool_ReadsLive(state, j))) {
                row[used] = 0;
                Tool_Write(state, row);
                used = 0;
            }
            char* value = row + used + 1;
            row[used] = '\'';
            value[0] = 0;
            Odbc_GetText(state->request, j, value, kValueSize);
            used += 1 + Str_Length(value);
            row[used++] = '\'';
            row[used++] = ' ';
        }
        row[used++] = '\n';
        row[used] = 0;
        Tool_Write(state, row);
        Sys_ReleaseInterrupts();
    }
    return state->connection->lastResult == 100 ? 1 : 0;  // SQL_NO_DATA: the end
}

// Runs one SQL text on the request and prints its report; sets success. Returns 1.
static int Tool_RunCommand(ToolState* state, const char* text) {
    CORE_REQUIRE_POINTER(TOOL_MODULE, text);
    Tool_Print(state, "\n:CMD BEGIN:\n");
    Tool_Write(state, text);
    Tool_Print(state, "\n:CMD END:\n");
    double start = Core_Seconds();
    // A session that its reconnection could not restore is logged in again
    // first, so that a server that is back serves this command.
    Odbc_Restore(state->connection);
    if (Odbc_Execute(state->request, text) == 1) {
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
        if (state->connection->lastResult < 0) state->success = 0;
    } else {
        state->success = 0;
    }
    Tool_Print(state, "\n:CMD PROCESSED IN %.2f SECS:\n", Core_Seconds() - start);
    Core_Flush();
    return 1;
}

// Shows the prompt's line again after its text changed.
static void Tool_Redraw(const char* line) {
    Sys_PromptWrite("\r                                                                               ");
    Sys_PromptWrite("\rCMD> ");
    Sys_PromptWrite(line);
}

// Keeps a finished line as the newest history entry (slot 19), unless it is
// empty or repeats the newest entry; the oldest entry drops out.
static void Tool_Remember(char* history, const char* line) {
    char* newest = history + (kHistorySlots - 1) * kLineSize;
    if (line[0] == 0 || Str_Equal(newest, line)) return;
    memmove(history, history + kLineSize, (kHistorySlots - 1) * kLineSize);
    Str_CopyN(newest, line, kLineSize);
}

// Reads one line key by key into line. Returns 1 when the line ended, 0 when
// input ended before any character was typed.
static int Tool_ReadLine(char* line, const char* history) {
    int length = 0, step = 0;
    line[0] = 0;
    for (;;) {
        int v = Sys_ReadKey();
        if (v == kKeyEnd) return length > 0 ? 1 : 0;
        if (v == kKeyPrefix) {
            int code = Sys_ReadKey();
            if (code == kKeyEnd) return length > 0 ? 1 : 0;
            if (code != kKeyUp && code != kKeyDown) continue;
            step = code == kKeyUp ? (step < kHistorySlots ? step + 1 : kHistorySlots) : step - 1;
            if (step <= 0) {
                step = 0;
                Str_Copy(line, "");
            } else {
                Str_CopyN(line, history + (kHistorySlots - step) * kLineSize, kLineSize);
            }
            length = Str_Length(line);
            Tool_Redraw(line);
            continue;
        }
        if (length >= kLineLimit) return 1;
        if (v == kKeyEnter || v == kKeyLineFeed) return 1;
        if (v == kKeyBackspace) {
            if (length > 0) {
                Sys_PromptWrite(" \b");
                line[--length] = 0;
            }
            continue;
        }
        if (v >= 32) {
            line[length++] = static_cast<char>(v);
            line[length] = 0;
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
// control byte, or one past the line's limit): the file is damaged there.
static int Tool_HistoryByte(char* history, char* line, int* length, char byte) {
    if (byte == '\n') {
        line[*length] = 0;
        Tool_Remember(history, line);
        *length = 0;
        return 1;
    }
    if (static_cast<unsigned char>(byte) < 32 || *length >= kLineLimit) return 0;
    line[(*length)++] = byte;
    return 1;
}

// Reads the history file into the history, line by line and by the rules
// of Tool_Remember, so the newest twenty entries of the file remain. A
// damaged file is read up to the damage; a last line without its line feed
// is left out. Returns 1 when the file was read, 0 when it could not be
// opened (no error: it may not exist yet).
static int Tool_LoadHistory(char* history, const char* path) {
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
static int Tool_HistoryImage(const char* history, char* image) {
    int length = 0;
    for (int slot = 0; slot < kHistorySlots; slot++) {
        const char* entry = history + slot * kLineSize;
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
static void Tool_KeepHistory(ToolHistoryFile* file, const char* history) {
    if (file->path[0] == 0) return;
    Sys_SaveOnSignal(nullptr, nullptr, 0);
    file->length = Tool_HistoryImage(history, file->image);
    Sys_SaveOnSignal(file->path, file->image, static_cast<size_t>(file->length));
}

// Starts the history file of an interactive prompt: finds its path and
// reads it into the history. Piped input has no history file.
static void Tool_OpenHistory(ToolHistoryFile* file, char* history) {
    file->image = nullptr;
    file->length = 0;
    if (!Sys_KeysFromTerminal() || !Tool_HistoryPath(file->path)) {
        file->path[0] = 0;
        return;
    }
    Tool_LoadHistory(history, file->path);
    file->image = static_cast<char*>(Mem_Alloc(kHistoryImageSize, 1, TOOL_MODULE, __LINE__));
    Tool_KeepHistory(file, history);
}

// Writes the history to the history file, readable by its owner alone.
// Returns 1, or 0 when it cannot be written (reported).
static int Tool_SaveHistory(const char* history, ToolHistoryFile* file) {
    Tool_KeepHistory(file, history);
    if (Sys_SavePrivateFile(file->path, file->image, static_cast<size_t>(file->length))) return 1;
    Core_Print("Unable to save the history to [%s] (%d : %.8X)\n", file->path, Sys_LastError(),
               Sys_LastError());
    return 0;
}

// Ends the history file at the end of the prompt: saves it and releases its text.
static void Tool_CloseHistory(ToolHistoryFile* file, const char* history) {
    if (file->path[0] == 0) return;
    Tool_SaveHistory(history, file);
    Sys_SaveOnSignal(nullptr, nullptr, 0);
    file->image = static_cast<char*>(Mem_Free(file->image, kHistoryImageSize, 1, TOOL_MODULE, __LINE__));
}

// Runs one command per entered line until "QUIT" (or the end of input).
// Returns 1.
static int Tool_Prompt(ToolState* state) {
    char* history = static_cast<char*>(
        Mem_Alloc(kHistorySlots * kLineSize, 1, TOOL_MODULE, __LINE__));
    char* line = static_cast<char*>(Mem_Alloc(kLineSize, 1, TOOL_MODULE, __LINE__));
    ToolHistoryFile file;
    Tool_OpenHistory(&file, history);
    for (;;) {
        Core_Flush();
        Sys_PromptWrite("CMD> ");
        int ended = Tool_ReadLine(line, history);
        if (!ended || Str_EqualNoCase(line, "QUIT")) break;
        Tool_Remember(history, line);
        Tool_KeepHistory(&file, history);
        Tool_RunCommand(state, line);
    }
    Tool_CloseHistory(&file, history);
    line = static_cast<char*>(Mem_Free(line, kLineSize, 1, TOOL_MODULE, __LINE__));
    history = static_cast<char*>(Mem_Free(history, kHistorySlots * kLineSize, 1, TOOL_MODULE, __LINE__));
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
enum ToolOption { OPT_SILENT, OPT_APPEND, OPT_COMMAND, OPT_USER, OPT_PASS, OPT_DB, OPT_LOG, OPT_NONE };
static const char* const kOptionNames[] = {"Silent", "Append", "Command", "User", "Pass", "DB", "Log"};

// The option a field names, compared without its marker and without case.
static ToolOption Tool_FindOption(const char* field) {
    if (field[0] == 0) return OPT_NONE;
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
static void Tool_PasswordFromEnvironment(ToolState* state, int passGiven) {
    const char* value = Sys_GetEnv(kPasswordVariable);
    if (value == nullptr) return;
    if (!passGiven) Str_CopyN(state->password, value, 70);
    Sys_WipeEnv(kPasswordVariable);
}

// Reads the options from field 1 on into state, logPath and append; the
// password comes from the environment when /PASS is not among them.
static void Tool_ReadOptions(ToolState* state, const char* commandLine, int fieldCount,
                             char* logPath, int* append) {
    char field[kOptionSize];
    const OptionTarget targets[] = {
        {nullptr, 0}, {nullptr, 0}, {state->command, 4090}, {state->user, 70},
        {state->password, 70}, {state->database, 70}, {logPath, 310}};
    int passGiven = 0;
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
            if (option == OPT_PASS) {
                Sys_WipeArg(i + 1);
                passGiven = 1;
            }
            i++;
        }
        i++;
    }
    Tool_PasswordFromEnvironment(state, passGiven);
}

// Refuses a run without a data source, with a hint and the usage text, and
// a data source name longer than the driver manager takes, before any
// driver call. Returns 1 when the run stage may start.
static int Tool_CheckDataSource(const ToolState* state) {
    if (state->database[0] == 0) {
        Sys_ErrorWrite("No data source given: /DB names the ODBC data source to log in to\n");
        Tool_Usage();
        return 0;
    }
    if (Str_Length(state->database) > kDataSourceLimit) {
        Core_Print("The data source name [%s] is too long: a data source name has at most %d "
                   "characters\n", state->database, kDataSourceLimit);
        return 0;
    }
    return 1;
}

// The run stage: results log, login, one command or the prompt, logout.
static void Tool_Run(ToolState* state, const char* logPath, int append) {
    if (logPath[0] != 0) {
        File_Create(&state->resultsLog);
        if (!File_Open(state->resultsLog, logPath, append == 1 ? 50 : 18)) state->logFailed = 1;
    }
    Tool_Print(state, "Logging into '%s' using account '%s'...\n", state->database, state->user);
    if (Odbc_Create(&state->connection) == 1) {
        // Only a lost session is logged in again: an ordinary failure keeps
        // the session, with its transaction, settings and temporary tables.
        Odbc_SetReconnect(state->connection, 5, 0);
        int connected = Odbc_Connect(state->connection, state->database, state->user, state->password);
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
    Mem_Report();
    Core_Shutdown();
    int lostOutput = Sys_ConsoleFailure() != 0 || state.logFailed == 1;
    return (state.success == 1 || answered) && !lostOutput ? 0 : 1;
}
