// limit: the least a client can do that binds every column as the tool does
// (the C type of its SQL type, buffers of the tool's sizes, ODBC 2 handles)
// and writes the tool's report byte for byte, as the benchmark's conforming
// limit. The frame and column listings are printed once and cost nothing per
// row; each row is rendered straight into the output buffer by a converter
// chosen per column when the columns are described.
//
//   limit [-r N | -x N] DSN USER PASSWORD SQL
//
//   -r N  fetch N rows per call: SQL_ATTR_ROW_ARRAY_SIZE with SQLFetch
//   -x N  fetch N rows per call: SQL_ROWSET_SIZE with SQLExtendedFetch
//
// Renders the column types of fixed form (integers, bit, reals, date,
// timestamp) and the bound text types; any other column type is refused
// before the first fetch. Exits 0 when every row was fetched, 1 on a failure
// (with the driver's first diagnostic on stderr), 2 on a usage error or a
// column type it does not render.
//
// It keeps its own number writers (digits by pairs, "%.4f" with the tool's
// rounding) on purpose, close to the tool's own: it links nothing of the
// tool, so that the limit it measures stays a program of its own, and any
// change of the tool's writers shows against it.
#include <sql.h>
#include <sqlext.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "odbc-report.h"

namespace {

// Columns, rows per fetch, the tool's value buffer and the output buffer.
enum : int {
    kMaxColumns = 256,
    kMaxRows = 1000,
    kValueSize = 320,          // the tool's buffer of one value: a text reaching it is too large
    kBindLimit = 10240,        // the largest bound buffer before its extra byte
    kMinimumBuffer = 512,      // the smallest bound buffer before its extra byte
    kCellBytes = kValueSize + 3,
    kOutputBuffer = 1 << 20,
};

// How a column's value becomes text; chosen once per column.
enum Form { FORM_BIT, FORM_INT64, FORM_UINT64, FORM_REAL, FORM_DOUBLE, FORM_DATE, FORM_STAMP,
            FORM_TEXT };

// One column: its listing fields, its converter and its bound arrays.
struct Column {
    char name[80];         // name from SQLDescribeCol
    SQLSMALLINT sqlType;   // SQL type code
    int translated;        // the tool's value form number, shown as XLT
    int width;             // the tool's display width
    const char* typeName;  // the tool's description of the SQL type
    Form form;             // the converter of its values
    SQLSMALLINT cType;     // C type it is bound as
    SQLLEN element;        // bytes of one row's buffer, as the tool sizes it
    SQLLEN stride;         // bytes from one row's value to the next: the C type's own
                           // size for the fixed forms (a driver fills arrays of them
                           // packed), the buffer size for text
    unsigned char* data;   // rows * stride bytes, at least element
    SQLLEN* length;        // one indicator per row
};

Column g_columns[kMaxColumns];
SQLUSMALLINT g_status[kMaxRows];  // row status of a block fetch
SQLULEN g_fetched;                // rows the last block fetch brought
char g_output[kOutputBuffer];     // rows are rendered straight into it
char* g_at = g_output;            // the end of what it holds

// The two-digit groups 00 to 99, for converting digits two at a time.
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Prints the first diagnostic record of a handle with what failed. Returns 1.
int Report(SQLSMALLINT type, SQLHANDLE handle, const char* what) {
    return BenchReport("limit", type, handle, what);
}

// Hands what the output buffer holds to stdout.
void Drain() {
    std::fwrite(g_output, 1, static_cast<size_t>(g_at - g_output), stdout);
    g_at = g_output;
}

// Appends a text of fixed size outside the row path (frame and listing lines).
void Put(const char* text) {
    size_t n = std::strlen(text);
    if (static_cast<size_t>(g_output + kOutputBuffer - g_at) <= n) Drain();
    std::memcpy(g_at, text, n);
    g_at += n;
}

// Writes the decimal digits of value at p, two at a time; returns the end.
char* PutDigits(char* p, uint64_t value) {
    int n = 1;
    for (uint64_t v = value; v >= 10; v /= 10) n++;
    char* end = p + n;
    char* q = end;
    while (value >= 100) {
        const char* pair = kPairs + 2 * (value % 100);
        value /= 100;
        *--q = pair[1];
        *--q = pair[0];
    }
    if (value >= 10) {
        *--q = kPairs[2 * value + 1];
        *--q = kPairs[2 * value];
    } else {
        *--q = static_cast<char>('0' + value);
    }
    return end;
}

// "%d" and "%I64d": a sign, then the digits of the magnitude.
char* PutSigned(char* p, int64_t value) {
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
        *p++ = '-';
        magnitude = 0 - magnitude;
    }
    return PutDigits(p, magnitude);
}

