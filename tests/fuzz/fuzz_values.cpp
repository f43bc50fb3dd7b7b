// Value rendering with generated driver answers: the fuzzer's bytes choose the
// columns (type and reported size, hostile sizes included), the values of a few
// rows (kind, length, SQL_NO_TOTAL), lies about indicators and unterminated
// cut texts, and the caller's buffer sizes. Every rendering must be a
// terminated text inside the caller's buffer, and the fast renderings
// must give the formatter's text; the sanitizers catch any read or write
// outside a bound buffer or the caller's.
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

// The SQL type of long text, whose value is a text as well.
constexpr int kLongText = -1;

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

// The text of the column's value by the formatter, from its value form, for
// the columns of a fast rendering (ODBC_FAST_*); 0 for others
// and for a real that the formatter has no digits for.
int FormatterText(OdbcRequest* request, OdbcColumn* column, int index, char* text, int size) {
    alignas(8) unsigned char raw[sizeof(OdbcDateTime)] = {};
    if (Odbc_GetValue(request, index, raw, sizeof raw) != 1) return 0;
    switch (column->fastRendering) {
        case ODBC_FAST_INT64: case ODBC_FAST_BIT: {
            int64_t v;
            std::memcpy(&v, raw, sizeof v);
            Str_Printf(text, size, "%I64d", v);
            return 1;
        }
        case ODBC_FAST_REAL: case ODBC_FAST_DOUBLE: {
            double v;
            if (column->fastRendering == ODBC_FAST_REAL) {
                float f;
                std::memcpy(&f, raw, sizeof f);
                v = static_cast<double>(f);
            } else {
                std::memcpy(&v, raw, sizeof v);
            }
            if (!(v < 18446744073709551616.0 && v > -18446744073709551616.0)) return 0;
            Str_Printf(text, size, "%.4f", v);
            return 1;
        }
        case ODBC_FAST_DATE: case ODBC_FAST_STAMP: {
            OdbcDateTime d;
            std::memcpy(&d, raw, sizeof d);
            Str_Printf(text, size, "%d/%d/%d %.2d:%.2d:%.2d", d.month + 1, d.day, d.year + 1900,
                       d.hour, d.minute, d.second);
            return 1;
        }
        default: return 0;
    }
}

// Renders the column with Odbc_PlaceText again and, for an ordinary value of
// a column of a fast rendering, checks the text and its length against the
// formatter's rendering of the same value.
void CheckFastRendering(OdbcRequest* request, int index, int size) {
    OdbcColumn* column = Odbc_ColumnAt(request, index);
    if (column == nullptr || size < 48 || column->lengthIndicator < -1 ||
        column->lengthIndicator >= size) {
        return;
    }
    std::vector<char> placed(static_cast<size_t>(size));
    std::vector<char> expected(static_cast<size_t>(size));
    int length = -1;
    Odbc_PlaceText(request, index, placed.data(), size, &length);
    // A text keeps its zero bytes, so its length may pass them; every other
    // rendering is one terminated text.
    const bool text = column->translatedType == ODBC_FORM_TEXT || column->sqlType == kLongText;
    if (length < 0 || length >= size || placed[static_cast<size_t>(length)] != 0 ||
        (!text && std::strlen(placed.data()) != static_cast<size_t>(length))) {
        std::abort();  // the stored length is not the text's
    }
    if (FormatterText(request, column, index, expected.data(), size) &&
        std::strcmp(placed.data(), expected.data()) != 0) {
        std::abort();  // the row path's own form differs from the formatter
    }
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
        // The fast renderings against the formatter, for an ordinary value.
        CheckFastRendering(request, i, size);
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
