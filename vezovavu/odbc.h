// odbc: the database access layer over the ODBC driver manager.
//
// An OdbcConnection owns an environment and a connection handle, remembers
// its login for reconnection and lists its requests; an OdbcRequest owns one
// statement handle, the last result's columns and the last diagnostic.
// Operations answer 1 for success and 0 for failure; every failure is
// reported through Odbc_Report. Null or mismatched records abort.
#pragma once

#include <cstdint>

#include "tarn-str.h"

// Module tag of the layer.
extern const char ODBC_MODULE[];

struct OdbcRequest;

// Bits of OdbcConnection::stateFlags.
enum : uint32_t {
    ODBC_CONNECTED = 1,        // logged in
    ODBC_MORE_RESULTS = 2,     // the driver supports SQLMoreResults
    ODBC_CONNECT_OPTIONS = 4,  // the driver supports SQLSetConnectOption
    ODBC_STMT_OPTIONS = 8,     // the driver supports SQLSetStmtOption
};

// One data source connection.
struct OdbcConnection {
    const char* tag;          // ODBC_MODULE; checked by every connection operation
    int32_t lastResult;       // return code of the last ODBC call stored
    uint32_t bindLimit;       // upper bound of a bound buffer before its extra byte
    int32_t executionTrace;   // 1: Odbc_Execute prints a line per pass
    int32_t bindingTrace;     // 1: Odbc_DescribeColumns prints a line per column
    char dataSource[80];      // connected data source, or "Disconnected"
    char user[80];            // user of the connection, or "No user"
    char password[80];        // password for reconnection, or "No pass"; never printed
    char lostSource[80];      // data source of a session no reconnection restored, or empty
    char lostUser[80];        // its user, or "No user"
    char lostPassword[80];    // its password, or "No pass"; wiped once restored or logged out
    int32_t reconnectAlways;  // exactly 1: every failed execution counts as a lost connection
    int32_t connectAttempts;  // SQLConnect tries per login, and reconnection tries
    int32_t reconnecting;     // 1 while Odbc_Reconnect is at work
    int32_t loginRefused;     // 1 when the last login was refused for its account or password
    int32_t activeRequests;   // requests created and not yet destroyed
    uint32_t stateFlags;      // ODBC_* bits
    void* environment;        // environment handle
    void* connection;         // connection handle
    OdbcRequest* firstRequest;  // newest request; the list runs along nextRequest
};

// One result column: its description and bound buffer.
struct OdbcColumn {
    char name[80];            // column name, at most 78 characters
    uint32_t nameChecksum;    // CRC-32 of the upper-cased name
    unsigned char* buffer;    // bound buffer from Mem_Alloc
    uint32_t bufferSize;      // bytes of buffer; 0 = none
    int64_t lengthIndicator;  // the driver's length/indicator (an SQLLEN)
    int16_t sqlType;          // SQL type code; 0 when its description failed
    int32_t translatedType;   // value form 0 to 8
    int32_t width;            // display width
    int16_t cType;            // C type the buffer is bound as; 0 = not bound (failed
                              // description or refused binding): the column has no value
};

// One statement the caller runs.
struct OdbcRequest {
    void* statement;          // statement handle; allocated by the first execution
    char lastState[6];        // SQLSTATE of the last diagnostic read
    char lastMessage[512];    // message of the last diagnostic read
    int32_t lastNative;       // native error code of the last diagnostic read
    int32_t queryTimeout;     // statement option 0 before each execution
    int32_t rowLimit;         // statement option 1 before each execution
    OdbcColumn* columns;      // column array of columnSlots entries, from Mem_Alloc
    int32_t columnSlots;      // entries of the column array
    int16_t columnCount;      // columns of the last result
    OdbcConnection* owner;    // the connection the request was created on
    OdbcRequest* nextRequest;  // link of the connection's list
    char valueState[6];       // SQLSTATE of the last fetch error that concerned one value
    int32_t valueErrors;      // such errors in a row; too many end the rows
    int32_t cancelled;        // 1 once Odbc_Cancel came for the running execution
};