// "%.2d" of a field from 0 to 65535.
char* PutTwo(char* p, unsigned value) {
    if (value >= 100) return PutDigits(p, value);
    p[0] = kPairs[2 * value];
    p[1] = kPairs[2 * value + 1];
    return p + 2;
}

// A fraction 0 <= f < 1 times 10^4, rounded to the nearest integer with
// halves up on f's exact value (its significand m times 2^-shift), as the
// tool's formatter rounds it.
uint64_t ScaledFraction4(double f) {
    uint64_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    const uint64_t significand = bits & ((uint64_t{1} << 52) - 1);
    const uint64_t m = exponent != 0 ? significand | (uint64_t{1} << 52) : significand;
    const int shift = exponent != 0 ? 1075 - exponent : 1074;
    if (m == 0 || shift > 85) return 0;
    const unsigned __int128 scaled = static_cast<unsigned __int128>(m) * 10000u;
    return static_cast<uint64_t>((scaled + (static_cast<unsigned __int128>(1) << (shift - 1))) >> shift);
}

// "%.4f" as the tool's formatter gives it: the whole part and the fraction
// rounded separately, halves up; NaN and magnitudes of 2^64 or more as its
// marker texts.
char* PutFixed4(char* p, double x) {
    if (x < 0.0) {
        *p++ = '-';
        x = -x;
    }
    if (std::isnan(x) || x >= 18446744073709551616.0) {
        std::memcpy(p, std::isnan(x) ? "1.#QNAN0" : "1.#INF00", 8);
        return p + 8;
    }
    double whole = std::floor(x);
    uint64_t g = static_cast<uint64_t>(whole);
    unsigned m = static_cast<unsigned>(ScaledFraction4(x - whole));
    if (m >= 10000) {
        g++;
        m -= 10000;
    }
    p = PutDigits(p, g);
    *p++ = '.';
    p = PutTwo(p, m / 100);
    return PutTwo(p, m % 100);
}

// "%d/%d/%d %.2d:%.2d:%.2d" of month, day, year and the time of day.
char* PutDateTime(char* p, unsigned month, unsigned day, int year, unsigned hour,
                  unsigned minute, unsigned second) {
    p = PutDigits(p, month);
    *p++ = '/';
    p = PutDigits(p, day);
    *p++ = '/';
    p = PutSigned(p, year);
    *p++ = ' ';
    p = PutTwo(p, hour);
    *p++ = ':';
    p = PutTwo(p, minute);
    *p++ = ':';
    return PutTwo(p, second);
}

// A bound text: its bytes up to the indicator (or the terminator when the
// driver gave no total), or the tool's notice when it reaches the value buffer.
char* PutText(char* p, const Column* c, const unsigned char* v, SQLLEN length) {
    if (length >= kValueSize) {
        return p + std::snprintf(p, kCellBytes, "** Too Large (%d: %d > %d)",
                                 static_cast<int>(c->element),
                                 static_cast<int>(length > INT32_MAX ? INT32_MAX : length),
                                 kValueSize);
    }
    size_t n = length >= 0 ? static_cast<size_t>(length)
                           : strnlen(reinterpret_cast<const char*>(v), kValueSize - 1);
    std::memcpy(p, v, n);
    return p + n;
}

