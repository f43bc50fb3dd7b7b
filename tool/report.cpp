// report: the framed report of each command (the frame, the listing of the
// columns, every row, the timing line) and the output sink that it and the
// other rooms write through.
#include <cstdint>
#include <cstring>

#include "file.h"
#include "odbc.h"
#include "report.h"
#include "sys.h"
#include "tarn-core.h"
#include "tarn-str.h"
#include "tool.h"

static const char TOOL_MODULE[] = "tool\\report";

const char kLogWriteFailed[] = "Unable to write the results log [%s]: %s\n";

void Tool_DropLog(ToolState* state, const char* format) {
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

// Prints the tool's own listing of the result columns.
static void Tool_ListColumns(ToolState* state) {
    int length = 0;
    const char* listing = Odbc_Listing(state->request, &length);
    Tool_WriteLength(state, listing, length);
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
    Tool_ListColumns(state);
    Odbc_DumpColumns(state->request);
    state->success = Tool_ListRows(state, count);
    // Every further result with columns is listed in turn, in the same report.
    while (state->success == 1 && Odbc_NextResult(state->request) == 1) {
        Odbc_ColumnCount(state->request, &count);
        if (count <= 0) continue;
        Tool_ListColumns(state);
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

// Writes the frame of the command text: in one piece when it fits the row
// buffer, which no row uses yet.
static void Tool_WriteFrame(ToolState* state, const char* text) {
    static const char kBegin[] = "\n:CMD BEGIN:\n";
    static const char kEnd[] = "\n:CMD END:\n";
    const int length = Str_Length(text);
    const int begin = static_cast<int>(sizeof kBegin - 1);
    const int end = static_cast<int>(sizeof kEnd - 1);
    if (length > kRowBufferSize - begin - end) {
        Tool_WriteLength(state, kBegin, begin);
        Tool_WriteLength(state, text, length);
        Tool_WriteLength(state, kEnd, end);
        return;
    }
    char* frame = state->rowBuffer;
    memcpy(frame, kBegin, static_cast<size_t>(begin));
    memcpy(frame + begin, text, static_cast<size_t>(length));
    memcpy(frame + begin + length, kEnd, static_cast<size_t>(end));
    Tool_WriteLength(state, frame, begin + length + end);
}

int Tool_RunCommand(ToolState* state, const char* text) {
    CORE_REQUIRE_POINTER(TOOL_MODULE, text);
    Tool_WriteFrame(state, text);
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
