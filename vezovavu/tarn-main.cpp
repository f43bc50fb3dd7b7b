// tarn-main: the process entry of the query tool. Keeps the arguments for the
// OS layer, rebuilds one command-line text from them and hands it to the
// program's WinMain, then ends the process with its result.
#include "sys.h"
#include "tarn-core.h"

namespace {

constexpr int kCommandLineSize = 32768;  // the rebuilt command line; a longer one is cut
char g_commandLine[kCommandLineSize];    // static: the entry's stack stays small

}  // namespace

int main(int argc, char** argv) {
    Sys_SetArgs(argc, argv);
    Sys_GuardStandardFiles();
    Sys_InstallSignalHandlers();
    Sys_CommandLine(g_commandLine, kCommandLineSize);
    const int result = WinMain(nullptr, nullptr, g_commandLine, 0);
    Sys_Exit(result);
}
