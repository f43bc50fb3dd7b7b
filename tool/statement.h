// statement: where a command of the statement mode ends. The prompt hands
// the lines of its input to Statement_Line one by one; the scan keeps what
// it needs across lines (an open quote, comment or dollar quote, the start
// of a trigger) and says of each line whether the command goes on, ends
// with it, ended just before it, or whether nothing was gathered at all.
//
// A command ends at a semicolon that ends a line (blanks and a "--" comment
// may follow it) outside quotes and comments: '...' (with ''), "...",
// `...`, -- to the line end, /* ... */ (not nested), and dollar quotes
// $tag$ ... $tag$ with an empty or identifier tag. Inside a trigger body
// (CREATE [TEMP|TEMPORARY] TRIGGER ... BEGIN) only a semicolon after the
// word END ends it. A line holding only GO (any case, blanks around) ends
// the command before it. A backslash escapes nothing.
#pragma once

// What the line given to Statement_Line does to the command.
enum StatementStep : int {
    STATEMENT_NOTHING = 0,  // no command is gathered: the lines so far hold only blanks,
                            // comments, semicolons or a GO; drop them
    STATEMENT_MORE = 1,     // the command goes on past this line
    STATEMENT_ENDED = 2,    // the command ends with this line, which belongs to it
    STATEMENT_BEFORE = 3,   // a GO line: the command is the lines before it
};

// Most bytes of a dollar quote's tag, its two $ signs included.
constexpr int STATEMENT_TAG_SIZE = 64;

// The scan of one command; a record cleared to zero bytes starts one.
struct StatementScan {
    int place;                       // where the text scanned so far ends (quote or comment kind)
    int hasCode;                     // 1 once the command holds a word or sign other than ';'
    int lastSemicolon;               // 1 when the last sign of code scanned was ';'
    int lastEnd;                     // 1 when the last sign of code scanned was the word END
    int words;                       // words of the current statement seen, up to 3 counted
    int trigger;                     // how far a CREATE TRIGGER ... BEGIN has come (statement.cpp)
    int tagLength;                   // bytes of tag
    char tag[STATEMENT_TAG_SIZE];    // the open dollar quote's tag, as "$name$"
};

// Scans one line (without its line end) of length bytes and tells what it
// does to the command (STATEMENT_*). After STATEMENT_NOTHING, ENDED or
// BEFORE the scan starts over for the next command by itself.
// REQUIRES: scan and line given; length >= 0.
int Statement_Line(StatementScan* scan, const char* line, int length);
