// odbc: the database access layer over the ODBC driver manager.
//
// An OdbcConnection owns an environment and a connection handle, remembers
// its login for reconnection and lists its requests; an OdbcRequest owns one
// statement handle, the last result's columns and the last diagnostic.
//
// Ownership: the caller creates a connection with Odbc_Create and ends it
// with Odbc_Destroy, and creates its requests on it with Odbc_CreateRequest
// and ends them with Odbc_DestroyRequest before the connection goes. The
// records, the column array and every bound buffer come from the memory
// tracker and belong to the layer: callers read them (through the accessors
// below) and never free or resize them. A request's columns last until its
// next execution, Odbc_NextResult or reset.
//
// Results: 1 for success and 0 for failure; every failure of a driver call
// is reported through Odbc_Report (an "ERR: (data source) ..." message on the
// core's output) before 0 is answered. A null record or one with another
// module's tag stops the program (REQUIRES: every record argument is one the
// layer made and has not destroyed). The return code of the last driver call
// stays in the connection's lastResult; callers ask Odbc_FetchEnded and
// Odbc_LastCallFailed instead of reading codes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "tarn-str.h"

// Record tag of the layer; also the location text of odbc.cpp (its other
// files, odbc-catalog.cpp, odbc-columns.cpp, odbc-fetch.cpp, odbc-rows.cpp
// and odbc-string.cpp, pass their own path texts).
extern const char ODBC_MODULE[];

struct OdbcRequest;

// Bits of OdbcConnection::stateFlags.
enum : uint32_t {
    ODBC_CONNECTED = 1,        // logged in
    ODBC_MORE_RESULTS = 2,     // the driver supports SQLMoreResults
    ODBC_CONNECT_OPTIONS = 4,  // the driver supports SQLSetConnectOption
    ODBC_STMT_OPTIONS = 8,     // the driver supports SQLSetStmtOption
    ODBC_ERROR_ENDS_WORK = 16, // the server aborts the transaction an error happens in (PostgreSQL):
                               // a fetch that fails ends the driver's own transaction with a rollback
    ODBC_DATES_AS_TEXT = 32,   // the driver turns a date no date record holds into another date
                               // (PostgreSQL: infinity, years past 9999): dates come as text
    ODBC_SIGNED_FITS = 64,     // every integer the server's types hold fits signed 64 bits
                               // (PostgreSQL: its unsigned types are of 32 bits): the driver
                               // is not asked whether an integer column is unsigned
    ODBC_SINGLE_RESULTS = 128, // one statement gives one result (PostgreSQL without
                               // FetchRefcursors): no further result is asked for after it
};

// Size of a connection string the layer keeps, terminator included.
constexpr int ODBC_CONNECT_SIZE = 1024;

// A login as the layer keeps it to log in again.
struct OdbcLogin {
    char dataSource[80];      // data source name, or the shown form of a connection string
    char user[80];            // user, or "No user"
    char password[80];        // password, or "No pass"; never printed
    char connectString[ODBC_CONNECT_SIZE];  // connection string; empty for a data-source login; never printed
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
    char connectString[ODBC_CONNECT_SIZE];  // connection string of the login, or empty; never printed
    OdbcLogin lost;           // login of a session no reconnection restored (dataSource empty:
                              // none); wiped once restored or logged out
    int32_t reconnectAlways;  // exactly 1: every failed execution counts as a lost connection
    int32_t connectAttempts;  // SQLConnect tries per login, and reconnection tries
    int32_t reconnecting;     // 1 while Odbc_Reconnect is at work
    int32_t loginRefused;     // 1 when the last login was refused for a reason no retry mends:
                              // its account or password, an unknown data source or driver
    int32_t passwordMissing;  // 1 when that refusal says the login had no password at all
    int32_t inTransaction;    // 1 when a text run on this session may have opened a transaction
    int32_t autocommitOff;    // 1 when a text run on this session turned autocommit off
    int32_t transactionLost;  // 1 from a session lost inside a transaction until the user ends it
    int32_t activeRequests;   // requests created and not yet destroyed
    int32_t cacheRows;        // rows the driver fetches from its server at a time; 0: not known
    int32_t logins;           // logins that succeeded on this record, first and later ones:
                              // a new one may see other tables than the one before
    uint32_t stateFlags;      // ODBC_* bits
    void* environment;        // environment handle
    void* connection;         // connection handle
    OdbcRequest* firstRequest;  // newest request; the list runs along nextRequest
};

