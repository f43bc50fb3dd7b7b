// floor: the least a bound-fetch client can do with a result, as the baseline
// of the benchmark. Connects to one data source, runs one SQL text, binds
// every column as text and writes each row's values in quotes, the same shape
// as the tool's row listing, through a 1 MiB stdio buffer.
//
//   floor DSN USER PASSWORD SQL
//
// Exits 0 when every row was fetched, 1 on a failure (with the driver's
// first diagnostic on stderr), 2 on a usage error.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>

#include "odbc-report.h"

namespace {

// Columns and bytes per value the floor binds; a longer value is cut, which
// the benchmark's data never needs.
enum : int { kMaxColumns = 256, kValueBytes = 256, kOutputBuffer = 1 << 20 };

// The bound buffers of one row.
struct Row {
    SQLCHAR value[kMaxColumns][kValueBytes];  // each column's text
    SQLLEN length[kMaxColumns];               // its length, or SQL_NULL_DATA
    char line[kMaxColumns * (kValueBytes + 3) + 1];  // the row as written out
};

Row g_row;
char g_output[kOutputBuffer];

// Prints the first diagnostic record of a handle with what failed. Returns 1.
int Report(SQLSMALLINT type, SQLHANDLE handle, const char* what) {
    return BenchReport("floor", type, handle, what);
}

// Binds columns 1..count as text. Returns 1, or 0 after a report.
int BindColumns(SQLHSTMT stmt, SQLSMALLINT count) {
    for (SQLSMALLINT i = 0; i < count; i++) {
        SQLRETURN rc = SQLBindCol(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR,
                                  g_row.value[i], kValueBytes, &g_row.length[i]);
        if (!SQL_SUCCEEDED(rc)) {
            Report(SQL_HANDLE_STMT, stmt, "SQLBindCol");
            return 0;
        }
    }
    return 1;
}

// Writes one row: every value as 'text' and a blank, NULL as '', then a
// newline. The row is put together in one piece and handed to stdio once.
void WriteRow(SQLSMALLINT count) {
    char* out = g_row.line;
    for (SQLSMALLINT i = 0; i < count; i++) {
        SQLLEN length = g_row.length[i];
        if (length < 0) length = 0;
        if (length >= kValueBytes) length = kValueBytes - 1;
        *out++ = '\'';
        std::memcpy(out, g_row.value[i], static_cast<size_t>(length));
        out += length;
        *out++ = '\'';
        *out++ = ' ';
    }
    *out++ = '\n';
    std::fwrite(g_row.line, 1, static_cast<size_t>(out - g_row.line), stdout);
}

// Runs the SQL text and writes its rows. Returns 0 when the rows ran to the end, else 1.
int Run(SQLHSTMT stmt, const char* sql) {
    SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) return Report(SQL_HANDLE_STMT, stmt, "SQLExecDirect");
    SQLSMALLINT count = 0;
    SQLNumResultCols(stmt, &count);
    if (count > kMaxColumns) count = kMaxColumns;
    if (count <= 0) return 0;
    if (!BindColumns(stmt, count)) return 1;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) WriteRow(count);
    if (rc != SQL_NO_DATA) return Report(SQL_HANDLE_STMT, stmt, "SQLFetch");
    return 0;
}

// Logs in on the connection handle, runs the SQL text on a new statement and
// logs out. Returns the exit status of Run, or 1 when the login failed.
int Session(SQLHDBC dbc, char** argv) {
    SQLRETURN rc = SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(argv[1]), SQL_NTS,
                              reinterpret_cast<SQLCHAR*>(argv[2]), SQL_NTS,
                              reinterpret_cast<SQLCHAR*>(argv[3]), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) return Report(SQL_HANDLE_DBC, dbc, "SQLConnect");
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    int status = 1;
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
        status = Run(stmt, argv[4]);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    SQLDisconnect(dbc);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: floor DSN USER PASSWORD SQL\n");
        return 2;
    }
    std::setvbuf(stdout, g_output, _IOFBF, sizeof g_output);
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    int status = Session(dbc, argv);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    if (std::fflush(stdout) != 0) status = 1;
    return status;
}