// Renders the value of column c in row r at p; a NULL as the tool shows it.
char* PutValue(char* p, const Column* c, SQLULEN r) {
    const unsigned char* v = c->data + r * static_cast<SQLULEN>(c->stride);
    SQLLEN length = c->length[r];
    int null = length == SQL_NULL_DATA;
    switch (c->form) {
        case FORM_BIT: *p = !null && v[0] != 0 ? '1' : '0'; return p + 1;
        case FORM_INT64: {
            SQLBIGINT x = 0;
            if (!null) std::memcpy(&x, v, sizeof x);
            return PutSigned(p, x);
        }
        case FORM_UINT64: {
            SQLUBIGINT x = 0;
            if (!null) std::memcpy(&x, v, sizeof x);
            return PutDigits(p, x);
        }
        case FORM_REAL: {
            float x = 0.0f;
            if (!null) std::memcpy(&x, v, sizeof x);
            return PutFixed4(p, static_cast<double>(x));
        }
        case FORM_DOUBLE: {
            double x = 0.0;
            if (!null) std::memcpy(&x, v, sizeof x);
            return PutFixed4(p, x);
        }
        case FORM_DATE: {
            DATE_STRUCT d = {};
            if (null) return PutDateTime(p, 1, 0, 1900, 0, 0, 0);
            std::memcpy(&d, v, sizeof d);
            return PutDateTime(p, d.month, d.day, d.year, 0, 0, 0);
        }
        case FORM_STAMP: {
            TIMESTAMP_STRUCT s = {};
            if (null) return PutDateTime(p, 1, 0, 1900, 0, 0, 0);
            std::memcpy(&s, v, sizeof s);
            return PutDateTime(p, s.month, s.day, s.year, s.hour, s.minute, s.second);
        }
        case FORM_TEXT: return null ? p : PutText(p, c, v, length);
    }
    return p;
}

// Renders row r of the block as the tool does: every value in quotes with a
// blank after it, then a newline.
void PutRow(SQLSMALLINT count, SQLULEN r) {
    if (g_output + kOutputBuffer - g_at < count * kCellBytes + 1) Drain();
    char* p = g_at;
    for (SQLSMALLINT i = 0; i < count; i++) {
        *p++ = '\'';
        p = PutValue(p, &g_columns[i], r);
        *p++ = '\'';
        *p++ = ' ';
    }
    *p++ = '\n';
    g_at = p;
}

// How the tool fetches and shows one SQL type, as in its column table.
struct TypeRow {
    SQLSMALLINT sqlType;     // the code
    const char* typeName;    // the tool's description
    uint32_t widthPerSize;   // 1: the width counts the column size, 0: it is fixed
    uint32_t widthAdd;       // added to the size, or the fixed width
    uint32_t neededPerSize;  // 1: the needed size counts the column size, 0: it is fixed
    uint32_t neededAdd;      // added to the size, or the fixed needed size
    SQLSMALLINT cType;       // C type it is bound as
    SQLLEN cSize;            // bytes of one value of the C type; 0 for text
    int translated;          // XLT
    Form form;               // converter
};

// The rows of the tool's column table for the types limit renders.
constexpr TypeRow kTypes[] = {
    {SQL_BIT, "Bit", 0, 1, 0, 2, SQL_C_BIT, 1, 3, FORM_BIT},
    {SQL_TINYINT, "Integer", 1, 1, 0, 8, SQL_C_SBIGINT, 8, 3, FORM_INT64},
    {SQL_BIGINT, "Big Integer", 1, 1, 0, 8, SQL_C_SBIGINT, 8, 4, FORM_INT64},
    {SQL_INTEGER, "Integer", 1, 1, 0, 8, SQL_C_SBIGINT, 8, 3, FORM_INT64},
    {SQL_SMALLINT, "Integer", 1, 1, 0, 8, SQL_C_SBIGINT, 8, 3, FORM_INT64},
    {SQL_FLOAT, "Double", 0, 20, 0, 8, SQL_C_DOUBLE, 8, 6, FORM_DOUBLE},
    {SQL_REAL, "Real", 0, 20, 0, 4, SQL_C_FLOAT, 4, 5, FORM_REAL},
    {SQL_DOUBLE, "Double", 0, 20, 0, 8, SQL_C_DOUBLE, 8, 6, FORM_DOUBLE},
    {SQL_DATE, "Date", 0, 12, 0, 6, SQL_C_DATE, 6, 7, FORM_DATE},
    {SQL_TIMESTAMP, "TimeStamp", 0, 20, 0, 16, SQL_C_TIMESTAMP, 16, 7, FORM_STAMP},
    {SQL_CHAR, "Char", 1, 0, 4, 1, SQL_C_CHAR, 0, 2, FORM_TEXT},
    {SQL_VARCHAR, "Char", 1, 0, 4, 1, SQL_C_CHAR, 0, 2, FORM_TEXT},
    {SQL_NUMERIC, "Numeric", 1, 2, 1, 3, SQL_C_CHAR, 0, 2, FORM_TEXT},
    {SQL_DECIMAL, "Numeric", 1, 2, 1, 3, SQL_C_CHAR, 0, 2, FORM_TEXT},
    {SQL_WCHAR, "Unicode", 1, 0, 4, 1, SQL_C_CHAR, 0, 2, FORM_TEXT},
    {SQL_WVARCHAR, "Unicode", 1, 0, 4, 1, SQL_C_CHAR, 0, 2, FORM_TEXT},
};

