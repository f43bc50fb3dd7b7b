// The prompt's line editor on libedit. libedit draws the line and maps the
// keys; the characters come from the tool's own reader (EL_GETCFN), which
// waits on the terminal and on the prompt's signals at once, so that Ctrl-C
// arrives as a key in its place among the keys typed, and a continue after
// a stop or a new terminal size draws the line again. Text passes between
// the tool and libedit as UTF-8: a byte that starts no whole character is
// carried as a code point of its own (U+DC00 + the byte, U+DC80 to U+DCFF),
// so that every byte typed reaches the command as it was typed.
#include "editor.h"

#include <histedit.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "sys.h"
#include "tarn-core.h"
#include "tarn-str.h"

static const char EDITOR_MODULE[] = "tool\\editor";

namespace {

constexpr int kPromptRoom = 16;        // wide characters of the prompt text, terminated
constexpr int kNoByte = -100;          // Editor::held when no byte is held
constexpr wchar_t kRawByte = 0xDC00;   // code point of a byte that starts no whole character
constexpr int kInterruptKey = 3;       // Ctrl-C, bound to Editor_Interrupt
constexpr int kListLimit = 100;        // matches Tab lists at most

// What Up and Down keep of a place in the history walk (the line being
// typed, or an entry as it was edited) until the line is entered.
struct EditorDraft {
    wchar_t* text;  // the line as it was left, terminated, from Mem_Alloc; null: the place shows its entry
    int size;       // bytes of text's block
};

// The editor's state.
struct EditorState {
    EditLine* line;               // libedit's editor
    HistoryW* history;            // the entries Up, Down and Ctrl-R walk through
    wchar_t prompt[kPromptRoom];  // the prompt shown before the line
    int interrupted;              // 1 once Ctrl-C ended the line being read
    int held;                     // a key read after an unfinished character, the next one; or kNoByte
    const char* names;            // Tab's words besides the keywords; null for none
    int nameCount;                // texts in names
    EditorDraft* drafts;          // a draft per place: 0 the line being typed, k the k-th newest entry
    int places;                   // places in drafts: the entries and the line being typed
    int place;                    // the place the line shows
    int draftLimit;               // characters a draft holds: those of the line that Editor_ReadLine takes
};

// SQL keywords Tab completes, in upper case.
const char* const kKeywords[] = {
    "ALTER", "AND", "AS", "ASC", "BEGIN", "BETWEEN", "BY", "CASCADE", "CASE", "CAST", "COLUMN",
    "COMMIT", "CONSTRAINT", "COUNT", "CREATE", "CROSS", "DEFAULT", "DELETE", "DESC", "DISTINCT",
    "DROP", "ELSE", "END", "EXCEPT", "EXISTS", "EXPLAIN", "FALSE", "FOREIGN", "FROM", "FULL",
    "GROUP", "HAVING", "IN", "INDEX", "INNER", "INSERT", "INTERSECT", "INTO", "IS", "JOIN", "KEY",
    "LEFT", "LIKE", "LIMIT", "NOT", "NULL", "OFFSET", "ON", "OR", "ORDER", "OUTER", "PRIMARY",
    "REFERENCES", "RIGHT", "ROLLBACK", "SELECT", "SET", "TABLE", "THEN", "TRANSACTION", "TRUE",
    "TRUNCATE", "UNION", "UNIQUE", "UPDATE", "USING", "VALUES", "VIEW", "WHEN", "WHERE", "WITH",
};

}  // namespace

struct Editor {
    EditorState state;
};

