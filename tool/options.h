// options: the command line of the tool: the usage text, the answers to
// a request for the help or the version, the options read into the state,
// and the checks made before the run stage starts.
#pragma once

#include "tool.h"

// Prints the banner and the usage text.
void Tool_Usage();
// Refuses a command line that the tokeniser cannot give back unchanged: one
// longer than the working copy (a cut SQL text could run another statement)
// or one with an empty argument. Returns 1 when the command line may be used.
int Tool_CheckCommandLine(int length);
// Answers a command line whose one argument asks for the help (--help, -h,
// -? or /?) or the version (--version). Returns 1 when it was such a
// request, 0 when the command line is to be read as options.
int Tool_AnswerRequest(const char* commandLine, int fieldCount);
// Reads the options from field 1 on into state, logPath and append; the
// password comes from the environment when /PASS is not among them.
// Returns 1, or 0 (and prints why) when an option that takes a value is
// followed by another option's name, written with / or -, in its place.
int Tool_ReadOptions(ToolState* state, const char* commandLine, int fieldCount,
                     char* logPath, int* append);
// Sets the buffer a value is read into from /MAXVALUE: its bytes, 0 for
// whole values, kValueSize without it (or with an empty value). Returns 1,
// or 0 (and prints why) for a value that is not a number of bytes.
int Tool_ReadMaxValue(ToolState* state);
// Refuses a run without a data source or connection string, with a hint
// and the usage text, one with both, and a data source name longer than
// the driver manager takes (as /DB or as the string's DSN), before any
// driver call. Returns 1 when the run stage may start.
int Tool_CheckDataSource(const ToolState* state);
