// The scan behind the statement mode: one pass over each line, a byte at a
// time, with the place the line ended in carried to the next line.
#include "statement.h"

#include <cstring>

namespace {

// Where the scanned text ends, besides the quote characters themselves,
// which stand for "inside that quote".
enum : int { PLACE_CODE = 0, PLACE_COMMENT = '*', PLACE_DOLLAR = '$' };

// How far a trigger has come: CREATE, CREATE TEMP, CREATE [TEMP] TRIGGER
// (its head, where a semicolon still ends it), then its body after BEGIN.
enum : int { TRIGGER_NONE, TRIGGER_CREATE, TRIGGER_TEMP, TRIGGER_HEAD, TRIGGER_BODY };

// Most bytes of a word compared with the keywords.
constexpr int WORD_SIZE = 16;

int Statement_IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// A byte that may start a word: a letter, '_' or any byte of a UTF-8 character.
int Statement_IsWordStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

int Statement_IsWordByte(unsigned char c) {
    return Statement_IsWordStart(c) || (c >= '0' && c <= '9') || c == '$';
}

// 1 when the length bytes at text are the keyword (upper case), case ignored.
int Statement_IsWord(const char* text, int length, const char* keyword) {
    int i = 0;
    for (; i < length && keyword[i] != 0; i++) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != keyword[i]) return 0;
    }
    return i == length && keyword[i] == 0;
}

// Something other than a semicolon was scanned outside quotes and comments.
void Statement_Code(StatementScan* scan) {
    scan->hasCode = 1;
    scan->lastSemicolon = 0;
    scan->lastEnd = 0;
}

// Takes one word of the current statement: follows CREATE [TEMP] TRIGGER
// ... BEGIN, and notes END for the semicolon that may follow it.
void Statement_Word(StatementScan* scan, const char* word, int length) {
    Statement_Code(scan);
    if (length > WORD_SIZE) length = WORD_SIZE + 1;  // no keyword is this long
    if (scan->words < 3) scan->words++;
    if (scan->trigger == TRIGGER_NONE && scan->words == 1 && Statement_IsWord(word, length, "CREATE")) {
        scan->trigger = TRIGGER_CREATE;
    } else if (scan->trigger == TRIGGER_CREATE && (Statement_IsWord(word, length, "TEMP") ||
                                                   Statement_IsWord(word, length, "TEMPORARY"))) {
        scan->trigger = TRIGGER_TEMP;
    } else if ((scan->trigger == TRIGGER_CREATE || scan->trigger == TRIGGER_TEMP) &&
               Statement_IsWord(word, length, "TRIGGER")) {
        scan->trigger = TRIGGER_HEAD;
    } else if (scan->trigger == TRIGGER_CREATE || scan->trigger == TRIGGER_TEMP) {
        scan->trigger = TRIGGER_NONE;
    } else if (scan->trigger == TRIGGER_HEAD && Statement_IsWord(word, length, "BEGIN")) {
        scan->trigger = TRIGGER_BODY;
    }
    scan->lastEnd = Statement_IsWord(word, length, "END");
}

// A semicolon outside quotes and comments: it ends the statement, except
// inside a trigger body, which only END; ends.
void Statement_Semicolon(StatementScan* scan) {
    if (scan->trigger != TRIGGER_BODY || scan->lastEnd) {
        scan->trigger = TRIGGER_NONE;
        scan->words = 0;
    }
    scan->lastSemicolon = 1;
    scan->lastEnd = 0;
}

// The length of the dollar quote tag ("$", an optional identifier, "$")
// that starts at line[at], or 0 when none starts there or it is too long.
int Statement_TagLength(const char* line, int at, int length) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(line);
    int end = at + 1;
    if (end < length && Statement_IsWordStart(bytes[end])) {
        while (end < length && Statement_IsWordByte(bytes[end]) && bytes[end] != '$') end++;
    }
    if (end >= length || bytes[end] != '$' || end + 1 - at >= STATEMENT_TAG_SIZE) return 0;
    return end + 1 - at;
}