// Describes column number i + 1 and sizes it like the tool. Returns 1, or 0
// for a failed description or a type limit does not render.
int Describe(SQLHSTMT stmt, SQLSMALLINT i, SQLULEN rows) {
    Column* c = &g_columns[i];
    SQLSMALLINT nameLength = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLRETURN rc = SQLDescribeCol(stmt, static_cast<SQLUSMALLINT>(i + 1),
                                  reinterpret_cast<SQLCHAR*>(c->name), 79, &nameLength,
                                  &c->sqlType, &size, &digits, &nullable);
    if (rc != SQL_SUCCESS) return Report(SQL_HANDLE_STMT, stmt, "SQLDescribeCol") - 1;
    for (const TypeRow& t : kTypes) {
        if (t.sqlType != c->sqlType) continue;
        uint32_t size32 = static_cast<uint32_t>(size);
        c->width = static_cast<int>(t.widthPerSize * size32 + t.widthAdd);
        uint32_t needed = t.neededPerSize * size32 + t.neededAdd;
        if (needed > kBindLimit) needed = kBindLimit;
        if (needed < kMinimumBuffer) needed = kMinimumBuffer;
        c->element = static_cast<SQLLEN>(needed + 1);
        c->typeName = t.typeName;
        c->translated = t.translated;
        c->form = t.form;
        c->cType = t.cType;
        // An integer column the driver calls unsigned is bound as unsigned 64 bits.
        SQLLEN isUnsigned = SQL_FALSE;
        if (t.form == FORM_INT64 &&
            SQL_SUCCEEDED(SQLColAttribute(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_DESC_UNSIGNED,
                                          nullptr, 0, nullptr, &isUnsigned)) &&
            isUnsigned == SQL_TRUE) {
            c->form = FORM_UINT64;
            c->cType = SQL_C_UBIGINT;
        }
        c->stride = t.cSize > 0 ? t.cSize : c->element;
        size_t bytes = rows * static_cast<size_t>(c->stride);
        if (bytes < static_cast<size_t>(c->element)) bytes = static_cast<size_t>(c->element);
        c->data = static_cast<unsigned char*>(std::calloc(bytes, 1));
        c->length = static_cast<SQLLEN*>(std::calloc(rows, sizeof(SQLLEN)));
        return c->data != nullptr && c->length != nullptr;
    }
    std::fprintf(stderr, "limit: column %d has SQL type %d, which limit does not render\n", i + 1,
                 c->sqlType);
    return 0;
}

// Prints the tool's column listing (the tool prints it, then the library).
void ListColumns(SQLSMALLINT count) {
    char line[256];
    Put("                     Name      Index      Width Type  XLT Description\n");
    for (SQLSMALLINT i = 0; i < count; i++) {
        const Column* c = &g_columns[i];
        std::snprintf(line, sizeof line, "%25.79s [%2d of %2d] %10d %4d %4d %s\n", c->name, i + 1,
                      count, c->width, c->sqlType, c->translated, c->typeName);
        Put(line);
    }
}

// How rows are fetched: one per SQLFetch, or a block per call.
enum Mode { MODE_ROW, MODE_ARRAY, MODE_EXTENDED };

// Sets the block size for the mode. Returns 1, or 0 after a report.
int SetBlock(SQLHSTMT stmt, Mode mode, SQLULEN rows) {
    if (mode == MODE_ROW) return 1;
    SQLRETURN rc;
    if (mode == MODE_EXTENDED) {
        rc = SQLSetStmtOption(stmt, SQL_ROWSET_SIZE, rows);
    } else {
        rc = SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0);
        if (SQL_SUCCEEDED(rc)) rc = SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, g_status, 0);
        if (SQL_SUCCEEDED(rc)) rc = SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &g_fetched, 0);
    }
    if (!SQL_SUCCEEDED(rc)) return Report(SQL_HANDLE_STMT, stmt, "setting the block size") - 1;
    return 1;
}

