// fake-odbc: a scripted stand-in for the ODBC driver manager.
//
// It defines, with the signatures of <sql.h>, every call the odbc layer makes,
// so a unit test links target fake_odbc in place of the real driver manager.
// A test scripts results, diagnostics, a result's columns and rows, and reads
// back a log of every call with its arguments. FakeOdbc_Reset starts over.
//
// Behaviour without a script: every call succeeds; handles are distinct
// non-null addresses; SQLConnect and SQLDriverConnect log in; every function
// is supported; a successful SQLExecDirect, SQLTables or SQLColumns opens a
// cursor over the scripted columns and rows (no columns: no cursor); SQLCancel closes an open cursor (the driver
// manager's rule for ODBC 2 applications) unless FakeOdbc_SetCancelCloses(0);
// SQLExecDirect on an open cursor fails with 24000. SQLExtendedFetch brings
// SQL_ROWSET_SIZE rows into column-wise bound arrays, the values of a
// fixed-size C type packed at that type's size. A call on an unknown or
// freed handle answers SQL_INVALID_HANDLE (-2). SQLDisconnect drops the
// connection's statements as the real one does; SQLDisconnect of a connection
// that is not logged in fails with 08003, SQLFreeConnect of a logged-in
// connection and SQLFreeEnv with live connections fail with S1010.
#pragma once

#include <cstdint>

// ---- the call log ----------------------------------------------------------

// Calls kept in the log; later ones are counted but not kept.
constexpr int FAKE_MAX_CALLS = 4096;

// One recorded call.
struct FakeCall {
    const char* function;             // name of the call, as "SQLExecDirect"
    void* handle;                     // the handle the call was made on (first handle argument)
    void* outHandle;                  // handle handed out by an allocation; null otherwise
    int64_t number[6];                // the numeric arguments in order; pointers as 0/1 (given or not)
    const char* text[3];              // the text arguments in order, whole (up to a NUL the
                                      // length takes in); "" for null; valid until the reset
    int textGiven[3];                 // 1 when the text argument was not null
    int result;                       // the result the call returned
};

// Number of calls since the reset (also those past the log's capacity).
int FakeOdbc_CallCount();
// Call i (0 first) of the log; null when i was not kept.
const FakeCall* FakeOdbc_Call(int i);
// Number of calls of one function since the reset.
int FakeOdbc_CountOf(const char* function);
// The nth call (1 first) of one function; null when there is none.
const FakeCall* FakeOdbc_NthCall(const char* function, int nth);
// Log index of the nth call (1 first) of one function, or -1.
int FakeOdbc_IndexOf(const char* function, int nth);
// The names of the logged calls from index first on, joined by " ", for
// comparing a whole call sequence at once.
const char* FakeOdbc_Sequence(int first);

// ---- scripting results -----------------------------------------------------

// The nth call (1 first) of function returns result; nth 0: every call that
// has no rule of its own. A result other than 0 (SQL_SUCCESS) and 1
// (SQL_SUCCESS_WITH_INFO) means the call does nothing else: no handle is
// handed out, no login, no cursor. Up to 64 rules.
void FakeOdbc_SetResult(const char* function, int nth, int result);
// Fault injection: the nth call overall (1 first) of any function fails with
// SQL_ERROR and does nothing; it posts the diagnostic S1000 "[fake] injected
// failure" on its handle. 0 switches this off.
void FakeOdbc_FailCall(int nth);
// The answer of SQLGetFunctions for one function number (default 1).
void FakeOdbc_SetFunction(int function, int supported);
// 0: SQLCancel leaves an open cursor open, so the next SQLExecDirect fails
// with S1010 "The cursor is open." until SQLFreeStmt(SQL_CLOSE). Default 1.
void FakeOdbc_SetCancelCloses(int closes);
// The server the fake stands for: SQLGetInfo(SQL_DBMS_NAME) answers
// dbmsName (default "Fake"), and SQLGetPrivateProfileString of a data
// source's key "Fetch" answers fetch (null: the data source sets none, the
// default). SQLTransact succeeds and is logged with its completion type.
void FakeOdbc_SetServer(const char* dbmsName, const char* fetch);