// A binding the statement holds for a column number, as SQLBindCol set it.
struct OdbcBinding {
    void* buffer;             // the value buffer (null for a long column's indicator alone)
    int64_t* indicator;       // the length/indicator
    int64_t size;             // the buffer length given
    int16_t cType;            // the C type; 0: the statement holds none, -1: not known
};

// One result column: its description and bound buffer.
struct OdbcColumn {
    char name[80];            // column name, at most 78 characters
    uint32_t nameChecksum;    // CRC-32 of the upper-cased name
    unsigned char* buffer;    // this row's value: storage, or its row's place in the block
    uint32_t bufferSize;      // bytes of storage; 0 = none
    int64_t lengthIndicator;  // the driver's length/indicator (an SQLLEN) of this row
    int16_t sqlType;          // SQL type code; 0 when its description failed
    int32_t translatedType;   // value form (ODBC_FORM_*), shown as XLT
    int32_t width;            // display width
    int16_t cType;            // C type the buffer is bound as; 0 = not bound (failed
                              // description or refused binding): the column has no value
    int32_t fastRendering;    // fast rendering of its values (ODBC_FAST_*); set when described
    unsigned char* storage;   // the bound buffer from Mem_Alloc, bufferSize bytes
    OdbcBinding held;         // what the statement holds bound for this column's number
};

// One column's arrays in a block of rows.
struct OdbcBlockColumn {
    unsigned char* values;    // the rows' values, stride apart
    int64_t* indicators;      // the rows' indicators
    uint32_t stride;          // bytes from one row's value to the next
    int32_t fastRendering;    // the column's fast rendering (ODBC_FAST_*), kept beside its
                              // arrays for the rows placed straight from the block
    uint32_t bufferSize;      // the column's bufferSize: bytes of a text's place in the block
};

// How a request's rows are fetched: one per SQLFetch, or in blocks of rows
// that one SQLExtendedFetch brings into arrays the columns are bound to. The
// request owns it; its memory stays for the next result (a zero-filled
// allocation per command is the larger part of a short one) until the
// columns are released.
struct OdbcBlock {
    uint32_t rowsetSize;      // SQL_ROWSET_SIZE as last set on the statement; 0: never set
    int32_t rows;             // rows one fetch brings for this result; 0 or 1: one per SQLFetch
    int32_t filled;           // rows of the current block
    int32_t next;             // the block's next row to move to
    int32_t result;           // what the fetch of the current block answered
    int32_t ended;            // 1 when the current block is the result's last: the fetch
                              // brought fewer rows than the block holds
    int16_t record;           // the first diagnostic record no row of the block has used
    uint16_t* rowStatus;      // the block's row status array (rows entries)
    OdbcBlockColumn* columns;  // the columns' arrays (one per column), in memory; null: none
    unsigned char* memory;    // the columns' arrays and the statuses, from Mem_Alloc
    int32_t bytes;            // bytes of memory; 0 = none
    int32_t laidColumns;      // columns of the arrays as last laid out in memory
    int32_t laidRows;         // rows of the arrays as last laid out in memory
    int32_t written;          // leading rows whose indicators and statuses a fetch may have
                              // set since they were last made unwritten; the rest are
};

