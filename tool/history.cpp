// The history's ring and its file: entries are kept as blocks of their own,
// and the file holds one entry a line.
#include "history.h"

#include "editor.h"
#include "sys.h"
#include "tarn-core.h"
#include "tarn-str.h"

static const char TOOL_MODULE[] = "tool\\history";

// The control bytes a line of the history file may hold: the tab, and
// the byte that stands for a line feed within an entry (a command of the
// statement mode over several lines), as no typed line holds one.
constexpr int kKeyTab = 9;
constexpr char kEntryBreak = 1;

// The entry step lines back from the newest (1 = the newest); "" for a
// slot never filled. REQUIRES: 1 <= step <= kHistorySlots.
static const char* Tool_HistoryEntry(const ToolHistory* history, int step) {
    const char* entry = history->lines[(history->newest - (step - 1) + kHistorySlots) % kHistorySlots];
    return entry != nullptr ? entry : "";
}

int Tool_IsBlank(const char* line) {
    while (*line == ' ' || *line == '\t') line++;
    return *line == 0;
}

int Tool_Remember(ToolHistory* history, const char* line) {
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

void Tool_ForgetHistory(ToolHistory* history) {
    for (int slot = 0; slot < kHistorySlots; slot++) {
        if (history->lines[slot] == nullptr) continue;
        history->lines[slot] = static_cast<char*>(
            Mem_Free(history->lines[slot], history->sizes[slot], 1, TOOL_MODULE, __LINE__));
    }
    history->added = 0;
}

// 1 for a byte a typed line holds: a tab or any byte from 32 up.
static int Tool_IsLineByte(int v) { return v == kKeyTab || v >= 32; }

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

void Tool_KeepHistory(ToolHistoryFile* file, const ToolHistory* history) {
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

void Tool_OpenHistory(ToolHistoryFile* file, ToolHistory* history, Editor* editor) {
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

void Tool_CloseHistory(ToolHistoryFile* file, const ToolHistory* history) {
    if (file->path[0] == 0) return;
    Sys_AppendOnSignal(nullptr, nullptr, 0);
    Tool_SaveHistory(history, file);
    if (file->image != nullptr) {
        file->image = static_cast<char*>(Mem_Free(file->image, file->size, 1, TOOL_MODULE, __LINE__));
    }
}
