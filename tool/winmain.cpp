// winmain: the query tool's entry. Reads its options from the command line,
// logs in to one ODBC data source, runs one SQL command or the prompt, and
// ends with the run's exit status (see tool.h for the rooms of the tool).
#include <cstdint>
#include <cstring>

#include "file.h"
#include "odbc.h"
#include "options.h"
#include "prompt.h"
#include "report.h"
#include "sys.h"
#include "tarn-core.h"
#include "tarn-str.h"
#include "tool.h"

static const char TOOL_MODULE[] = "tool\\winmain";

// The results log is written in text mode; /APPEND adds FILE_APPEND.
constexpr int32_t kResultsLogMode = FILE_WRITE | FILE_TEXT;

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