// Fast renderings: how Odbc_PlaceText and Odbc_PlaceRows write the values
// of a column of a fixed value form or of bound text straight from its bound
// buffer, chosen when the column is described. Every other column, and a
// value out of the ordinary, takes the general path of Odbc_GetText, by the
// value form.
enum : int32_t {
    ODBC_FAST_NONE = 0,       // none: every value by its value form, as Odbc_GetText renders it
    ODBC_FAST_INT64,        // a signed integer bound as 64 bits, "%I64d"
    ODBC_FAST_UINT64,       // an unsigned integer bound as 64 bits
    ODBC_FAST_BIT,          // 1 or 0
    ODBC_FAST_REAL,         // a single-precision real fetched as a double, "%.4f"
    ODBC_FAST_DOUBLE,       // a double-precision real, "%.4f"
    ODBC_FAST_DATE,         // a date with the time 00:00:00
    ODBC_FAST_STAMP,        // a timestamp without its fraction
    ODBC_FAST_TEXT,         // the bound text
    ODBC_FAST_DATE_TEXT,    // a date fetched as text: as ODBC_FAST_DATE when it reads as
                              // one a date record holds, else the text itself
};

// What Odbc_Cancel, on a thread of its own, shares with the thread that
// runs the request, in a record of its own that no reset or copy of the
// request touches.
struct OdbcCancel {
    std::mutex guard;                 // held while the statement is cancelled, set or dropped
    void* statement;                  // the statement handle to cancel, under guard; null: none
    std::atomic<int32_t> cancelled;   // 1 once Odbc_Cancel came for the running execution
};

