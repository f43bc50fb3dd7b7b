// The prompt loop: reads lines, typed through the line editor or piped as
// lines of bytes, takes each as a command or, in the statement mode, gathers
// them into one, and runs it; at the terminal a canceller thread cancels
// the running command at Ctrl-C.
#include "prompt.h"

#include <cstring>

#include "editor.h"
#include "history.h"
#include "odbc.h"
#include "report.h"
#include "statement.h"
#include "sys.h"
#include "tarn-core.h"
#include "tarn-str.h"

static const char TOOL_MODULE[] = "tool\\prompt";

// How reading a prompt line ended: the end of input, a line, Ctrl-C
// dropping the command whose lines were being gathered, or a line that
// would take the command past its limit.
enum : int { kInputEnded = 0, kLineRead = 1, kLineDropped = 2, kLineTooLong = 3 };

// The prompt texts: at the start of a command, and on its further lines in
// the statement mode.
static const char kPrompt[] = "CMD> ";
static const char kMorePrompt[] = "...> ";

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
    // Most lines begin with a letter no quit word begins with.
    if (*line != 'q' && *line != 'Q' && *line != 'e' && *line != 'E' && *line != '\\') return 0;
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
    int32_t namesLogin;    // the connection's login count when the names were read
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
// read once per login, between commands: before the first one, and again
// after a command that logged in again (another session may see other
// tables).
static void Tool_ListNames(const ToolState* state, ToolInput* input) {
    if (!input->terminal) return;
    if (input->names != nullptr && input->namesLogin == state->connection->logins) return;
    if (input->names == nullptr) {
        input->names = static_cast<char*>(Mem_Alloc(kNamesSize, 1, TOOL_MODULE, __LINE__));
    }
    input->namesLogin = state->connection->logins;
    int count = 0;
    Odbc_ListNames(state->connection, input->names, kNamesSize, &count);
    Editor_SetNames(input->editor, input->names, count);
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

int Tool_Prompt(ToolState* state) {
    ToolInput input;
    Tool_OpenInput(state, &input);
    uint64_t canceller = 0;
    int cancels = 0, stopped = 0;
    if (input.terminal) {
        Sys_CatchPromptSignals();
        cancels = Sys_ThreadStart(Tool_Canceller, state, &canceller);
    }
    for (;;) {
        Tool_ListNames(state, &input);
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
