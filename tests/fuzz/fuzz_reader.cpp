// Fuzz target of the prompt's piped input: the whole tool without /COMMAND
// against the fake driver manager, with the real reader (sys-input.cpp)
// taking the fuzzer's bytes as standard input, handed out in reads of a
// size the input chooses. (Lines typed at a terminal go through the line
// editor, which the pseudo-terminal tests of tests/e2e drive.) The commands the tool executes, and
// its exit code, must be those of a plain model of the prompt's rules.
// Nothing may be read or written outside a buffer (the sanitizers watch),
// and no block or handle may be left when the tool ends.
//
// The input: a flag byte (bit 0 unused; bits 1 to 3: the read size, 1 << n bytes, 0 = as large as asked; bit 4: piped input in the
// statement mode, whose commands must each be a piece of the input), two
// bytes of a position and two of a count: the byte at that position of the
// rest is repeated that many times more, so that lines longer than the
// limit come up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tool-fuzz.h"

namespace {

constexpr size_t kLimit = 10230;    // characters a prompt line holds
constexpr size_t kHeader = 5;       // flag byte, position, count

// What the model says a run must do.
struct Expected {
    std::vector<std::string> commands;  // texts executed, in order
    int exitCode = 1;                   // WinMain's result
};

bool IsBlank(const std::string& line) {
    return line.find_first_not_of(" \t") == std::string::npos;
}

// A quit word (quit, exit or \q in any case) with blanks and tabs around
// it and one ';' after it or not.
bool IsQuit(const std::string& line) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return false;
    size_t end = line.find_first_of(" \t;", start);
    std::string word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    for (char& c : word) c = static_cast<char>(c | 0x20);
    if (word != "quit" && word != "exit" && word != "\\q") return false;
    if (end == std::string::npos) return true;
    size_t after = line.find_first_not_of(" \t", end);
    if (after != std::string::npos && line[after] == ';') after++;
    return after >= line.size() || IsBlank(line.substr(after));
}

// The byte-order mark that piped input drops at its very start.
const char kMark[] = "\xEF\xBB\xBF";

// The input as the piped reader hands its lines on: without a byte-order
// mark at the start, each line without the carriage return before its end.
std::string PipedText(const std::string& input) {
    std::string text = input.compare(0, 3, kMark) == 0 ? input.substr(3) : input;
    std::string lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        size_t stop = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(start, stop - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines += line + (end == std::string::npos ? "" : "\n");
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// A finished line: true when the prompt goes on after it.
bool Finish(Expected* e, const std::string& line, size_t length, bool holdsNul) {
    if (length > kLimit || holdsNul) {
        e->exitCode = 1;
        return true;
    }
    if (IsQuit(line)) return false;
    if (IsBlank(line)) return true;
    e->commands.push_back(line);
    e->exitCode = 0;
    return true;
}

// Piped input: lines end at a line feed, a carriage return before the end
// is dropped, every other byte is kept; a byte-order mark at the very
// start is dropped.
Expected PipedModel(const std::string& piped) {
    Expected e;
    const std::string input = piped.compare(0, 3, kMark) == 0 ? piped.substr(3) : piped;
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        size_t stop = end == std::string::npos ? input.size() : end;
        std::string line = input.substr(start, stop - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        bool holdsNul = line.find('\0') != std::string::npos;
        if (!Finish(&e, line, line.size(), holdsNul)) break;
        start = stop + 1;
    }
    return e;
}

// The rest of the input with the chosen byte repeated.
std::string Expand(const uint8_t* data, size_t size) {
    std::string rest(reinterpret_cast<const char*>(data + kHeader), size - kHeader);
    size_t at = (static_cast<size_t>(data[1]) << 8 | data[2]);
    size_t count = (static_cast<size_t>(data[3]) << 8 | data[4]);
    if (!rest.empty()) {
        at %= rest.size();
        rest.insert(at, count, rest[at]);
    }
    return rest;
}

}  // namespace

// The statement mode on piped input: every command it runs is a piece of
// the lines it read, joined as they came.
void CheckStatements(const std::string& input, char** argv) {
    static char statements[] = "/MULTILINE";
    argv[7] = statements;
    ToolFuzz_Run(8, argv);
    argv[7] = nullptr;
    ToolFuzz_DrainInput();
    const std::string text = PipedText(input);
    for (int n = 1; n <= FakeOdbc_CountOf("SQLExecDirect"); n++) {
        const FakeCall* call = FakeOdbc_NthCall("SQLExecDirect", n);
        if (call != nullptr && text.find(call->text[0]) == std::string::npos) std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    static char program[] = "querist";
    static char a1[] = "/DB", a2[] = "fake", a3[] = "/USER", a4[] = "u", a5[] = "/PASS";
    static char a6[8];
    static char* argv[] = {program, a1, a2, a3, a4, a5, a6, nullptr, nullptr};
    // Sys_WipeArg overwrites the password in place: give it back every run.
    a6[0] = 'p';
    a6[1] = 0;
    FakeOdbc_Reset();
    SysDouble_Reset();
    int statements = (data[0] >> 4) & 1;
    int shift = (data[0] >> 1) & 7;
    SysDouble_SetChunk(shift == 0 ? 0 : 1 << shift);
    std::string input = Expand(data, size);
    for (char c : input) {
        int key = static_cast<unsigned char>(c);
        SysDouble_PushKeys(&key, 1);
    }
    if (statements) {
        CheckStatements(input, argv);
        return 0;
    }
    Expected expected = PipedModel(input);
    int exitCode = ToolFuzz_Run(7, argv);
    ToolFuzz_DrainInput();
    if (exitCode != expected.exitCode) std::abort();
    if (FakeOdbc_CountOf("SQLExecDirect") != static_cast<int>(expected.commands.size())) std::abort();
    for (size_t n = 0; n < expected.commands.size(); n++) {
        const char* text = FakeOdbc_NthCall("SQLExecDirect", static_cast<int>(n + 1))->text[0];
        if (expected.commands[n] != text) std::abort();
    }
    return 0;
}
