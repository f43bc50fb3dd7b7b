// cheap: the cheapest ODBC client of a result there is, as the benchmark's
// lower bound of every ODBC program: rows come in blocks of 1,000, each column
// is bound as the C type that costs its driver least (the classes named with
// -t as text, the others as their own C type), and nothing is written but the
// count of rows and long-value bytes at the end. Values that do not fit a
// bound buffer (long text and binary columns) are read with SQLGetData in
// pieces of 64 KiB, one row per fetch.
//
//   cheap [-r N] [-t CLASSES] DSN USER PASSWORD [SQL]
//
//   -r N        rows per fetch (SQL_ATTR_ROW_ARRAY_SIZE), default 1000
//   -t CLASSES  the column classes bound as text, separated by commas: int
//               (tinyint, smallint, integer), bigint, real (real, float,
//               double), date, time, stamp, bit; "all" for every class, "none"
//               (the default) for none. Character, numeric and decimal
//               columns are always text, binary columns binary.
//   SQL         the command to run; without it every line of standard input
//               is a command, its trailing ';' dropped, as a piped script
//
// The calls per command are the least a client that knows nothing of the
// result beforehand makes: SQLExecDirect, SQLNumResultCols, SQLDescribeCol and
// SQLBindCol per column, the fetches, SQLFreeStmt(SQL_CLOSE); the block size
// is set only when it changes and the buffers only grow. Like floor and limit
// it stands alone, with its own log-in and fetch loop, so that what it counts
// is that and nothing of the tool's.
//
// Exits 0 when every command ran and its rows were fetched, 1 on a failure
// (with the driver's first diagnostic on stderr), 2 on a usage error.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "odbc-report.h"