namespace {

// The editor a libedit callback belongs to.
EditorState* Editor_Of(EditLine* line) {
    Editor* editor = nullptr;
    el_get(line, EL_CLIENTDATA, &editor);
    return &editor->state;
}

// The bytes of the UTF-8 character that lead starts; 1 for a byte that
// starts none of two or more.
int Editor_LeadCount(unsigned char lead) {
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
}

// The code point of the UTF-8 character at text[at] of length bytes into
// *code; its byte count. A byte that starts no whole character is one of
// its own (kRawByte + the byte).
int Editor_Decode(const unsigned char* text, int length, int at, wchar_t* code) {
    unsigned char lead = text[at];
    int count = Editor_LeadCount(lead);
    if (lead >= 0xF5 || (lead >= 0x80 && count == 1) || at + count > length) {
        *code = static_cast<wchar_t>(kRawByte | lead);
        return 1;
    }
    uint32_t value = count == 1 ? lead : lead & (0x7Fu >> count);
    for (int k = 1; k < count; k++) {
        if ((text[at + k] & 0xC0) != 0x80) {
            *code = static_cast<wchar_t>(kRawByte | lead);
            return 1;
        }
        value = value << 6 | (text[at + k] & 0x3Fu);
    }
    *code = static_cast<wchar_t>(value);
    return count;
}

// Writes the bytes of code into out (4 bytes of room); their count.
int Editor_Encode(wchar_t code, char* out) {
    uint32_t c = static_cast<uint32_t>(code);
    if (c >= (kRawByte | 0x80) && c <= (kRawByte | 0xFF)) {
        out[0] = static_cast<char>(c & 0xFF);
        return 1;
    }
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c > 0x10FFFF) c = 0xFFFD;
    int count = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    static const unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (int k = count - 1; k > 0; k--) {
        out[k] = static_cast<char>(0x80 | (c & 0x3F));
        c >>= 6;
    }
    out[0] = static_cast<char>(kLead[count] | c);
    return count;
}

// The wide text of the UTF-8 text, in a block from Mem_Alloc of *size bytes.
wchar_t* Editor_Widen(const char* text, int* size) {
    int length = Str_Length(text);
    *size = static_cast<int>(sizeof(wchar_t)) * (length + 1);
    wchar_t* wide = static_cast<wchar_t*>(Mem_Alloc(*size, 1, EDITOR_MODULE, __LINE__));
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    int count = 0;
    for (int at = 0; at < length; count++) at += Editor_Decode(bytes, length, at, &wide[count]);
    wide[count] = 0;
    return wide;
}

// The next key: a byte held back, or one read.
int Editor_NextKey(EditorState* state) {
    int key = state->held;
    state->held = kNoByte;
    return key != kNoByte ? key : Sys_ReadKey();
}

// Reads the rest of a character whose first byte is lead; a key that does
// not go on with it is held for the next read.
wchar_t Editor_ReadRest(EditorState* state, int lead) {
    unsigned char bytes[4] = {static_cast<unsigned char>(lead), 0, 0, 0};
    int need = Editor_LeadCount(static_cast<unsigned char>(lead));
    int got = 1;
    while (got < need && lead < 0xF5) {
        int key = Editor_NextKey(state);
        if (key < 0 || (key & 0xC0) != 0x80) {
            state->held = key;
            break;
        }
        bytes[got++] = static_cast<unsigned char>(key);
    }
    wchar_t code = 0;
    Editor_Decode(bytes, got, 0, &code);
    return code;
}

// The columns libedit draws c in: a control character takes two (^X).
int Editor_Width(wchar_t c) { return wcwidth(c) < 0 ? 2 : wcwidth(c); }

// The terminal's columns, 80 when it does not tell.
int Editor_Columns(EditLine* line) {
    int columns = 80;
    el_get(line, EL_GETTC, "co", &columns);
    return columns > 0 ? columns : 80;
}

// The row of the line (0 = the prompt's) that the character at `at` of the
// line stands on at a terminal of columns columns, which wraps the line as
// libedit draws it: a wide character that does not fit a row goes to the
// next.
int Editor_RowAt(EditLine* line, const EditorState* state, int columns, const wchar_t* at) {
    const LineInfoW* info = el_wline(line);
    int row = 0, column = 0;
    for (const wchar_t* c = state->prompt; *c != 0; c++) column++;
    for (const wchar_t* c = info->buffer; c < at; c++) {
        int width = Editor_Width(*c);
        if (column + width > columns) {
            row++;
            column = 0;
        }
        column += width;
    }
    return column >= columns ? row + 1 : row;
}

// A new terminal size: the terminal has wrapped the line anew, so the
// cursor goes back to the start of the prompt by the new size, whatever is
// below is cleared, and libedit draws the line for the new size.
void Editor_Resize(EditLine* line, const EditorState* state) {
    el_resize(line);
    int row = Editor_RowAt(line, state, Editor_Columns(line), el_wline(line)->cursor);
    FILE* out = Sys_TerminalStream();
    if (row > 0) fprintf(out, "\r\x1b[%dA\x1b[J", row);
    if (row == 0) fputs("\r\x1b[J", out);
    fflush(out);
}