// ---- scripting diagnostics -------------------------------------------------
// SQLGetDiagRec(type, handle, n) answers, in this order: the nth record the
// fake posted itself during the last call on a handle of that type (01004
// of a truncation, a value error, an injected failure, a sequence error:
// one per failed or warned value, in row order), else, for record 1, the
// next queued record of that type (each is answered once), else the
// standing record of that type, else SQL_NO_DATA (100) with the buffers
// untouched. The message is cut to the buffer length given
// (SQL_SUCCESS_WITH_INFO, text length the whole message); a record past
// those answers SQL_NO_DATA.

// Appends a one-time record for handle type 1, 2 or 3 (env, dbc, stmt).
void FakeOdbc_QueueDiag(int handleType, const char* state, int native, const char* message);
// Sets the standing record of a handle type; a null state removes it.
void FakeOdbc_SetDiag(int handleType, const char* state, int native, const char* message);
// Hostile driver: 1 makes SQLGetDiagRec and SQLDescribeCol fill the whole
// buffer they were given without a terminator when the text does not fit,
// and write the SQLSTATE as five characters without a terminator.
void FakeOdbc_SetUnterminated(int on);

// ---- scripting the result --------------------------------------------------

// Most columns, rows and bytes of scripted data.
constexpr int FAKE_MAX_COLUMNS = 32;
constexpr int FAKE_MAX_ROWS = 256;
constexpr int FAKE_DATA_BYTES = 1 << 20;

// The description of one result column.
struct FakeColumn {
    const char* name;      // column name; may be longer than any buffer
    int sqlType;           // SQL type code SQLDescribeCol reports
    uint64_t columnSize;   // column size SQLDescribeCol reports
    int isUnsigned;        // what SQLColAttribute(SQL_DESC_UNSIGNED) answers (default 0)
};

// Kinds of a scripted value.
enum FakeKind {
    FAKE_NULL,       // SQL NULL: the indicator becomes -1 (SQL_NULL_DATA)
    FAKE_INTEGER,    // integer: bound as SQLINTEGER, SQLBIGINT, bit, double or text
    FAKE_REAL,       // floating point: bound as double, float, integer or text
    FAKE_TEXT,       // character data
    FAKE_BINARY,     // binary data
    FAKE_DATE,       // year, month, day
    FAKE_TIME,       // hour, minute, second
    FAKE_TIMESTAMP,  // year ... second, fraction
    FAKE_GUID,       // the 16 bytes of bytes
};

// One scripted value of a row.
struct FakeValue {
    FakeKind kind;         // what the value is
    int64_t integer;       // FAKE_INTEGER
    double real;           // FAKE_REAL
    const char* bytes;     // FAKE_TEXT, FAKE_BINARY, FAKE_GUID: the data (copied)
    int length;            // bytes of data; -1: the text's length
    int noTotal;           // 1: indicators report SQL_NO_TOTAL (-4) instead of lengths
    int year, month, day;            // FAKE_DATE, FAKE_TIMESTAMP
    int hour, minute, second;        // FAKE_TIME, FAKE_TIMESTAMP
    uint32_t fraction;               // FAKE_TIMESTAMP: nanoseconds
};

// Helpers that build values.
FakeValue FakeOdbc_Null();
FakeValue FakeOdbc_Int(int64_t value);
FakeValue FakeOdbc_Real(double value);
FakeValue FakeOdbc_Text(const char* text);
FakeValue FakeOdbc_Bytes(const void* data, int length);
FakeValue FakeOdbc_Date(int year, int month, int day);
FakeValue FakeOdbc_Time(int hour, int minute, int second);
FakeValue FakeOdbc_Timestamp(int year, int month, int day, int hour, int minute, int second,
                             uint32_t fraction);
FakeValue FakeOdbc_Guid(const unsigned char bytes[16]);

// Sets the columns every later successful SQLExecDirect answers (count 0: a
// statement without result) and removes the rows.
void FakeOdbc_SetColumns(const FakeColumn* columns, int count);
// Appends one row; values holds one entry per scripted column.
void FakeOdbc_AddRow(const FakeValue* values);