namespace {

enum : int {
    kMaxRows = 1000,          // the largest block
    kTextLimit = 10240,       // the largest bound text buffer before its terminator
    kPiece = 64 * 1024,       // bytes per SQLGetData call of a long value
};

// The classes of column types -t can bind as text, as bits of a mask.
enum Class : unsigned {
    CLASS_INT = 1, CLASS_BIGINT = 2, CLASS_REAL = 4, CLASS_DATE = 8, CLASS_TIME = 16,
    CLASS_STAMP = 32, CLASS_BIT = 64, CLASS_ALL = 127,
};

// The names of the classes for -t, in the order of their bits.
constexpr const char* kClassNames[] = {"int", "bigint", "real", "date", "time", "stamp", "bit"};

// One column's binding.
struct Column {
    SQLSMALLINT cType;  // C type it is bound as
    SQLLEN element;     // bytes per row
    bool isLong;        // read with SQLGetData instead of bound
};

// A growing buffer per column number, kept across commands.
struct Buffer {
    unsigned char* data = nullptr;
    SQLLEN* length = nullptr;
    size_t bytes = 0;
    size_t rows = 0;
};

std::vector<Column> g_columns;
std::vector<Buffer> g_buffers;
unsigned char g_piece[kPiece];
SQLULEN g_fetched;
unsigned long long g_rows;       // rows fetched by every command
unsigned long long g_longBytes;  // bytes of long values read
SQLSMALLINT g_bound;             // column numbers up to it may be bound from an earlier command

int Report(SQLSMALLINT type, SQLHANDLE handle, const char* what) {
    return BenchReport("cheap", type, handle, what);
}

// Parses the -t list into a mask of classes. Returns 1, or 0 for an unknown name.
int ParseClasses(const char* list, unsigned* mask) {
    *mask = 0;
    if (std::strcmp(list, "none") == 0) return 1;
    if (std::strcmp(list, "all") == 0) {
        *mask = CLASS_ALL;
        return 1;
    }
    while (*list != '\0') {
        size_t n = std::strcspn(list, ",");
        unsigned bit = 0;
        for (unsigned k = 0; k < sizeof kClassNames / sizeof kClassNames[0]; k++) {
            if (std::strlen(kClassNames[k]) == n && std::strncmp(list, kClassNames[k], n) == 0) {
                bit = 1u << k;
            }
        }
        if (bit == 0) return 0;
        *mask |= bit;
        list += n;
        if (*list == ',') list++;
    }
    return 1;
}

// The C type of each SQL type of fixed form, and the class that can make it text.
struct TypeRow {
    SQLSMALLINT sqlType;
    unsigned cls;
    SQLSMALLINT cType;
    SQLLEN element;  // bytes of one value
};

// REAL goes as a double too: drivers disagree on the spacing of 4-byte floats in arrays.
constexpr TypeRow kTypes[] = {
    {SQL_TINYINT, CLASS_INT, SQL_C_SLONG, sizeof(SQLINTEGER)},
    {SQL_SMALLINT, CLASS_INT, SQL_C_SLONG, sizeof(SQLINTEGER)},
    {SQL_INTEGER, CLASS_INT, SQL_C_SLONG, sizeof(SQLINTEGER)},
    {SQL_BIGINT, CLASS_BIGINT, SQL_C_SBIGINT, sizeof(SQLBIGINT)},
    {SQL_REAL, CLASS_REAL, SQL_C_DOUBLE, sizeof(double)},
    {SQL_FLOAT, CLASS_REAL, SQL_C_DOUBLE, sizeof(double)},
    {SQL_DOUBLE, CLASS_REAL, SQL_C_DOUBLE, sizeof(double)},
    {SQL_DATE, CLASS_DATE, SQL_C_DATE, sizeof(DATE_STRUCT)},
    {SQL_TYPE_DATE, CLASS_DATE, SQL_C_DATE, sizeof(DATE_STRUCT)},
    {SQL_TIME, CLASS_TIME, SQL_C_TIME, sizeof(TIME_STRUCT)},
    {SQL_TYPE_TIME, CLASS_TIME, SQL_C_TIME, sizeof(TIME_STRUCT)},
    {SQL_TIMESTAMP, CLASS_STAMP, SQL_C_TIMESTAMP, sizeof(TIMESTAMP_STRUCT)},
    {SQL_TYPE_TIMESTAMP, CLASS_STAMP, SQL_C_TIMESTAMP, sizeof(TIMESTAMP_STRUCT)},
    {SQL_BIT, CLASS_BIT, SQL_C_BIT, 1},
};

// Chooses the binding of a column of SQL type `type` and column size `size`.
Column Choose(SQLSMALLINT type, SQLULEN size, unsigned text) {
    for (const TypeRow& t : kTypes) {
        if (t.sqlType != type) continue;
        // The text of a number, a date or a time fits 32 bytes.
        if ((text & t.cls) != 0) return {SQL_C_CHAR, 33, false};
        return {t.cType, t.element, false};
    }
    // Text or binary: the column size in characters of up to 4 bytes; a long
    // or unsized column is read in pieces.
    bool binary = type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
    bool isLong = type == SQL_LONGVARCHAR || type == SQL_WLONGVARCHAR ||
                  type == SQL_LONGVARBINARY || size == 0 || size > kTextLimit / 4;
    SQLLEN element = static_cast<SQLLEN>((size < 8 ? 8 : size) * 4 + 1);
    return {binary ? static_cast<SQLSMALLINT>(SQL_C_BINARY) : static_cast<SQLSMALLINT>(SQL_C_CHAR),
            element, isLong};
}

// Makes buffer i hold rows elements of element bytes.
int Reserve(size_t i, SQLLEN element, size_t rows) {
    if (g_buffers.size() <= i) g_buffers.resize(i + 1);
    Buffer* b = &g_buffers[i];
    size_t bytes = rows * static_cast<size_t>(element);
    if (b->bytes < bytes) {
        std::free(b->data);
        b->data = static_cast<unsigned char*>(std::malloc(bytes));
        b->bytes = b->data != nullptr ? bytes : 0;
    }
    if (b->rows < rows) {
        std::free(b->length);
        b->length = static_cast<SQLLEN*>(std::malloc(rows * sizeof(SQLLEN)));
        b->rows = b->length != nullptr ? rows : 0;
    }
    return b->data != nullptr && b->length != nullptr;
}

// Reads the long values of the fetched row in pieces. Returns 1, or 0 after a report.
int ReadLong(SQLHSTMT stmt) {
    for (size_t i = 0; i < g_columns.size(); i++) {
        if (!g_columns[i].isLong) continue;
        SQLRETURN rc;
        SQLLEN length = 0;
        while ((rc = SQLGetData(stmt, static_cast<SQLUSMALLINT>(i + 1), g_columns[i].cType, g_piece,
                                sizeof g_piece, &length)) == SQL_SUCCESS_WITH_INFO) {
            g_longBytes += sizeof g_piece - (g_columns[i].cType == SQL_C_CHAR ? 1 : 0);
        }
        if (rc == SQL_SUCCESS && length > 0) g_longBytes += static_cast<unsigned long long>(length);
        if (rc != SQL_SUCCESS && rc != SQL_NO_DATA) return Report(SQL_HANDLE_STMT, stmt, "SQLGetData") - 1;
    }
    return 1;
}

// Runs one command and fetches its rows. Returns 0, or 1 after a report.
int Run(SQLHSTMT stmt, SQLCHAR* sql, SQLULEN block, unsigned text, SQLULEN* arraySize) {
    SQLRETURN rc = SQLExecDirect(stmt, sql, SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) return Report(SQL_HANDLE_STMT, stmt, "SQLExecDirect");
    SQLSMALLINT count = 0;
    SQLNumResultCols(stmt, &count);
    g_columns.clear();
    bool anyLong = false;
    for (SQLSMALLINT i = 0; i < count; i++) {
        SQLCHAR name[128];
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        rc = SQLDescribeCol(stmt, static_cast<SQLUSMALLINT>(i + 1), name, sizeof name, &nameLength,
                            &type, &size, &digits, &nullable);
        if (!SQL_SUCCEEDED(rc)) return Report(SQL_HANDLE_STMT, stmt, "SQLDescribeCol");
        g_columns.push_back(Choose(type, size, text));
        anyLong = anyLong || g_columns.back().isLong;
    }
    // SQLGetData is asked of one row at a time, which every driver allows.
    SQLULEN rows = anyLong ? 1 : block;
    if (count > 0 && rows != *arraySize) {
        rc = SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0);
        if (!SQL_SUCCEEDED(rc)) return Report(SQL_HANDLE_STMT, stmt, "SQL_ATTR_ROW_ARRAY_SIZE");
        *arraySize = rows;
    }
    for (SQLSMALLINT i = 0; i < count; i++) {
        const Column& c = g_columns[static_cast<size_t>(i)];
        if (c.isLong) {
            // A column read with SQLGetData must not stay bound.
            if (i < g_bound) SQLBindCol(stmt, static_cast<SQLUSMALLINT>(i + 1), c.cType, nullptr, 0, nullptr);
            continue;
        }
        if (!Reserve(static_cast<size_t>(i), c.element, rows)) {
            std::fprintf(stderr, "cheap: out of memory\n");
            return 1;
        }
        Buffer* b = &g_buffers[static_cast<size_t>(i)];
        rc = SQLBindCol(stmt, static_cast<SQLUSMALLINT>(i + 1), c.cType, b->data, c.element, b->length);
        if (!SQL_SUCCEEDED(rc)) return Report(SQL_HANDLE_STMT, stmt, "SQLBindCol");
        if (g_bound <= i) g_bound = static_cast<SQLSMALLINT>(i + 1);
    }
    if (count > 0) {
        while ((rc = SQLFetch(stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
            g_rows += g_fetched;
            if (anyLong && !ReadLong(stmt)) return 1;
        }
        if (rc != SQL_NO_DATA) return Report(SQL_HANDLE_STMT, stmt, "SQLFetch");
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    return 0;
}

// Runs every line of standard input as a command. Returns the exit status.
int RunScript(SQLHSTMT stmt, SQLULEN block, unsigned text, SQLULEN* arraySize) {
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t n;
    int status = 0;
    while (status == 0 && (n = getline(&line, &capacity, stdin)) >= 0) {
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ' ||
                         line[n - 1] == ';')) {
            line[--n] = '\0';
        }
        if (n > 0) status = Run(stmt, reinterpret_cast<SQLCHAR*>(line), block, text, arraySize);
    }
    std::free(line);
    return status;
}

// Logs in, runs the command or the script and logs out. Returns the exit status.
int Session(SQLHDBC dbc, char** argv, int argc, SQLULEN block, unsigned text) {
    SQLRETURN rc = SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(argv[0]), SQL_NTS,
                              reinterpret_cast<SQLCHAR*>(argv[1]), SQL_NTS,
                              reinterpret_cast<SQLCHAR*>(argv[2]), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) return Report(SQL_HANDLE_DBC, dbc, "SQLConnect");
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    int status = 1;
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
        SQLULEN arraySize = 1;
        rc = SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &g_fetched, 0);
        if (!SQL_SUCCEEDED(rc)) {
            status = Report(SQL_HANDLE_STMT, stmt, "SQL_ATTR_ROWS_FETCHED_PTR");
        } else if (argc == 4) {
            status = Run(stmt, reinterpret_cast<SQLCHAR*>(argv[3]), block, text, &arraySize);
        } else {
            status = RunScript(stmt, block, text, &arraySize);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    SQLDisconnect(dbc);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    SQLULEN block = kMaxRows;
    unsigned text = 0;
    int ok = 1;
    argv++, argc--;
    while (ok && argc >= 2 && argv[0][0] == '-') {
        if (std::strcmp(argv[0], "-r") == 0) {
            block = std::strtoul(argv[1], nullptr, 10);
            ok = block >= 1 && block <= kMaxRows;
        } else if (std::strcmp(argv[0], "-t") == 0) {
            ok = ParseClasses(argv[1], &text);
        } else {
            ok = 0;
        }
        argv += 2, argc -= 2;
    }
    if (!ok || argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: cheap [-r N] [-t CLASSES] DSN USER PASSWORD [SQL]"
                             "  (N from 1 to %d; CLASSES: all, none or a list of int, bigint,"
                             " real, date, time, stamp, bit)\n", kMaxRows);
        return 2;
    }
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    int status = Session(dbc, argv, argc, block, text);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    for (Buffer& b : g_buffers) {
        std::free(b.data);
        std::free(b.length);
    }
    std::printf("%llu rows, %llu bytes of long values\n", g_rows, g_longBytes);
    return status;
}