// Fetches the next block (or row); g_fetched tells the rows it holds.
SQLRETURN FetchBlock(SQLHSTMT stmt, Mode mode) {
    if (mode == MODE_EXTENDED) return SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &g_fetched, g_status);
    SQLRETURN rc = SQLFetch(stmt);
    if (mode == MODE_ROW) g_fetched = 1;
    return rc;
}

// Fetches every row and renders it. Returns 0 when the rows ran to the end, else 1.
int ListRows(SQLHSTMT stmt, SQLSMALLINT count, Mode mode) {
    SQLRETURN rc;
    while ((rc = FetchBlock(stmt, mode)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        for (SQLULEN r = 0; r < g_fetched; r++) {
            if (mode != MODE_ROW && g_status[r] != SQL_ROW_SUCCESS &&
                g_status[r] != SQL_ROW_SUCCESS_WITH_INFO) {
                std::fprintf(stderr, "limit: row status %d\n", g_status[r]);
                return 1;
            }
            PutRow(count, mode == MODE_ROW ? 0 : r);
        }
    }
    if (rc != SQL_NO_DATA) return Report(SQL_HANDLE_STMT, stmt, "SQLFetch");
    return 0;
}

// Runs the SQL text and writes the tool's report of it. Returns the exit status.
int Run(SQLHSTMT stmt, const char* sql, Mode mode, SQLULEN rows) {
    Put("\n:CMD BEGIN:\n");
    Put(sql);
    Put("\n:CMD END:\n");
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (!SetBlock(stmt, mode, rows)) return 1;
    SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) return Report(SQL_HANDLE_STMT, stmt, "SQLExecDirect");
    SQLSMALLINT count = 0;
    SQLNumResultCols(stmt, &count);
    if (count > kMaxColumns) count = kMaxColumns;
    for (SQLSMALLINT i = 0; i < count; i++) {
        if (!Describe(stmt, i, rows)) return 2;
        Column* c = &g_columns[i];
        SQLBindCol(stmt, static_cast<SQLUSMALLINT>(i + 1), c->cType, c->data, c->element,
                   c->length);
    }
    ListColumns(count);
    ListColumns(count);
    int status = count > 0 ? ListRows(stmt, count, mode) : 0;
    clock_gettime(CLOCK_MONOTONIC, &end);
    char line[64];
    double seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                     static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    std::snprintf(line, sizeof line, "\n:CMD PROCESSED IN %.2f SECS:\n", seconds);
    Put(line);
    return status;
}

// Logs in with the version 2 handles the tool uses, runs the SQL text and
// logs out. Returns the exit status of Run, or 1 when the login failed.
int Session(char** argv, Mode mode, SQLULEN rows) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocEnv(&env);
    SQLAllocConnect(env, &dbc);
    char line[256];
    std::snprintf(line, sizeof line, "Logging into '%s' using account '%s'...\n", argv[0], argv[1]);
    Put(line);
    int status = 1;
    SQLRETURN rc = SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(argv[0]), SQL_NTS,
                              reinterpret_cast<SQLCHAR*>(argv[1]), SQL_NTS,
                              reinterpret_cast<SQLCHAR*>(argv[2]), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
        Report(SQL_HANDLE_DBC, dbc, "SQLConnect");
    } else {
        if (SQL_SUCCEEDED(SQLAllocStmt(dbc, &stmt))) {
            status = Run(stmt, argv[3], mode, rows);
            SQLFreeStmt(stmt, SQL_DROP);
        }
        SQLDisconnect(dbc);
    }
    SQLFreeConnect(dbc);
    SQLFreeEnv(env);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Mode mode = MODE_ROW;
    SQLULEN rows = 1;
    if (argc == 7 && (std::strcmp(argv[1], "-r") == 0 || std::strcmp(argv[1], "-x") == 0)) {
        mode = argv[1][1] == 'r' ? MODE_ARRAY : MODE_EXTENDED;
        rows = std::strtoul(argv[2], nullptr, 10);
        argv += 2;
        argc -= 2;
    }
    if (argc != 5 || rows < 1 || rows > kMaxRows) {
        std::fprintf(stderr, "usage: limit [-r N | -x N] DSN USER PASSWORD SQL  (N from 1 to %d)\n",
                     kMaxRows);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    int status = Session(argv + 1, mode, rows);
    Drain();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) status = 1;
    return status;
}
