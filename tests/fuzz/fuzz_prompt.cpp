// Fuzz target of the prompt: the whole tool without /COMMAND against the
// fake driver manager, reading the fuzzer's bytes as its standard input, as
// piped lines or, when the first byte's second bit is set, as keys typed at
// a terminal. The input ends with "QUIT" when the first byte is odd, else
// with the end of input. Nothing may be read or written outside a buffer
// (the sanitizers watch), and no block or handle may be left when the tool
// ends.
#include <cstddef>
#include <cstdint>

#include "tool-fuzz.h"

namespace {

// Bytes taken from one input; the rest of the queue is left for "QUIT".
constexpr size_t kMaxKeys = SYS_DOUBLE_MAX_KEYS - 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static char program[] = "querist";
    static char a1[] = "/DB", a2[] = "fake", a3[] = "/USER", a4[] = "u", a5[] = "/PASS";
    static char a6[8];
    static char* argv[] = {program, a1, a2, a3, a4, a5, a6, nullptr};
    // Sys_WipeArg overwrites the password in place: give it back every run.
    a6[0] = 'p';
    a6[1] = 0;
    FakeOdbc_Reset();
    ToolFuzz_ScriptResult();
    SysDouble_Reset();
    int terminal = (data[0] & 2) != 0;
    SysDouble_SetTerminal(terminal);
    static int keys[kMaxKeys];
    size_t count = size - 1 < kMaxKeys ? size - 1 : kMaxKeys;
    for (size_t i = 0; i < count; i++) keys[i] = data[i + 1];
    SysDouble_PushKeys(keys, static_cast<int>(count));
    if (data[0] & 1) SysDouble_PushText(terminal ? "\rQUIT\r" : "\nQUIT\n");
    ToolFuzz_Run(7, argv);
    ToolFuzz_DrainInput(terminal);
    return 0;
}
