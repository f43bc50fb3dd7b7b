// odbc-report: how the benchmark's own programs tell a failed ODBC call.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdio>

// Prints "PROGRAM: WHAT failed: STATE (NATIVE) MESSAGE" to stderr from the
// first diagnostic record of a handle. Returns 1.
inline int BenchReport(const char* program, SQLSMALLINT type, SQLHANDLE handle,
                       const char* what) {
    SQLCHAR state[6] = {0};
    SQLCHAR message[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT size = 0;
    SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &size);
    std::fprintf(stderr, "%s: %s failed: %s (%d) %s\n", program, what, state,
                 static_cast<int>(native), message);
    return 1;
}
