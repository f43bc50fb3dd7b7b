// prompt: the prompt loop, which reads commands, typed at the terminal or
// piped, and runs each through the report.
#pragma once

#include "tool.h"

// Runs the commands read until a quit word or the end of input: one per
// line, or in the statement mode one per statement; typed at the terminal,
// with the prompt and its history, or piped, as lines of bytes. Blank lines
// run nothing. With /STOPONERROR the first failed command ends the input.
// Returns 1.
int Tool_Prompt(ToolState* state);