// libedit's character reader: 1 with a character, 0 at the end of input.
// Ctrl-C sent as a signal comes as the Ctrl-C key; a continue and a new
// size draw the line again and read on.
int Editor_GetChar(EditLine* line, wchar_t* c) {
    EditorState* state = Editor_Of(line);
    for (;;) {
        int key = Editor_NextKey(state);
        if (key == SYS_KEY_END) {
            *c = 0;
            return 0;
        }
        if (key == SYS_KEY_RESIZED) Editor_Resize(line, state);
        if (key == SYS_KEY_RESIZED || key == SYS_KEY_RESUMED) {
            el_set(line, EL_REFRESH);
            continue;
        }
        *c = key == SYS_KEY_INTERRUPT ? kInterruptKey : key < 0x80 ? key : Editor_ReadRest(state, key);
        return 1;
    }
}

// The prompt text libedit shows.
wchar_t* Editor_Prompt(EditLine* line) { return Editor_Of(line)->prompt; }

// Ctrl-C: the line ends as with Enter (the cursor goes below it) and is
// marked dropped.
unsigned char Editor_Interrupt(EditLine* line, int) {
    Editor_Of(line)->interrupted = 1;
    el_wpush(line, L"\n");
    return CC_NORM;
}

// The text a place of the history walk shows when it has no draft: the
// line being typed starts empty, the k-th place is the k-th newest entry;
// null past the oldest entry.
const wchar_t* Editor_Entry(const EditorState* state, int place) {
    if (place == 0) return L"";
    HistEventW event;
    if (history_w(state->history, &event, H_FIRST) < 0) return nullptr;
    for (int k = 1; k < place; k++) {
        if (history_w(state->history, &event, H_NEXT) < 0) return nullptr;
    }
    return event.str;
}

// Forgets the draft of a place: it shows its entry again.
void Editor_DropDraft(EditorState* state, int place) {
    EditorDraft* draft = &state->drafts[place];
    if (draft->text != nullptr) Mem_Free(draft->text, draft->size, 1, EDITOR_MODULE, __LINE__);
    draft->text = nullptr;
    draft->size = 0;
}

// Keeps the count characters at text as the draft of a place, or none
// when they are what the place shows without one (entry).
void Editor_KeepDraft(EditorState* state, int place, const wchar_t* text, int count, const wchar_t* entry) {
    Editor_DropDraft(state, place);
    size_t n = static_cast<size_t>(count);
    if (wcslen(entry) == n && wmemcmp(text, entry, n) == 0) return;
    EditorDraft* draft = &state->drafts[place];
    draft->size = static_cast<int>(sizeof(wchar_t)) * (count + 1);
    draft->text = static_cast<wchar_t*>(Mem_Alloc(draft->size, 1, EDITOR_MODULE, __LINE__));
    for (int k = 0; k < count; k++) draft->text[k] = text[k];
}

// Up (step 1) and Down (step -1): the line is kept as the draft of the
// place it shows, and the next older or newer place is shown, as its draft
// left it or else its entry, with the cursor at its end. A bell past
// either end, or when the line is longer than a draft holds (it stays).
unsigned char Editor_Walk(EditLine* line, int step) {
    EditorState* state = Editor_Of(line);
    int to = state->place + step;
    const wchar_t* entry = to >= 0 && to < state->places ? Editor_Entry(state, to) : nullptr;
    const LineInfoW* info = el_wline(line);
    int count = static_cast<int>(info->lastchar - info->buffer);
    if (entry == nullptr || count > state->draftLimit) return CC_ERROR;
    Editor_KeepDraft(state, state->place, info->buffer, count, Editor_Entry(state, state->place));
    const wchar_t* text = state->drafts[to].text != nullptr ? state->drafts[to].text : entry;
    el_cursor(line, count);
    el_wdeletestr(line, count);
    if (text[0] != 0) el_winsertstr(line, text);
    state->place = to;
    return CC_REFRESH;
}

unsigned char Editor_Older(EditLine* line, int) { return Editor_Walk(line, 1); }
unsigned char Editor_Newer(EditLine* line, int) { return Editor_Walk(line, -1); }

// 1 for a character of a word Tab completes.
int Editor_IsWordChar(wchar_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c >= 0x80;
}

