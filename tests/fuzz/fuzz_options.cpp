// Fuzz target of the option reading: the whole tool run with generated
// arguments (the fuzzer's bytes cut at each 0 byte) against the fake driver
// manager. The arguments go through the rebuilt command line, the tokeniser
// and the option table exactly as the tool's own; the command runs, or the
// prompt ends at once for want of keys. Nothing may be read or written
// outside a buffer, and no block or handle may be left when the tool ends.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tool-fuzz.h"

namespace {

constexpr size_t kMaxBytes = 1024;  // input bytes used
constexpr int kMaxArgs = 24;        // arguments after the program name

// 1 when the argument may name the results log option: it holds "log" in
// any case (wider than the option table, so no generated path gets through).
bool MayNameLog(const char* arg) {
    for (; arg[0] != 0 && arg[1] != 0 && arg[2] != 0; arg++) {
        if (std::tolower(static_cast<unsigned char>(arg[0])) == 'l' &&
            std::tolower(static_cast<unsigned char>(arg[1])) == 'o' &&
            std::tolower(static_cast<unsigned char>(arg[2])) == 'g') {
            return true;
        }
    }
    return false;
}

// 1 when the argument could reach another directory: a '/' past its first
// byte, or a backslash.
bool NamesDirectory(const char* arg) {
    return std::strchr(arg + (arg[0] != 0 ? 1 : 0), '/') != nullptr ||
           std::strchr(arg, '\\') != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static char text[kMaxBytes + 1];
    static char logName[] = "/dev/null";
    static char program[] = "querist";
    char* argv[kMaxArgs + 2];
    size = size < kMaxBytes ? size : kMaxBytes;
    std::memcpy(text, data, size);
    text[size] = 0;
    int argc = 1;
    argv[0] = program;
    for (size_t i = 0; i < size && argc <= kMaxArgs; argc++) {
        argv[argc] = text + i;
        i += std::strlen(text + i) + 1;
    }
    // A generated results log path could land anywhere: every results log
    // of the fuzzer goes to the null device.
    for (int i = 1; i < argc; i++) {
        if (NamesDirectory(argv[i])) return 0;
    }
    for (int i = 1; i + 1 < argc; i++) {
        if (MayNameLog(argv[i])) argv[i + 1] = logName;
    }
    argv[argc] = nullptr;
    FakeOdbc_Reset();
    ToolFuzz_ScriptResult();
    SysDouble_Reset();
    ToolFuzz_Run(argc, argv);
    return 0;
}
