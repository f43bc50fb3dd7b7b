// Value rendering with generated driver answers: the fuzzer's bytes choose the
// columns (type and reported size, hostile sizes included), the values of a few
// rows (kind, length, SQL_NO_TOTAL), lies about indicators and unterminated
// cut texts, and the caller's buffer sizes. Every rendering must be a
// terminated text inside the caller's buffer; the sanitizers catch any read
// or write outside a bound buffer or the caller's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fake-odbc.h"
#include "odbc.h"
#include "sys.h"
#include "tarn-core.h"

namespace {

// Takes bytes from the front of the fuzzer's input; zeros once it is used up.
struct Input {
    const uint8_t* data;  // next byte
    size_t left;          // bytes left

    uint8_t Byte() {
        if (left == 0) return 0;
        left--;
        return *data++;
    }
    uint32_t Word() { return static_cast<uint32_t>(Byte()) << 8 | Byte(); }
    uint64_t Long() {
        uint64_t value = 0;
        for (int i = 0; i < 8; i++) value = value << 8 | Byte();
        return value;
    }
};

const int kTypes[] = {-11, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1, 0,
                      1,   2,   3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 93, -100, 32767};

const uint64_t kSizes[] = {0, 1, 10, 20, 255, 511, 512, 513, 8190, 10240, 10241, 65535,
                           2147483647ULL, 4294967295ULL, 4294967296ULL, 0xFFFFFFFFFFFFFFFFULL};

// Bytes the scripted texts and binaries are cut from.
char g_pool[20000];

uint64_t Size(Input* in) {
    uint8_t pick = in->Byte();
    if (pick < 200) return kSizes[pick % (sizeof kSizes / sizeof kSizes[0])];
    return in->Long();
}

FakeValue Value(Input* in) {
    uint8_t kind = in->Byte() % 9;
    int length = static_cast<int>(in->Word() % sizeof g_pool);
    FakeValue value;
    switch (kind) {
        case 0: value = FakeOdbc_Null(); break;
        case 1: value = FakeOdbc_Int(static_cast<int64_t>(in->Long())); break;
        case 2:
            // Reals the fake can also place as integers.
            value = FakeOdbc_Real(static_cast<int32_t>(in->Long()) / 64.0);
            break;
        case 3: value = FakeOdbc_Bytes(g_pool, length); value.kind = FAKE_TEXT; break;
        case 4: value = FakeOdbc_Bytes(g_pool, length); break;
        case 5: value = FakeOdbc_Date(static_cast<int16_t>(in->Word()), in->Byte(), in->Byte()); break;
        case 6: value = FakeOdbc_Time(in->Byte(), in->Byte(), in->Byte()); break;
        case 7:
            value = FakeOdbc_Timestamp(static_cast<int16_t>(in->Word()), in->Byte(), in->Byte(),
                                       in->Byte(), in->Byte(), in->Byte(), 0);
            break;
        default: value = FakeOdbc_Guid(reinterpret_cast<const unsigned char*>(g_pool)); break;
    }
    value.noTotal = in->Byte() < 16;
    return value;
}

// Renders every column of the current row into buffers of generated sizes,
// each allocated to its exact size so that the sanitizer sees any overrun.
void RenderRow(OdbcRequest* request, int columns, Input* in) {
    for (int i = -1; i <= columns; i++) {
        int size = 1 + static_cast<int>(in->Word() % 700);
        std::vector<char> text(static_cast<size_t>(size));
        Odbc_GetText(request, i, text.data(), size);
        if (i >= 0 && i < columns && std::memchr(text.data(), 0, text.size()) == nullptr) {
            std::abort();  // a rendering without terminator inside the buffer
        }
        // The value forms themselves, in a buffer that holds the largest fixed form.
        std::vector<unsigned char> value(static_cast<size_t>(size) + sizeof(OdbcDateTime));
        Odbc_GetValue(request, i, value.data(), static_cast<int>(value.size()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = false;
    if (!started) {
        static char program[] = "fuzz_values";
        static char* argv[] = {program, nullptr};
        Sys_SetArgs(1, argv);
        Core_Init("debug.log", CORE_NOMSGBOX);
        Mem_Init(0x7FFFFFFF);
        for (size_t i = 0; i < sizeof g_pool; i++) g_pool[i] = static_cast<char>('a' + i % 26);
        started = true;
    }
    Input in{data, size};
    FakeOdbc_Reset();
    FakeColumn columns[4];
    int count = 1 + in.Byte() % 4;
    for (int i = 0; i < count; i++) {
        columns[i] = {"COLUMN", kTypes[in.Byte() % (sizeof kTypes / sizeof kTypes[0])], Size(&in)};
    }
    FakeOdbc_SetColumns(columns, count);
    int rows = 1 + in.Byte() % 3;
    for (int r = 0; r < rows; r++) {
        FakeValue values[4];
        for (int i = 0; i < count; i++) values[i] = Value(&in);
        FakeOdbc_AddRow(values);
    }
    if (in.Byte() < 64) FakeOdbc_SetIndicator(1 + in.Byte() % count, static_cast<int64_t>(in.Long()));
    FakeOdbc_SetUnterminatedText(in.Byte() < 64);

    OdbcConnection* connection = nullptr;
    OdbcRequest* request = nullptr;
    if (Odbc_Create(&connection) && Odbc_Connect(connection, "fuzz", nullptr, nullptr)) {
        Odbc_CreateRequest(&request, connection, 0, 0);
        if (Odbc_Execute(request, "select")) {
            Odbc_DumpColumns(request);
            for (int r = 0; r <= rows; r++) {
                // A fetch that reports a cut ends the rows; the values are rendered anyway.
                int fetched = Odbc_Fetch(request);
                RenderRow(request, count, &in);
                if (!fetched) break;
            }
        }
        Odbc_DestroyRequest(&request);
        Odbc_Disconnect(connection);
    }
    if (connection != nullptr) Odbc_Destroy(&connection);
    return 0;
}
