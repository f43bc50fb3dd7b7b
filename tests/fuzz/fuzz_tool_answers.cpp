// Fuzz target of the whole tool against fuzzed driver answers: options, the
// run stage, the prompt and a real results log file, with several commands on
// one request. Before every execution the fuzzer's bytes script what the fake
// driver manager answers to it: the column count, each column's type, size,
// name (long names warn, as MariaDB's do) and unsigned attribute, the
// results of the command (results without columns included), its rows and
// their values, lying indicators, cut texts without terminator, indicators
// left unwritten, per-value fetch errors, and single calls of the column,
// binding, fetch and result functions answering an error, a warning or no
// data, with the diagnostic they leave. Nothing may be read or written
// outside a live buffer (the sanitizers watch), and no block or handle may
// be left when the tool ends.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool-fuzz.h"

namespace {

// Takes bytes from the front of the fuzzer's input and, once it is used up,
// from its start again (at most kMaxReads bytes in all, then zeros): a few
// bytes already script every command of a run, each from another position.
constexpr size_t kMaxReads = 4096;
struct Input {
    const uint8_t* start;  // the input
    size_t size;           // its bytes
    size_t reads;          // bytes taken so far

    uint8_t Byte() {
        if (size == 0 || reads >= kMaxReads) return 0;
        return start[reads++ % size];
    }
    uint32_t Word() { return static_cast<uint32_t>(Byte()) << 8 | Byte(); }
    uint64_t Long() {
        uint64_t value = 0;
        for (int i = 0; i < 8; i++) value = value << 8 | Byte();
        return value;
    }
};

Input g_in;

const int kTypes[] = {-11, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1, 0,
                      1,   2,   3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 93, -100};

const uint64_t kSizes[] = {0, 1, 8, 10, 20, 200, 255, 511, 512, 513, 8190, 10240, 10241, 65535,
                           2147483647ULL, 4294967295ULL, 0xFFFFFFFFFFFFFFFFULL};

// The calls whose single answers are fuzzed, and the answers.
const char* const kFunctions[] = {"SQLDescribeCol", "SQLBindCol",     "SQLFetch",
                                  "SQLGetData",     "SQLColAttribute", "SQLMoreResults",
                                  "SQLNumResultCols"};
const int kResults[] = {-1, 1, 100, -2};
const char* const kStates[] = {"22008", "22003", "22018", "01004", "01S07", "08S01", "S1000", "24000"};

constexpr int kMaxColumns = 8;
constexpr int kMaxRows = 4;
constexpr int kMaxLength = 2048;
constexpr int kMaxCommands = 5;

char g_pool[kMaxLength + 1];   // bytes the texts and binaries are cut from
char g_names[kMaxColumns][160];
int g_rules = 0;               // result rules set in this run (the fake keeps 64)
int g_diags = 0;               // diagnostics queued in this run (the fake keeps 16)

// One value: a kind byte (its low 4 bits the kind, its high 4 bits the
// length of a text or bytes value in steps of 136, up to 2040), then what
// the kind needs.
FakeValue Value() {
    uint8_t pick = g_in.Byte();
    int length = (pick >> 4) * 136;
    FakeValue value;
    switch (pick & 15) {
        case 0: value = FakeOdbc_Null(); break;
        case 1: value = FakeOdbc_Int(static_cast<int8_t>(g_in.Byte())); break;
        case 2: value = FakeOdbc_Int(static_cast<int64_t>(g_in.Long())); break;
        case 3: value = FakeOdbc_Real(static_cast<int8_t>(g_in.Byte()) / 4.0); break;
        case 4: {
            uint64_t bits = g_in.Long();
            double real;
            std::memcpy(&real, &bits, sizeof real);
            value = FakeOdbc_Real(real);  // any double: huge, infinite, NaN
            break;
        }
        case 5: value = FakeOdbc_Bytes(g_pool, length); value.kind = FAKE_TEXT; break;
        case 6: value = FakeOdbc_Bytes(g_pool, length); break;
        case 7: value = FakeOdbc_Date(static_cast<int16_t>(g_in.Word()), g_in.Byte() % 14, g_in.Byte() % 33); break;
        case 8: value = FakeOdbc_Time(g_in.Word() % 1000, g_in.Byte() % 61, g_in.Byte() % 61); break;
        case 9:
            value = FakeOdbc_Timestamp(static_cast<int16_t>(g_in.Word()), g_in.Byte() % 14,
                                       g_in.Byte() % 33, g_in.Byte() % 25, g_in.Byte() % 61,
                                       g_in.Byte() % 61, 0);
            break;
        case 10: value = FakeOdbc_Bytes(g_pool, length); value.kind = FAKE_TEXT; value.noTotal = 1; break;
        case 11: value = FakeOdbc_Text("-838:59:59"); break;
        default: value = FakeOdbc_Guid(reinterpret_cast<const unsigned char*>(g_pool)); break;
    }
    return value;
}

// Scripts the answers to one execution from the fuzzer's bytes, kept short
// so that a few bytes already script a whole command:
// - a byte: the column count (low 4 bits, up to 8), the number of results
//   (bits 4-5, 1 to 3) and whether the hostile answers byte follows (bit 6);
// - per column two bytes: the type (low 5 bits) and a long name of 79 to 94
//   bytes, which warns (bit 7); the size (low 5 bits, bits 5-6 pick a 64-bit
//   one) and the unsigned attribute (bit 7);
// - the column count of each result after the first, a byte each;
// - a byte: the number of rows (up to 4), then each row's values;
// - the hostile answers byte: a lying indicator (bit 0), unterminated cut
//   texts (bit 1), an unwritten indicator (bit 2), a per-value fetch error
//   (bit 3), and up to 3 single calls answering an error, a warning or no
//   data (bits 6-7), each with the bytes it needs.
void ScriptExecution(int) {
    FakeColumn columns[kMaxColumns] = {};
    uint8_t head = g_in.Byte();
    int count = (head & 15) % (kMaxColumns + 1);
    for (int i = 0; i < count; i++) {
        uint8_t kind = g_in.Byte();
        uint8_t sizing = g_in.Byte();
        int nameLength = kind & 0x80 ? 79 + (sizing & 15) : 1 + i;
        std::memset(g_names[i], 'n', static_cast<size_t>(nameLength));
        g_names[i][nameLength] = 0;
        uint64_t size = kSizes[(sizing & 31) % (sizeof kSizes / sizeof kSizes[0])];
        if ((sizing & 0x60) == 0x60) size = g_in.Long();
        columns[i] = {g_names[i], kTypes[(kind & 31) % (sizeof kTypes / sizeof kTypes[0])], size,
                      sizing >> 7};
    }
    FakeOdbc_SetColumns(columns, count);
    int results = 1 + ((head >> 4) & 3) % 3;
    int shapes[3] = {count, 0, 0};
    for (int r = 1; r < results; r++) shapes[r] = g_in.Byte() % (count + 1);
    FakeOdbc_SetResultShapes(shapes, results > 1 ? results : 0);
    int rows = count > 0 ? g_in.Byte() % (kMaxRows + 1) : 0;
    for (int r = 0; r < rows; r++) {
        FakeValue values[kMaxColumns];
        for (int i = 0; i < count; i++) values[i] = Value();
        FakeOdbc_AddRow(values);
    }
    FakeOdbc_SetIndicator(0, 0);
    FakeOdbc_SetUnterminatedText(0);
    FakeOdbc_SetSilentIndicator(0);
    FakeOdbc_SetValueError(0, 0, nullptr);
    if (count == 0 || (head & 0x40) == 0) return;
    uint8_t lies = g_in.Byte();
    if (lies & 1) FakeOdbc_SetIndicator(1 + g_in.Byte() % count, static_cast<int64_t>(g_in.Long()));
    FakeOdbc_SetUnterminatedText(lies & 2);
    if (lies & 4) FakeOdbc_SetSilentIndicator(1 + g_in.Byte() % count);
    if (lies & 8) {
        FakeOdbc_SetValueError(g_in.Byte() % kMaxRows, 1 + g_in.Byte() % count,
                               kStates[g_in.Byte() % 3]);
    }
    int answers = lies >> 6;
    for (int k = 0; k < answers && g_rules < 48; k++, g_rules++) {
        uint8_t which = g_in.Byte();
        const char* function = kFunctions[which % (sizeof kFunctions / sizeof kFunctions[0])];
        int nth = 1 + g_in.Byte() % 24;  // a single call: a standing refusal could never end
        FakeOdbc_SetResult(function, nth, kResults[(which >> 4) % 4]);
        if (g_diags < 12) {
            FakeOdbc_QueueDiag(3, kStates[(which >> 6) * 2 % (sizeof kStates / sizeof kStates[0])],
                               0, "[fuzz] answer");
            g_diags++;
        }
    }
}

// The results log of this process's runs, removed when the process ends.
char g_logPath[512];

void RemoveLog() { unlink(g_logPath); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_logPath[0] == 0) {
        const char* directory = std::getenv("TMPDIR");
        std::snprintf(g_logPath, sizeof g_logPath, "%s/querist-fuzz-answers-%d.log",
                      directory != nullptr && directory[0] != 0 ? directory : "/tmp",
                      static_cast<int>(getpid()));
        std::atexit(RemoveLog);
        for (int i = 0; i < kMaxLength; i++) g_pool[i] = static_cast<char>(i % 7 == 0 ? 0xC3 : 'a' + i % 26);
    }
    static char program[] = "querist";
    static char a1[] = "/DB", a2[] = "fake", a3[] = "/USER", a4[] = "u", a5[] = "/PASS";
    static char a6[8];
    static char a7[] = "/LOG";
    static char* argv[] = {program, a1, a2, a3, a4, a5, a6, a7, g_logPath, nullptr};
    a6[0] = 'p';  // Sys_WipeArg overwrites the password in place: give it back every run
    a6[1] = 0;
    g_in = Input{data, size, 0};
    g_rules = 0;
    g_diags = 0;
    FakeOdbc_Reset();
    FakeOdbc_SetExecuteHook(ScriptExecution);
    SysDouble_Reset();
    int commands = 1 + g_in.Byte() % kMaxCommands;
    for (int c = 0; c < commands; c++) SysDouble_PushText("select\n");
    SysDouble_PushText("QUIT\n");
    ToolFuzz_Run(9, argv);
    FakeOdbc_SetExecuteHook(nullptr);
    return 0;
}