// The lower-case form of an ASCII letter; any other character as it is.
wchar_t Editor_Lower(wchar_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// The words Tab may put in place of the typed word of count characters:
// first counted, with what they share, then listed when Tab cannot add
// to the word.
struct Completion {
    const wchar_t* typed;  // the word before the cursor
    int count;             // its characters
    int matches;           // words it starts, ignoring case
    wchar_t best[256];     // what all of them share (in the first one's case), terminated
    int shared;            // characters of best
    int widest;            // columns of the widest of them
    FILE* list;            // where they are listed; null while they are counted
    int listed;            // those listed so far
    int perRow;            // those a row of the list holds
};

// Writes a match into the list, in a column of the widest match's width
// and two blanks, a control character as ^X as libedit shows it, so that
// no name can send the terminal a command; a row ends after perRow of them
// and after the last one listed.
void Editor_ListWord(Completion* completion, const wchar_t* word) {
    if (completion->listed >= kListLimit) return;
    int listed = ++completion->listed;
    char bytes[4];
    int width = 0;
    for (const wchar_t* c = word; *c != 0; c++) {
        int control = *c < 0x20 || *c == 0x7F;
        if (control) {
            bytes[0] = '^';
            bytes[1] = static_cast<char>(*c ^ 0x40);
        }
        int count = control ? 2 : Editor_Encode(*c, bytes);
        fwrite(bytes, 1, static_cast<size_t>(count), completion->list);
        width += Editor_Width(*c);
    }
    if (listed % completion->perRow == 0 || listed == completion->matches || listed == kListLimit) {
        fputc('\n', completion->list);
        return;
    }
    for (; width < completion->widest + 2; width++) fputc(' ', completion->list);
}

// Takes the word (UTF-8, terminated) into the completion when the typed
// word starts it, ignoring the case of ASCII letters; a keyword follows the
// case of the typed word's first letter.
void Editor_Consider(Completion* completion, const char* word, int keyword) {
    int size = 0;
    wchar_t* wide = Editor_Widen(word, &size);
    int length = 0;
    while (wide[length] != 0) length++;
    int lower = keyword && completion->typed[0] >= 'a' && completion->typed[0] <= 'z';
    for (int k = 0; lower && k < length; k++) wide[k] = Editor_Lower(wide[k]);
    int starts = length >= completion->count && length < 255;
    for (int k = 0; starts && k < completion->count; k++) {
        starts = Editor_Lower(wide[k]) == Editor_Lower(completion->typed[k]);
    }
    if (starts && completion->list != nullptr) {
        Editor_ListWord(completion, wide);
    } else if (starts && completion->matches++ == 0) {
        for (int k = 0; k <= length; k++) completion->best[k] = wide[k];
        completion->shared = length;
    } else if (starts) {
        int k = 0;
        while (k < completion->shared && Editor_Lower(completion->best[k]) == Editor_Lower(wide[k])) k++;
        completion->shared = k;
        completion->best[k] = 0;
    }
    int width = 0;
    for (int k = 0; starts && k < length; k++) width += Editor_Width(wide[k]);
    if (width > completion->widest) completion->widest = width;
    Mem_Free(wide, size, 1, EDITOR_MODULE, __LINE__);
}

// Takes every keyword and name into the completion.
void Editor_Gather(const EditorState* state, Completion* completion) {
    for (const char* keyword : kKeywords) Editor_Consider(completion, keyword, 1);
    const char* name = state->names;
    for (int i = 0; i < state->nameCount; i++, name += Str_Length(name) + 1) {
        Editor_Consider(completion, name, 0);
    }
}

// Lists the matches on the rows below the line, as many to a row as fit
// the terminal, the first kListLimit of them and then how many more there
// are; the prompt and the line are drawn again below the list. libedit
// draws them anew from the cursor's row of the line, which it clears up to
// the prompt's: as many blank rows as lie above the cursor's follow the
// list, so that the prompt comes right below it.
unsigned char Editor_List(EditLine* line, const EditorState* state, Completion* completion) {
    const LineInfoW* info = el_wline(line);
    int columns = Editor_Columns(line);
    int row = Editor_RowAt(line, state, columns, info->cursor);
    int last = Editor_RowAt(line, state, columns, info->lastchar);
    FILE* out = Sys_TerminalStream();
    for (int k = row; k <= last; k++) fputc('\n', out);
    completion->list = out;
    completion->perRow = columns / (completion->widest + 2) > 0 ? columns / (completion->widest + 2) : 1;
    Editor_Gather(state, completion);
    if (completion->matches > kListLimit) fprintf(out, "(%d more)\n", completion->matches - kListLimit);
    for (int k = 0; k < row; k++) fputc('\n', out);
    fflush(out);
    return CC_REDISPLAY;
}

// Tab: completes the word before the cursor from the keywords and the
// names given; one match is put in whole with a blank after it, several
// put in what they share, or are listed when they share nothing beyond
// what was typed; a bell when nothing matches.
unsigned char Editor_Complete(EditLine* line, int) {
    EditorState* state = Editor_Of(line);
    const LineInfoW* info = el_wline(line);
    const wchar_t* start = info->cursor;
    while (start > info->buffer && Editor_IsWordChar(start[-1])) start--;
    Completion completion = {start, static_cast<int>(info->cursor - start), 0, {0}, 0, 0, nullptr, 0, 1};
    if (completion.count == 0) return CC_ERROR;
    Editor_Gather(state, &completion);
    if (completion.matches == 0) return CC_ERROR;
    if (completion.matches > 1 && completion.shared <= completion.count) {
        return Editor_List(line, state, &completion);
    }
    if (completion.matches == 1) {
        completion.best[completion.shared++] = ' ';
        completion.best[completion.shared] = 0;
    }
    el_wdeletestr(line, completion.count);
    el_winsertstr(line, completion.best);
    return CC_REFRESH;
}

// The bindings the tool sets over libedit's emacs keys: the ones terminals
// send in more than one way, those whose meaning people expect, Esc right
// before Enter, and function keys that change nothing (bound, so that no
// part of their sequence reaches the line).
const char* const kBindings[][2] = {
    {"^C", "querist-interrupt"},  {"^I", "querist-complete"},   {"^R", "em-inc-search-prev"},
    {"^P", "querist-older"},      {"^N", "querist-newer"},      {"\\e[A", "querist-older"},
    {"\\e[B", "querist-newer"},  {"\\eOA", "querist-older"},  {"\\eOB", "querist-newer"},
    {"^W", "ed-delete-prev-word"}, {"^U", "vi-kill-line-prev"}, {"\\e[3~", "ed-delete-next-char"},
    {"\\e[1~", "ed-move-to-beg"},   {"\\e[4~", "ed-move-to-end"},   {"\\e[7~", "ed-move-to-beg"},
    {"\\e[8~", "ed-move-to-end"},   {"\\e[1;5D", "ed-prev-word"},   {"\\e[1;5C", "em-next-word"},
    {"\\e^M", "ed-newline"},        {"\\e^J", "ed-newline"},        {"\\e[2~", "ed-ignore"},
    {"\\e[5~", "ed-ignore"},        {"\\e[6~", "ed-ignore"},        {"\\eOP", "ed-ignore"},
    {"\\eOQ", "ed-ignore"},         {"\\eOR", "ed-ignore"},         {"\\eOS", "ed-ignore"},
    {"\\e[15~", "ed-ignore"},       {"\\e[17~", "ed-ignore"},       {"\\e[18~", "ed-ignore"},
    {"\\e[19~", "ed-ignore"},       {"\\e[20~", "ed-ignore"},       {"\\e[21~", "ed-ignore"},
    {"\\e[23~", "ed-ignore"},       {"\\e[24~", "ed-ignore"},       {"\\e[[A", "ed-ignore"},
    {"\\e[[B", "ed-ignore"},        {"\\e[[C", "ed-ignore"},        {"\\e[[D", "ed-ignore"},
    {"\\e[[E", "ed-ignore"},        {"\\e[1;5A", "ed-ignore"},      {"\\e[1;5B", "ed-ignore"},
};

// Sets up libedit for the tool: emacs keys, the tool's reader, prompt and
// history, Ctrl-C handed on as a key, and the bindings.
void Editor_Configure(EditLine* line, Editor* editor) {
    el_set(line, EL_CLIENTDATA, editor);
    el_set(line, EL_EDITOR, "emacs");
    el_set(line, EL_SIGNAL, 0);
    el_wset(line, EL_GETCFN, Editor_GetChar);
    el_wset(line, EL_PROMPT, Editor_Prompt);
    el_wset(line, EL_HIST, history_w, editor->state.history);
    // The terminal gives Ctrl-C as its byte while a line is edited, so it
    // keeps its place among the keys; while a command runs it is the
    // signal that cancels it.
    el_set(line, EL_SETTY, "-d", "-intr", "intr=", nullptr);
    // Added wide, so that libedit keeps these texts as they are rather than
    // copies it would never release.
    el_wset(line, EL_ADDFN, L"querist-interrupt", L"Drop the line", Editor_Interrupt);
    el_wset(line, EL_ADDFN, L"querist-complete", L"Complete the word", Editor_Complete);
    el_wset(line, EL_ADDFN, L"querist-older", L"Show the older entry", Editor_Older);
    el_wset(line, EL_ADDFN, L"querist-newer", L"Show the newer entry", Editor_Newer);
    for (const auto& binding : kBindings) el_set(line, EL_BIND, binding[0], binding[1], nullptr);
}

}  // namespace