// How SQLFetch and SQLGetData place a value, as a driver does:
// - a NULL value sets the indicator to -1 and leaves the buffer alone;
// - SQL_C_LONG (4) / SQL_C_SLONG writes a 32-bit SQLINTEGER, SQL_C_SBIGINT
//   (-25) a 64-bit integer, SQL_C_BIT (-7) one byte, SQL_C_DOUBLE (8) and
//   SQL_C_FLOAT (7) a double and a float, SQL_C_DATE/TIME/TIMESTAMP (9/10/11)
//   their structs, SQL_C_GUID (-11) an SQLGUID; the buffer length is not
//   looked at for these fixed sizes and the indicator gets their size;
// - SQL_C_CHAR (1) writes the value as text cut to buffer length - 1 plus a
//   terminator, SQL_C_BINARY (-2) the bytes cut to the buffer length; the
//   indicator gets the whole length (or -4 for noTotal); a cut value makes
//   the call answer SQL_SUCCESS_WITH_INFO and post 01004;
// - a column bound with a null buffer is not written by SQLFetch at all.
// SQLGetData reads text and binary values in pieces: each call goes on where
// the last stopped and answers 01004 while something remains (indicator: what
// remained before the call); once the value is consumed it answers
// SQL_NO_DATA (100). Other values are read in one call. An unknown C type
// answers SQL_ERROR with 07006.

// ---- several results and per-execution scripts -----------------------------

// Most results of one execution.
constexpr int FAKE_MAX_RESULTS = 8;
// The results every later successful SQLExecDirect gives: result 1 has the
// first counts[0] scripted columns (0: no columns, as an insert), and each
// SQLMoreResults moves to the next, then answers SQL_NO_DATA. Every result
// with columns goes over the scripted rows. Count 0 (the default): one
// result with all the scripted columns.
void FakeOdbc_SetResultShapes(const int* counts, int count);
// A function called at the start of every SQLExecDirect with its number (1
// first), before the statement looks at the script: it may script the
// columns, rows, shapes and lies of this execution. Null: none.
void FakeOdbc_SetExecuteHook(void (*hook)(int nth));

// ---- handles ---------------------------------------------------------------

// Number of handles allocated and not freed (statements dropped by a
// disconnect count as freed).
int FakeOdbc_LiveHandles();

// Forgets every script, the log and every handle.
void FakeOdbc_Reset();

// ---- hostile value answers -------------------------------------------------
// Lies of a driver about the values it places; FakeOdbc_Reset switches them off.

// Every non-NULL value of column (1 first) placed by SQLFetch or SQLGetData
// gets this indicator, whatever its length; column 0 switches this off.
void FakeOdbc_SetIndicator(int column, int64_t indicator);
// 1: a text that SQLFetch or SQLGetData cuts fills the whole buffer, its
// last byte included, without a terminator (as one real driver does).
void FakeOdbc_SetUnterminatedText(int on);
// SQLFetch of row (0 first) fails for the value of column (1 first) with
// SQL_ERROR and the SQLSTATE state, as MariaDB does for a TIME outside a
// day: the other values are placed, that column's buffer and indicator are
// left alone, and the cursor moves on (SQLExtendedFetch marks the row
// SQL_ROW_ERROR). Column 0: the row fails that way with every value placed.
// Up to 16; a null state removes all.
void FakeOdbc_SetValueError(int row, int column, const char* state);
// SQLFetch places the values of column (1 first) without writing their
// indicator (a NULL still gets -1), as MariaDB does for BIT; 0 switches it off.
void FakeOdbc_SetSilentIndicator(int column);
// 1: SQLSetStmtOption refuses SQL_ROWSET_SIZE (SQL_ERROR, S1092), as a
// driver without block fetch does; 0 (the default): it takes it.
void FakeOdbc_SetRowsetRefused(int refused);
// Applies the lies above to a value just placed; returns the call's result.
// Used by SQLFetch, SQLExtendedFetch and SQLGetData.
int FakeOdbc_AdjustPlaced(int column, int cType, void* target, int64_t length,
                          int64_t* indicator, int placed);

// ---- connection answers ----------------------------------------------------
// What the connection reports of itself; FakeOdbc_Reset switches them off.
// SQLGetConnectAttr answers SQL_ATTR_CONNECTION_DEAD (1209) with the value
// set here (default SQL_CD_FALSE, 0) and any other attribute with S1092.

// The answer to SQL_ATTR_CONNECTION_DEAD: 1 SQL_CD_TRUE, 0 SQL_CD_FALSE.
void FakeOdbc_SetConnectionDead(int dead);
// Milliseconds every SQLConnect takes on the clock of the sys double, as a
// login that waits for its timeout does; 0 takes none.
void FakeOdbc_SetConnectDelay(uint32_t milliseconds);
// Moves the clock of the sys double on by that delay. Used by SQLConnect.
void FakeOdbc_PassConnectDelay();
