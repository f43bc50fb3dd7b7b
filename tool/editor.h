// editor: the prompt's line editor at the terminal, on libedit. It edits one
// line at a time with the keys people know (see the manual page's KEYS),
// keeps the entries that Up, Down and Ctrl-R walk through, and completes
// words with Tab. What a line may hold, what it runs and the history file
// stay the tool's; piped input never comes here.
#pragma once

// How reading a line ended.
enum : int {
    EDITOR_END = 0,          // the end of input, or Ctrl-D on an empty line
    EDITOR_LINE = 1,         // Enter
    EDITOR_INTERRUPTED = 2,  // Ctrl-C: the line is dropped
};

struct Editor;

// Starts the editor at the terminal on standard input, whose state it
// guards (Sys_TerminalGuard), with room for entries history entries. NULL
// when it cannot run there; nothing is left open then.
Editor* Editor_Open(int entries);
// Ends the editor and releases what it holds. REQUIRES: editor from Editor_Open.
void Editor_Close(Editor* editor);
// Adds text (UTF-8; any other byte is kept as it is) as the newest history entry.
void Editor_Remember(Editor* editor, const char* text);
// Gives Tab the words of names besides the SQL keywords: count terminated
// texts one after the other, kept by the caller until the next call (NULL
// for none).
void Editor_SetNames(Editor* editor, const char* names, int count);
// Reads one line after prompt (ASCII), after writing out all buffered
// output so that the prompt follows it. With EDITOR_LINE, line (size bytes,
// REQUIRES: size >= 1) holds the line's bytes that fit, terminated, and
// length gets the whole line's length in bytes, which may be size or more.
int Editor_ReadLine(Editor* editor, const char* prompt, char* line, int size, int* length);
