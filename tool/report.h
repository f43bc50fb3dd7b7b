// report: the framed report of each command, the calls of it that other
// rooms make. The output sink it writes through is in tool.h.
#pragma once

#include "tool.h"

// Runs one command on the request and prints its report; sets success.
// Returns 1.
int Tool_RunCommand(ToolState* state, const char* text);
// How a results log that failed while written is reported, for Tool_DropLog.
extern const char kLogWriteFailed[];
// Reports the results log's failure once, in format with its path and the
// system's reason, and goes on without it: the log is closed (its own
// failures unreported, as the log is quiet) and released; sets logFailed.
void Tool_DropLog(ToolState* state, const char* format);
