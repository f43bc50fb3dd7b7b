// history: the prompt's history, a ring of the last entries, and the history
// file that keeps it from one interactive prompt to the next.
#pragma once

#include "tool.h"

struct Editor;

// The prompt's history: the last lines entered, oldest dropped first.
struct ToolHistory {
    char* lines[kHistorySlots];  // the entries, each a block from Mem_Alloc; null until filled
    int sizes[kHistorySlots];    // bytes of each entry's block
    int newest;                  // slot of the newest entry
    int added;                   // entries added since the history file was read
};

// The prompt's history file, kept while an interactive prompt runs.
struct ToolHistoryFile {
    char path[kHistoryPathSize];  // the file; empty when there is none
    char* image;                  // the lines added since it was read, a line each, from
                                  // Mem_Alloc: what a handled signal adds to the file
    int size;                     // bytes of image's block
    int length;                   // bytes of image's text
};

// 1 when the line holds nothing but blanks and tabs.
int Tool_IsBlank(const char* line);
// Keeps a finished line as the newest history entry, unless it is blank or
// repeats the newest entry; the oldest entry drops out. 1 when it was kept.
int Tool_Remember(ToolHistory* history, const char* line);
// Releases every entry; the history is empty afterwards.
void Tool_ForgetHistory(ToolHistory* history);
// Brings the lines added since the file was read up to date and hands them
// to the signal handlers, so that a handled signal adds them to the file.
void Tool_KeepHistory(ToolHistoryFile* file, const ToolHistory* history);
// Starts the history file of an interactive prompt: finds its path and
// reads it into the history and the editor's, oldest first.
void Tool_OpenHistory(ToolHistoryFile* file, ToolHistory* history, Editor* editor);
// Ends the history file at the end of the prompt: saves it and releases the
// text kept for the signals.
void Tool_CloseHistory(ToolHistoryFile* file, const ToolHistory* history);