// A date and time value as Odbc_GetValue writes it.
struct OdbcDateTime {
    int32_t second;
    int32_t minute;
    int32_t hour;
    int32_t day;       // day of the month
    int32_t month;     // counted from 0
    int32_t year;      // counted from 1900: the stored year minus 1900, for every year
    int32_t weekday;   // 0 = Sunday
    int32_t yearDay;   // always 0
    int32_t dst;       // always 0
};

// ---- connections and requests ----------------------------------------------
int Odbc_Create(OdbcConnection** connection);
int Odbc_Destroy(OdbcConnection** connection);
int Odbc_SetReconnect(OdbcConnection* connection, int32_t attempts, int32_t reconnectAlways);
int Odbc_Connect(OdbcConnection* connection, const char* dataSource, const char* user,
                 const char* password);
int Odbc_HasFunction(OdbcConnection* connection, uint16_t function);
int Odbc_Disconnect(OdbcConnection* connection);
int Odbc_CreateRequest(OdbcRequest** request, OdbcConnection* connection, int32_t queryTimeout,
                       int32_t rowLimit);
int Odbc_ResetRequest(OdbcRequest* request);
int Odbc_DestroyRequest(OdbcRequest** request);

// ---- diagnostics -----------------------------------------------------------
int Odbc_FetchDiag(OdbcConnection* connection, OdbcRequest* request);
int Odbc_ReportList(OdbcConnection* connection, OdbcRequest* request, const char* format,
                    FormatArgs args);
template <class... T>
int Odbc_Report(OdbcConnection* connection, OdbcRequest* request, const char* format,
                const T&... args) {
    auto pack = Format_PackAll(args...);
    return Odbc_ReportList(connection, request, format, pack.View());
}

// ---- execution -------------------------------------------------------------
int Odbc_Execute(OdbcRequest* request, const char* text);
int Odbc_Reconnect(OdbcConnection* connection, OdbcRequest* request);
int Odbc_Restore(OdbcConnection* connection);
// Asks the driver to cancel what the request's statement runs. Made for a
// thread other than the one that runs it, as ODBC allows: it touches no
// field but cancelled. The execution it breaks fails without counting as a
// lost connection. 1 when the driver took the cancel.
int Odbc_Cancel(OdbcRequest* request);

// ---- columns ---------------------------------------------------------------
int Odbc_DescribeColumns(OdbcRequest* request);
const char* Odbc_SqlTypeName(int type);
int Odbc_ColumnCount(OdbcRequest* request, int* count);
int Odbc_ColumnName(OdbcRequest* request, int index, char* buffer, int size);
int Odbc_ColumnWidth(OdbcRequest* request, int index, int* width);
int Odbc_ColumnType(OdbcRequest* request, int index, int* type);
int Odbc_ColumnXlt(OdbcRequest* request, int index, int* xlt);
int Odbc_ColumnTypeName(OdbcRequest* request, int index, char* buffer, int size);
int Odbc_DumpColumns(OdbcRequest* request);
// The column at index, or null outside the columns (also for a negative index).
OdbcColumn* Odbc_ColumnAt(OdbcRequest* request, int index);

// ---- rows and values -------------------------------------------------------
// Moves to the next row: 1 for a row, also one whose fetch only warned (a
// value that did not fit shows the too-large notice) or failed for one value
// (SQLSTATE class 22: that value shows "** Fetch Error (state)"); 0 at the
// end, after a reported failure, and for a request without columns.
int Odbc_Fetch(OdbcRequest* request);
// Moves to the command's next result (SQLMoreResults) and describes and
// binds its columns. 1 when there is one (Column count may be 0); 0 when
// there is none, the driver has no SQLMoreResults, or it failed (reported).
int Odbc_NextResult(OdbcRequest* request);
// Reads the column's value in its value form. Integers (-7, -6, 4, 5, -5)
// are written as 64 bits when size is at least 8 (an unsigned column as its
// unsigned bit pattern), else as 32 bits; a TIME before 00:00:00 has every
// field negative, one past a day hours above 23.
int Odbc_GetValue(OdbcRequest* request, int index, void* buffer, int size);
int Odbc_GetText(OdbcRequest* request, int index, char* buffer, int size);
int Odbc_Weekday(int day, int month, int year);