Editor* Editor_Open(int entries) {
    FILE* out = Sys_TerminalStream();
    if (out == nullptr || !Sys_TerminalGuard()) return nullptr;
    Editor* editor = static_cast<Editor*>(Mem_Alloc(static_cast<int32_t>(sizeof(Editor)), 1, EDITOR_MODULE, __LINE__));
    EditorState* state = &editor->state;
    state->held = kNoByte;
    state->places = entries + 1;
    state->drafts = static_cast<EditorDraft*>(
        Mem_Alloc(static_cast<int32_t>(sizeof(EditorDraft)) * state->places, 1, EDITOR_MODULE, __LINE__));
    Sys_TerminalCharacters(1);
    state->line = el_init("querist", stdin, out, stderr);
    state->history = history_winit();
    if (state->line != nullptr && state->history != nullptr) {
        HistEventW event;
        history_w(state->history, &event, H_SETSIZE, entries);
        history_w(state->history, &event, H_SETUNIQUE, 1);
        Editor_Configure(state->line, editor);
    }
    Sys_TerminalCharacters(0);
    if (state->line == nullptr || state->history == nullptr) {
        Editor_Close(editor);
        return nullptr;
    }
    return editor;
}

void Editor_Close(Editor* editor) {
    Sys_TerminalCharacters(1);
    if (editor->state.line != nullptr) el_end(editor->state.line);
    if (editor->state.history != nullptr) history_wend(editor->state.history);
    Sys_TerminalCharacters(0);
    Mem_Free(editor->state.drafts, static_cast<int32_t>(sizeof(EditorDraft)) * editor->state.places, 1,
             EDITOR_MODULE, __LINE__);
    Mem_Free(editor, static_cast<int32_t>(sizeof(Editor)), 1, EDITOR_MODULE, __LINE__);
}