// The index just past the first occurrence of the needle in line[at..length),
// or -1.
int Statement_FindEnd(const char* line, int at, int length, const char* needle, int size) {
    for (int i = at; i + size <= length; i++) {
        if (line[i] == needle[0] && memcmp(line + i, needle, static_cast<size_t>(size)) == 0) {
            return i + size;
        }
    }
    return -1;
}

// Scans line[at..] outside quotes and comments until a quote or comment
// opens; returns where scanning goes on, length at the end of the line.
int Statement_ScanCode(StatementScan* scan, const char* line, int at, int length) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(line);
    while (at < length) {
        unsigned char c = bytes[at];
        if (Statement_IsBlank(c)) {
            at++;
        } else if (Statement_IsWordByte(c) && c != '$') {
            int start = at;
            while (at < length && Statement_IsWordByte(bytes[at])) at++;
            if (Statement_IsWordStart(c)) {
                Statement_Word(scan, line + start, at - start);
            } else {
                Statement_Code(scan);  // a number
            }
        } else if (c == ';') {
            Statement_Semicolon(scan);
            at++;
        } else if (c == '-' && at + 1 < length && bytes[at + 1] == '-') {
            return length;  // a comment to the end of the line
        } else if (c == '/' && at + 1 < length && bytes[at + 1] == '*') {
            scan->place = PLACE_COMMENT;
            return at + 2;
        } else if (c == '\'' || c == '"' || c == '`') {
            Statement_Code(scan);
            scan->place = c;
            return at + 1;
        } else if (c == '$' && (scan->tagLength = Statement_TagLength(line, at, length)) > 0) {
            Statement_Code(scan);
            memcpy(scan->tag, line + at, static_cast<size_t>(scan->tagLength));
            scan->place = PLACE_DOLLAR;
            return at + scan->tagLength;
        } else {
            Statement_Code(scan);
            at++;
        }
    }
    return at;
}

// Scans line[at..] inside the open quote or comment; returns where it
// closes (scanning goes on outside there), or -1 when it stays open.
int Statement_ScanQuoted(StatementScan* scan, const char* line, int at, int length) {
    if (scan->place == PLACE_COMMENT) return Statement_FindEnd(line, at, length, "*/", 2);
    if (scan->place == PLACE_DOLLAR) return Statement_FindEnd(line, at, length, scan->tag, scan->tagLength);
    const char quote[1] = {static_cast<char>(scan->place)};
    return Statement_FindEnd(line, at, length, quote, 1);
}

// 1 when the line holds GO alone, blanks around it, case ignored.
int Statement_IsGo(const char* line, int length) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(line);
    int start = 0, end = length;
    while (start < end && Statement_IsBlank(bytes[start])) start++;
    while (end > start && Statement_IsBlank(bytes[end - 1])) end--;
    return Statement_IsWord(line + start, end - start, "GO");
}

// Starts the scan over for the next command and answers step.
int Statement_Restart(StatementScan* scan, int step) {
    memset(scan, 0, sizeof *scan);
    return step;
}

}  // namespace

int Statement_Line(StatementScan* scan, const char* line, int length) {
    if (scan->place == PLACE_CODE && Statement_IsGo(line, length)) {
        return Statement_Restart(scan, scan->hasCode ? STATEMENT_BEFORE : STATEMENT_NOTHING);
    }
    int at = 0;
    while (at < length) {
        if (scan->place == PLACE_CODE) {
            at = Statement_ScanCode(scan, line, at, length);
            continue;
        }
        at = Statement_ScanQuoted(scan, line, at, length);
        if (at < 0) break;
        scan->place = PLACE_CODE;
    }
    if (scan->place != PLACE_CODE) return STATEMENT_MORE;
    if (!scan->hasCode) return Statement_Restart(scan, STATEMENT_NOTHING);
    if (scan->lastSemicolon && scan->trigger != TRIGGER_BODY) {
        return Statement_Restart(scan, STATEMENT_ENDED);
    }
    return STATEMENT_MORE;
}
