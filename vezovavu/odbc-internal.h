// The steps that the files of the odbc layer share and that are no part of
// its contract (odbc.h). Only odbc*.cpp include it.
#pragma once

#include <sql.h>

#include <cstdint>

#include "odbc.h"

// true for SQL_SUCCESS and SQL_SUCCESS_WITH_INFO: the one test of a driver
// call's success in the layer.
inline bool Odbc_Succeeded(SQLRETURN result) {
    return result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO;
}
// A text of the layer as the driver manager's unsigned text.
inline SQLCHAR* Odbc_SqlText(const char* text) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
}
// A 64-bit length as the 32-bit number a message shows, held at the limits.
int32_t Odbc_Clamp32(int64_t value);
// Releases every slot's bound buffer and then the column array; leaves the
// request without columns or slots. Nothing for a request without an array.
void Odbc_FreeColumns(OdbcRequest* request);
// The fast rendering (ODBC_FAST_*) of a column of this SQL type bound as
// this C type: one for the fixed value forms and the bound text types,
// ODBC_FAST_NONE for every other.
int32_t Odbc_FastRendering(int sqlType, int cType);

// Indicators no driver writes. A fetch starts every bound column's indicator
// at ODBC_UNWRITTEN, so that one the driver leaves alone (MariaDB's BIT) is
// not an earlier row's; after a fetch error that concerns one value, a
// column still at ODBC_UNWRITTEN is that value and becomes ODBC_VALUE_ERROR.
// ODBC_UNWRITTEN is one byte repeated, ODBC_UNWRITTEN_BYTE, so that a block's
// indicators are set to it as bytes.
constexpr unsigned char ODBC_UNWRITTEN_BYTE = 0x80;
constexpr int64_t ODBC_UNWRITTEN = static_cast<int64_t>(0x8080808080808080ULL);
constexpr int64_t ODBC_VALUE_ERROR = INT64_MIN + 2;

// The statuses of a row of a block that the driver fetched, without and
// with a warning (SQL_ROW_SUCCESS, SQL_ROW_SUCCESS_WITH_INFO).
enum : uint16_t { ODBC_ROW_FETCHED = 0, ODBC_ROW_WARNED = 6 };
// 1 for the status of a row of the block that the driver fetched.
inline int Odbc_RowFetched(uint16_t status) {
    return status == ODBC_ROW_FETCHED || status == ODBC_ROW_WARNED;
}

// Reports a binding of the column at number that the driver refused (rc)
// and leaves the column without a value (C type 0), so that no fetch is
// taken to have filled it.
void Odbc_RefusedBinding(OdbcRequest* request, OdbcColumn* column, int number, int16_t rc);
// Binds the column at index as SQLBindCol does, unless the statement holds
// that very binding already: bindings stay across executions, so a result
// of the same columns as the last one costs no call. Returns the call's
// answer (SQL_SUCCESS without a call).
int16_t Odbc_Bind(OdbcRequest* request, int index, int16_t cType, void* buffer, int64_t size,
                  int64_t* indicator);
// Drops every binding the statement holds (SQL_UNBIND), and their records.
void Odbc_UnbindAll(OdbcRequest* request);
// Drops the binding the statement holds for the column at index, if any,
// so that no fetch writes into a buffer it no longer owns.
void Odbc_Unbind(OdbcRequest* request, int index);
// Binds each column of the described result, its long columns bound
// already, once: to its arrays in a block of rows when every column can be
// fetched in blocks (no long column, every column described) and the
// driver takes the rowset size, else to its own buffer, the rows then
// fetched one at a time with a rowset size an earlier result set on the
// statement put back to 1.
void Odbc_BindColumns(OdbcRequest* request);
// Binds each described column to its own buffer, a long column's length
// indicator alone; a refused binding is handled by Odbc_RefusedBinding.
void Odbc_BindOwnBuffers(OdbcRequest* request);
// Releases the request's block memory; every column reads its own buffer.
void Odbc_FreeBlock(OdbcRequest* request);
// Makes row r of the block the current row of the first count columns.
void Odbc_MoveToBlockRow(OdbcRequest* request, int count, int r);
// After the block's rows first to end - 1 were placed without Odbc_Fetch:
// the block goes on at end, and the last of them (if any) becomes the
// current row, as Odbc_Fetch would have left it.
void Odbc_TakePlacedRows(OdbcRequest* request, int count, int first, int end);

// 1 when the text is one statement that gives one result at most: it
// begins with SELECT, INSERT, UPDATE, DELETE, WITH or VALUES and holds no
// semicolon before its end (a semicolon in a literal or a comment counts:
// the answer errs on the side of asking for more results).
int Odbc_IsOneStatement(const char* text);
// What an SQL text does to the session's transaction, by its first words
// (case ignored, blanks and a final semicolon allowed).
enum : int {
    ODBC_TX_NONE = 0,        // nothing the layer follows
    ODBC_TX_BEGIN,           // BEGIN [WORK | TRANSACTION | ...], START TRANSACTION
    ODBC_TX_COMMIT,          // COMMIT [WORK | TRANSACTION], END [WORK | TRANSACTION]
    ODBC_TX_ROLLBACK,        // ROLLBACK [WORK | TRANSACTION], ABORT; not ROLLBACK TO
    ODBC_TX_AUTOCOMMIT_OFF,  // SET [SESSION] [@@]autocommit = 0 | OFF | FALSE
    ODBC_TX_AUTOCOMMIT_ON,   // the same with 1 | ON | TRUE
};
int Odbc_TransactionEffect(const char* text);