// One statement the caller runs.
struct OdbcRequest {
    void* statement;          // statement handle; allocated by the first execution
    char lastState[6];        // SQLSTATE of the last diagnostic read
    char lastMessage[512];    // message of the last diagnostic read
    int32_t lastNative;       // native error code of the last diagnostic read
    int32_t queryTimeout;     // statement option 0 of the executions
    int32_t rowLimit;         // statement option 1 of the executions
    OdbcColumn* columns;      // column array of columnSlots entries, from Mem_Alloc
    int32_t columnSlots;      // entries of the column array
    int16_t columnCount;      // columns of the last result
    OdbcConnection* owner;    // the connection the request was created on
    OdbcRequest* nextRequest;  // link of the connection's list
    char valueState[6];       // SQLSTATE of the last fetch error that concerned one value
    int32_t valueErrors;      // such errors in a row; too many end the rows
    OdbcCancel* cancel;       // what Odbc_Cancel shares with the running thread, from
                              // Mem_Alloc; kept by a reset
    int16_t diagRecord;       // the diagnostic record Odbc_FetchDiag reads; 0 or 1: the first
    int32_t optionsSet;       // 1 once the statement holds the options in setTimeout and setRowLimit
    int32_t setTimeout;       // queryTimeout as last set on the statement
    int32_t setRowLimit;      // rowLimit as last set on the statement
    OdbcBlock block;          // how the rows are fetched, and their block
    char* listing;            // the column listing of the result, header included, from
                              // Mem_Alloc (listingSize bytes); made again only when the
                              // columns it shows change (see Odbc_Listing)
    int32_t listingSize;      // bytes of listing; 0 = none
    int32_t listingLength;    // characters of the listing's text
    int32_t oneResult;        // 1 when the text that ran gives no further result
    int32_t boundColumns;     // column numbers from 1 that may hold a binding: the
                              // highest one bound since the statement's last unbinding
    int32_t listingColumns;   // the column count the listing shows
    int32_t listingCurrent;   // 1 while the listing shows the columns as described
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

// Value forms: how Odbc_GetValue writes a column's value and how
// Odbc_GetText renders it. A column's value form is what the column listing
// shows as XLT (its translated type).
enum : int32_t {
    ODBC_FORM_UNTRANSLATED = 0,  // read as text, rendered as "0x" and the text's CRC-32
    ODBC_FORM_BYTES = 1,         // bytes, rendered as two upper-case hex digits each
    ODBC_FORM_TEXT = 2,          // text, as it is
    ODBC_FORM_INTEGER = 3,       // integer: 64 bits, or 32 when the buffer is smaller
    ODBC_FORM_BIGINT = 4,        // 64-bit integer, the same way
    ODBC_FORM_REAL = 5,          // a float, rendered with four decimals
    ODBC_FORM_DOUBLE = 6,        // a double, rendered with four decimals
    ODBC_FORM_DATETIME = 7,      // an OdbcDateTime, rendered m/d/yyyy hh:mm:ss
    ODBC_FORM_GUID = 8,          // the 16 bytes of a GUID, rendered as 32 hex digits
};

// 1 for the SQL types of a long column, SQL_LONGVARCHAR (-1) and
// SQL_LONGVARBINARY (-4): a long column gets no bound buffer, and
// Odbc_GetValue and Odbc_GetText read its value from the driver when asked,
// once per row.
inline int Odbc_IsLongColumn(int sqlType) { return sqlType == -1 || sqlType == -4; }

// ---- connections and requests ----------------------------------------------

// Allocates an unconnected connection with its environment and connection
// handles into *connection. 0 with *connection null when a handle cannot be
// allocated (reported).
int Odbc_Create(OdbcConnection** connection);
// Frees both handles (a refusal is reported) and the record, and clears
// *connection. REQUIRES: its requests are destroyed. Always 1.
int Odbc_Destroy(OdbcConnection** connection);
// Sets the login tries of Odbc_Connect and Odbc_Reconnect (attempts) and
// whether every failed execution counts as a lost connection
// (reconnectAlways exactly 1). Always 1.
int Odbc_SetReconnect(OdbcConnection* connection, int32_t attempts, int32_t reconnectAlways);
// Logs in to the data source with user and password (either may be null:
// none is passed, and the data source's own account serves), trying up to
// the attempts of Odbc_SetReconnect, and keeps the login for reconnection
// and the driver's capabilities. A refusal that another try cannot mend (the
// account or password, a data source or driver the driver manager does not
// know, a role or database the server does not know) ends the tries at once
// (loginRefused 1; passwordMissing 1 when the driver says no password was sent), and no try starts once the login has spent twice the
// login timeout. 0 when no try logged in: reported as "Unable to Connect
// (tries) to 'dataSource'", record unchanged. REQUIRES: dataSource is not null.
int Odbc_Connect(OdbcConnection* connection, const char* dataSource, const char* user,
                 const char* password);
// Odbc_Connect with an ODBC connection string (SQLDriverConnect, the driver
// never prompting) in place of a data source name. Reports and the record's
// dataSource name the connection by shown (the string with its passwords
// masked, Odbc_MaskPasswords); the string itself is kept for reconnection
// and never printed. REQUIRES: connectString and shown are not null, and
// connectString fits ODBC_CONNECT_SIZE.
int Odbc_DriverConnect(OdbcConnection* connection, const char* connectString, const char* shown);
// 1 when the driver reports the ODBC function (its SQL_API_ number) as supported.
int Odbc_HasFunction(OdbcConnection* connection, uint16_t function);
// Resets every request of the connection, logs out when it is logged in
// (a refusal is reported; a connection that never logged in makes no call)
// and returns the record to its unconnected texts. Always 1.
int Odbc_Disconnect(OdbcConnection* connection);
// Creates a request on the connection into *request, without a statement
// yet; queryTimeout and rowLimit are set on the statement before an
// execution when it is new or they changed since they were set (a statement
// keeps its options across executions). Always 1.
int Odbc_CreateRequest(OdbcRequest** request, OdbcConnection* connection, int32_t queryTimeout,
                       int32_t rowLimit);
// Drops the statement (a failure is reported) and the columns with their
// buffers; keeps the settings and the place in the connection's list. Always 1.
int Odbc_ResetRequest(OdbcRequest* request);
// Resets the request, takes it off its connection, frees it and clears
// *request. Always 1.
int Odbc_DestroyRequest(OdbcRequest** request);

// ---- connection strings ----------------------------------------------------
// A connection string is a list of KEY=value pairs separated by semicolons;
// a value in braces may hold semicolons, and "}}" stands for a brace in it.
// Keys are compared without regard to case.

// 1 when the string holds one of the keys of a user name (UID, USER,
// USERNAME) or a password (PWD, PASSWORD), per ODBC_KEY_*.
enum : int { ODBC_KEY_USER = 1, ODBC_KEY_PASSWORD = 2 };
int Odbc_HasKey(const char* connectString, int key);
// Copies the value of the string's key (its first pair with that key,
// braces removed) into buffer, at most size - 1 characters. 1 when the key
// is there, else 0 with the buffer empty. REQUIRES: size >= 1.
int Odbc_KeyValue(const char* connectString, const char* key, char* buffer, int size);
// Appends ";KEY=value" to the string, the value in braces (inner braces
// doubled) when it holds a semicolon, a brace or a blank at either end.
// 1, or 0 with the string unchanged when the result would not fit size.
int Odbc_AppendPair(char* connectString, int size, const char* key, const char* value);
// Copies the string into shown with the value of every password key
// replaced by "***", at most size - 1 characters. Always 1.
int Odbc_MaskPasswords(const char* connectString, char* shown, int size);

// ---- diagnostics -----------------------------------------------------------

// Reads the diagnostic record of the request's statement into its
// lastState, lastMessage and lastNative: record 1, unless a block fetch names
// the record of one of its rows (diagRecord). With a null request reads the
// connection's record 1 and prints it as "ERR: Pre-> [state] message".
// Always 1.
int Odbc_FetchDiag(OdbcConnection* connection, OdbcRequest* request);
// Prints the formatted message with the first diagnostic record:
// "ERR: (data source) [state] message" and "   : driver message" for a
// request, "ERR: (data source) message" without one. Always 1.
// REQUIRES: format is not null.
int Odbc_ReportList(OdbcConnection* connection, OdbcRequest* request, const char* format,
                    FormatArgs args);
template <class... T>
int Odbc_Report(OdbcConnection* connection, OdbcRequest* request, const char* format,
                const T&... args) {
    auto pack = Format_PackAll(args...);
    return Odbc_ReportList(connection, request, format, pack.View());
}

// ---- execution -------------------------------------------------------------

// Runs the SQL text on the request's statement and describes and binds the
// columns of its first result. A failed execution prints the text and is
// reported ("Unable to execute last command"); unless Odbc_Cancel broke it,
// and when it counts as a lost connection, the layer logs in again
// (Odbc_Reconnect) and runs the text once more. 1 when an execution
// succeeded; 0 when both failed, after a reconnection that did not log in,
// and without a login ("Cannot execute, not connected").
//
// A session lost while it may be inside a transaction (a text that began
// one or turned autocommit off ran on it, and none that ended it since) is
// never healed silently: the text is not run again, the loss is reported
// ("The transaction was lost with the session ..."), and every later text
// is refused with a report and 0 until the user ends the transaction: a
// ROLLBACK then answers 1 without a call to the driver, a COMMIT or END
// answers 0 since nothing of it was committed; the next text runs on the
// new session. REQUIRES: text is not null.
int Odbc_Execute(OdbcRequest* request, const char* text);
// The catalog functions of Odbc_ListCatalog.
enum : int {
    ODBC_CATALOG_TABLES = 1,   // SQLTables: the tables whose names match
    ODBC_CATALOG_COLUMNS = 2,  // SQLColumns: the columns of the tables whose names match
};
// Runs a catalog function on the request's statement as Odbc_Execute runs
// a text, with the same result, columns, reports and reconnection: the
// tables (of every type the driver lists) or the columns of the tables
// whose names match pattern, an ODBC search pattern ("%" any text, "_" any
// character; empty: every name). text is the command as the user gave it,
// printed with the report of a failure. REQUIRES: pattern and text are not null.
int Odbc_ListCatalog(OdbcRequest* request, int catalog, const char* pattern, const char* text);
// Lists the names Tab completes at the prompt into names (size bytes):
// the tables of the connected data source and their columns, each name
// once, each terminated, one after the other; count gets how many. Read on
// a statement of its own, without reports: a driver that refuses the
// catalog calls, or a connection that is not logged in, gives none. Names
// past the buffer's room are left out. 1 when any name was listed.
// REQUIRES: names and count are not null.
int Odbc_ListNames(OdbcConnection* connection, char* names, int size, int* count);
// Logs in again when the request's last failure counts as a lost
// connection (SQLSTATE class 08, a message naming "TCP/IP Sockets", a
// lost-session state of the drivers such as PostgreSQL's 57P01 or MariaDB's
// native 2006, 2013 and 5014, the driver's SQL_ATTR_CONNECTION_DEAD answer,
// or any failure with reconnectAlways): logs out and in again, up to the
// attempts of Odbc_SetReconnect, pausing 0, 10, 20, ... seconds before
// them, and printing each try. When every try failed, the login is kept for
// Odbc_Restore. 1 when a login succeeded; 0 when no loss was recognised, a
// reconnection is already under way, no tries are allowed or every try
// failed.
int Odbc_Reconnect(OdbcConnection* connection, OdbcRequest* request);
// Logs in once more with the login a failed reconnection kept, printing
// "Not connected, logging in again..." and, on success, "Connection
// established, resetting Request handle..."; the kept login is wiped once
// restored. 1 when the connection is connected, also when it already was;
// 0 when no login is kept or the login failed (reported; the login stays
// kept for the next call).
int Odbc_Restore(OdbcConnection* connection);
// Asks the driver to cancel what the request's statement runs. Made for a
// thread other than the one that runs it, as ODBC allows: it touches
// nothing but the request's cancel record. The next execution waits until
// every cancel has returned: the driver manager closes the statement's
// cursor when a cancel returns, which must not meet the next command. The execution it breaks fails without counting as a
// lost connection. 1 when the driver took the cancel.
int Odbc_Cancel(OdbcRequest* request);
// 1 when the last driver call on the request's connection answered an
// error (SQL_ERROR or SQL_INVALID_HANDLE), as a failed fetch or a failed
// move to the next result leaves it.
int Odbc_LastCallFailed(const OdbcRequest* request);

// ---- columns ---------------------------------------------------------------

// The column listing, as Odbc_DumpColumns and the tool print it: the header
// line, then one line per column with its name, its number (from 1), the
// column count, its width, SQL type, value form and the type's description.
inline constexpr char ODBC_LISTING_HEADER[] =
    "                     Name      Index      Width Type  XLT Description\n";
inline constexpr char ODBC_LISTING_LINE[] = "%25s [%2d of %2d] %10d %4d %4d %s\n";
// Writes one line of the listing into buffer, the text ODBC_LISTING_LINE
// formats from the same values, without reading a format (it is written for
// every column of every command); cut to size - 1 characters. Returns the
// characters written. REQUIRES: buffer, name and description are not null,
// size is at least 1.
int Odbc_ListingLine(char* buffer, int size, const char* name, int number, int count, int width,
                     int type, int xlt, const char* description);

// Describes, sizes and binds every column of the request's current result
// (Odbc_Execute and Odbc_NextResult call it). A column whose description or
// binding fails is reported and has no value; one of a type code the layer
// does not know is printed as "Unknown ODBC type (name:code)" and fetched as
// text, untranslated. With bindingTrace each column's binding is printed.
// Also chooses how the result's rows are fetched: in blocks of up to 100
// (SQL_ROWSET_SIZE with SQLExtendedFetch, at most 1 MiB of arrays, and no
// more than the driver's cacheRows, since a driver that fills a block from
// several fetches of its cache may lose the rows of all but one when a
// later fetch fails) when no column is a long column, every column is
// bound and the driver takes the rowset size, else one row per SQLFetch.
// Always 1.
int Odbc_DescribeColumns(OdbcRequest* request);
// The description of an SQL type code ("Integer", "Char", ...); "Unknown"
// for a code the layer does not know. Never null.
const char* Odbc_SqlTypeName(int type);
// The column accessors: index counts from 0. Each stores or copies (at most
// size - 1 characters and a terminator) the column's item and answers 1, or
// 0 with nothing written for an index outside the current result's columns.
// Odbc_ColumnCount stores the number of columns (0 without a result) and
// always answers 1.
int Odbc_ColumnCount(OdbcRequest* request, int* count);
int Odbc_ColumnName(OdbcRequest* request, int index, char* buffer, int size);
int Odbc_ColumnWidth(OdbcRequest* request, int index, int* width);
int Odbc_ColumnType(OdbcRequest* request, int index, int* type);
int Odbc_ColumnXlt(OdbcRequest* request, int index, int* xlt);
int Odbc_ColumnTypeName(OdbcRequest* request, int index, char* buffer, int size);
// The column listing of the current result (ODBC_LISTING_HEADER, then
// Odbc_ListingLine of each column), with its characters in *length. It is
// made when the result's columns show otherwise than in the last one made,
// so a run of commands with results of the same columns reuses it. The text
// stays the layer's until the next description of columns.
const char* Odbc_Listing(OdbcRequest* request, int* length);
// Prints the column listing of the current result through the core's
// output. Always 1.
int Odbc_DumpColumns(OdbcRequest* request);
// The column at index, or null outside the columns (also for a negative
// index). The record stays the layer's.
OdbcColumn* Odbc_ColumnAt(OdbcRequest* request, int index);

// ---- rows and values -------------------------------------------------------

// Moves to the next row (of a block when the result's rows come in blocks,
// each row given as one SQLFetch would give it, the rows before a failed one
// first): 1 for a row, also one whose fetch only warned (a value that did
// not fit shows the too-large notice) or failed for one value (SQLSTATE
// class 22: that value shows "** Fetch Error (state)"); 0 at the end, after
// a failure (reported as "Unable to fetch column"), and for a request
// without columns.
int Odbc_Fetch(OdbcRequest* request);
// 1 when the next Odbc_Fetch gives a row already fetched in the current
// block, without a call to the driver and without a report; 0 when it would
// fetch, fail or end, and always when the rows come one per SQLFetch.
int Odbc_RowReady(const OdbcRequest* request);
// 1 when the last fetch or move to the next result found no more: the rows
// (or the results) ran to their end, rather than stopping at a failure.
int Odbc_FetchEnded(const OdbcRequest* request);
// Moves to the command's next result (SQLMoreResults) and describes and
// binds its columns. 1 when there is one (Column count may be 0); 0 when
// there is none, the driver has no SQLMoreResults, or it failed (reported).
int Odbc_NextResult(OdbcRequest* request);
// Reads the column's value of the current row into buffer in its value form
// (ODBC_FORM_*). Integers (-7, -6, 4, 5, -5) are written as 64 bits when size
// is at least 8 (an unsigned column as its unsigned bit pattern), else as 32
// bits; a TIME before 00:00:00 has every field negative, one past a day hours
// above 23. 0 and nothing written for an index outside the columns (one at
// or past the count printed as "Column invalid (index >= count)"), for a
// size below 1, for SQL type 0 and for a failed
// long read (reported). REQUIRES: buffer is not null and holds the form.
int Odbc_GetValue(OdbcRequest* request, int index, void* buffer, int size);
// Renders the column's value of the current row as a terminated text of at
// most size - 1 characters, never writing past size bytes: the notice
// "** Too Large (buffer: length > size)" for a value that does not fit. A
// NULL renders as its form's zero: an empty text, 0, 0.0000 or
// 1/0/1900 00:00:00. Answers Odbc_GetValue's result, 1 for the notice, and
// 0 with the buffer untouched for an index outside the columns.
int Odbc_GetText(OdbcRequest* request, int index, char* buffer, int size);
// Odbc_GetText that also stores in *length the characters it placed before
// the terminator (0 when it placed nothing), with the same bytes and result.
// A value of a fixed form or of bound text is placed straight from its bound
// buffer by the column's fast rendering (ODBC_FAST_*); every other
// value takes Odbc_GetText's path. REQUIRES: buffer and length are not null.
int Odbc_PlaceText(OdbcRequest* request, int index, char* buffer, int size, int* length);
// What Odbc_PlaceRow did with the row.
enum : int {
    ODBC_ROW_WHOLE = 0,  // placed its values up to the last and the row's newline
    ODBC_ROW_LONG = 1,   // stopped before a long column, at *next
    ODBC_ROW_ROOM = 2,   // stopped at *next: what is left of size holds no more value
};
// Places the current row's values from column *next on at buffer, one after
// another, each as Odbc_PlaceText places it in a buffer of valueSize bytes,
// in single quotes and followed by a blank (the shape of a row listing), and
// after the last value the row's newline. A value is placed only while size
// leaves room for one at its largest and the newline (valueSize + 4
// characters); it stops before a long column, whose value the driver gives
// only when asked, unless placeLong is 1 and the long column is the one at
// *next. Columns outside the result are left out. Stores the column it
// stopped at in *next (the column count for a whole row) and the characters
// placed in *used (no terminator). Returns ODBC_ROW_*. REQUIRES: size is at
// least 1; next, buffer and used are not null.
int Odbc_PlaceRow(OdbcRequest* request, int* next, int placeLong, char* buffer, int size,
                  int valueSize, int* used);
// Places the rows that follow the current row in its block of rows, each
// as Odbc_Fetch and then Odbc_PlaceRow of the whole row would give it, as
// long as the driver fetched the row, each of its values is placed straight
// from the block by its column's fast rendering, and size leaves room for a
// row of count * (valueSize + 3) + 1 characters. The row it stops at is left for Odbc_Fetch; the last row
// placed becomes the current row. Stores the characters placed in *used (no
// terminator). Returns the rows placed: 0 when the rows come one per
// SQLFetch. REQUIRES: buffer and used are not null.
int Odbc_PlaceRows(OdbcRequest* request, char* buffer, int size, int valueSize, int* used);
// The notice that replaces a value too large to show: the bytes of the
// buffer it was read into (or of the most shown), its length, the most shown.
inline constexpr char ODBC_TOO_LARGE[] = "** Too Large (%u: %d > %d)";
// The length of a value whose length the driver does not tell (SQL_NO_TOTAL).
inline constexpr int64_t ODBC_NO_TOTAL = -4;
// Reads the next piece of the value of a long column (SQL type -1 or -4) of
// the current row from the driver into buffer, as the text it is shown as:
// a text's bytes (read as SQL_C_CHAR, whose pieces every driver here gives
// whole), bytes as two upper-case hex digits each. Stores in *length the
// characters placed (no terminator), and on the first piece in *total the
// length the whole value shows with (digits for bytes), SQL_NULL_DATA (-1)
// for a NULL or ODBC_NO_TOTAL when the driver does not tell it.
// Returns 1 when more pieces follow, 0 after the last one (also for a NULL
// and for an index outside the columns, nothing placed), -1 after a failed
// read (reported). REQUIRES: size is at least 3; buffer, length and total
// are not null, and *total is 0 before the first piece.
int Odbc_ReadPiece(OdbcRequest* request, int index, char* buffer, int size, int* length,
                   int64_t* total);
// Day of the week (0 = Sunday) of a date (month 1 to 12); 0 for a month
// outside 1 to 12 or a year before 1752.
int Odbc_Weekday(int day, int month, int year);