void Editor_Remember(Editor* editor, const char* text) {
    int size = 0;
    wchar_t* wide = Editor_Widen(text, &size);
    HistEventW event;
    history_w(editor->state.history, &event, H_ENTER, wide);
    Mem_Free(wide, size, 1, EDITOR_MODULE, __LINE__);
}

void Editor_SetNames(Editor* editor, const char* names, int count) {
    editor->state.names = names;
    editor->state.nameCount = names != nullptr ? count : 0;
}

// The line's characters are written as UTF-8 up to what fits; the length
// counts them all.
int Editor_ReadLine(Editor* editor, const char* prompt, char* line, int size, int* length) {
    EditorState* state = &editor->state;
    int k = 0;
    for (; prompt[k] != 0 && k < kPromptRoom - 1; k++) state->prompt[k] = static_cast<unsigned char>(prompt[k]);
    state->prompt[k] = 0;
    state->interrupted = 0;
    state->draftLimit = size - 1;
    Sys_FlushAll();
    Sys_TerminalCharacters(1);
    // The editing mode is on before the prompt shows: a key typed as soon
    // as it is seen is no longer the terminal's to echo, nor Ctrl-C its
    // signal.
    el_set(state->line, EL_PREP_TERM, 1);
    int count = 0;
    const wchar_t* text = el_wgets(state->line, &count);
    Sys_TerminalCharacters(0);
    for (int place = 0; place < state->places; place++) Editor_DropDraft(state, place);
    state->place = 0;
    if (state->interrupted) return EDITOR_INTERRUPTED;
    if (text == nullptr || count <= 0) {
        Sys_PromptWrite("\n");
        return EDITOR_END;
    }
    if (text[count - 1] == '\n') count--;
    int used = 0, total = 0;
    char bytes[4];
    for (int i = 0; i < count; i++) {
        int n = Editor_Encode(text[i], bytes);
        for (int b = 0; b < n && used < size - 1; b++) line[used++] = bytes[b];
        total = total > INT32_MAX - n ? INT32_MAX : total + n;
    }
    line[used] = 0;
    *length = total;
    return EDITOR_LINE;
}
