// report: the framed report of each command, the calls of it that other
// rooms make. The output sink it writes through is in tool.h.
#pragma once

#include "tool.h"

// Runs one command on the request and prints its report; sets success.
// Returns 1.
int Tool_RunCommand(ToolState* state, const char* text);
