// odbc-fetch: moving to a result's next row, one per SQLFetch or from a
// block of rows that one SQLExtendedFetch brings, and the block itself: how
// many rows it takes, its memory and the columns' bindings into it.
//
// Every row is given as one SQLFetch would give it: a row of a block the
// driver fetched (also with a warning) as a fetched row, a failed row or a
// failed fetch as a failed SQLFetch, after the rows before it.
#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "odbc-internal.h"
#include "tarn-core.h"

static_assert(SQL_ROW_SUCCESS == ODBC_ROW_FETCHED && SQL_ROW_SUCCESS_WITH_INFO == ODBC_ROW_WARNED,
              "Odbc_RowFetched knows the statuses of a fetched row");

namespace {

// Location text of this file's aborts and allocations.
constexpr char kSourceFile[] = "vezovavu\\odbc-fetch";

// Per-value fetch errors in a row after which the rows end: a driver that
// answers them without moving on would otherwise never reach the end.
constexpr int32_t kValueErrorLimit = 100000;

// Rows one block fetch brings at most, and the bytes its block may take.
constexpr int32_t kBlockRows = 100;
constexpr int64_t kBlockBytes = 1 << 20;

// Bytes rounded up to a multiple of 8, so that every array of the block is aligned.
int64_t Odbc_Align8(int64_t bytes) { return (bytes + 7) & ~static_cast<int64_t>(7); }

// The bytes from one row's value to the next in a block: a driver packs the
// values of a fixed-size C type at that type's size and places texts and
// bytes bufferSize apart. Only C types whose element size every driver
// agrees on are bound in blocks: 4-byte reals are not (two drivers place
// them 8 bytes apart, as doubles), which is why reals are fetched as
// doubles. 0 for a column that keeps the result row by row: a long column
// (read with SQLGetData), one without a value (C type 0), one without a
// buffer and one of another C type.
uint32_t Odbc_BlockStride(const OdbcColumn* column) {
    if (column->bufferSize == 0 || Odbc_IsLongColumn(column->sqlType)) return 0;
    switch (column->cType) {
        case SQL_C_CHAR: case SQL_C_BINARY: return column->bufferSize;
        case SQL_C_SBIGINT: case SQL_C_UBIGINT: case SQL_C_DOUBLE: return 8;
        case SQL_C_BIT: return 1;
        case SQL_C_DATE: return sizeof(DATE_STRUCT);
        case SQL_C_TIMESTAMP: return sizeof(TIMESTAMP_STRUCT);
        case SQL_C_GUID: return sizeof(SQLGUID);
        default: return 0;
    }
}

// The bytes of a block of rows for the request's columns: per column its
// values (with bufferSize bytes more, so that a read of a whole buffer from
// the last row's place stays inside) and its indicators, then the statuses.
int64_t Odbc_BlockBytes(const OdbcRequest* request, int64_t rows) {
    int64_t bytes = 0;
    for (int i = 0; i < request->columnCount; i++) {
        const OdbcColumn* column = &request->columns[i];
        bytes += Odbc_Align8(rows * Odbc_BlockStride(column) + column->bufferSize);
        bytes += rows * static_cast<int64_t>(sizeof(SQLLEN));
    }
    return bytes + rows * static_cast<int64_t>(sizeof(SQLUSMALLINT));
}

// The rows of a block for the request's result: as many as kBlockBytes
// holds, at most kBlockRows; 0 when a column keeps the result row by row or
// fewer than 2 rows fit.
int32_t Odbc_BlockRowsFor(const OdbcRequest* request) {
    if (request->columnCount > request->columnSlots) return 0;
    for (int i = 0; i < request->columnCount; i++) {
        if (Odbc_BlockStride(&request->columns[i]) == 0) return 0;
    }
    int32_t rows = kBlockRows;
    const int32_t cache = request->owner->cacheRows;
    if (cache > 0 && cache < rows) rows = cache;
    while (rows >= 2 && Odbc_BlockBytes(request, rows) > kBlockBytes) rows /= 2;
    return rows >= 2 ? rows : 0;
}

// Sets the statement's SQL_ROWSET_SIZE, unless it holds that size already.
// 1 when the driver took it.
int Odbc_SetRowset(OdbcRequest* request, uint32_t rows) {
    if (request->block.rowsetSize == rows) return 1;
    SQLRETURN rc = SQLSetStmtOption(request->statement, SQL_ROWSET_SIZE, rows);
    if (!Odbc_Succeeded(rc)) return 0;
    request->block.rowsetSize = rows;
    return 1;
}

// Leaves the block of the last result: every column reads its own buffer
// again. The block's memory stays with the request for the next result (a
// zero-filled allocation per command is the larger part of a short one).
void Odbc_LeaveBlock(OdbcRequest* request) {
    request->block.rowStatus = nullptr;
    request->block.rows = 1;
    request->block.filled = 0;
    request->block.next = 0;
    request->block.ended = 0;
    request->block.columns = nullptr;
    for (int i = 0; request->columns != nullptr && i < request->columnSlots; i++) {
        request->columns[i].buffer = request->columns[i].storage;
    }
}

// Binds every column to its arrays in a block of rows rows: the request's
// block when it is large enough, else a new one. A binding the driver
// refuses drops every binding made, so that none points into the block
// when the columns are bound to their own buffers instead. 1 when every
// column is bound to the block.
int Odbc_BindBlock(OdbcRequest* request, int32_t rows) {
    // The columns' records first: a multiple of 8 bytes, the arrays after them aligned.
    const int64_t records = static_cast<int64_t>(request->columnCount) * sizeof(OdbcBlockColumn);
    int64_t bytes = records + Odbc_BlockBytes(request, rows);
    if (bytes > request->block.bytes) {
        Odbc_FreeBlock(request);
        request->block.memory = static_cast<unsigned char*>(
            Mem_Alloc(static_cast<int32_t>(bytes), 1, kSourceFile, __LINE__));
        request->block.bytes = static_cast<int32_t>(bytes);
    }
    OdbcBlockColumn* arrays = reinterpret_cast<OdbcBlockColumn*>(request->block.memory);
    unsigned char* at = request->block.memory + records;
    // Arrays laid out where the last result's were keep what its fetches
    // left: only the rows they wrote are made unwritten again.
    bool same = request->block.laidColumns == request->columnCount && request->block.laidRows == rows;
    for (int i = 0; i < request->columnCount; i++) {
        OdbcColumn* column = &request->columns[i];
        OdbcBlockColumn* array = &arrays[i];
        array->stride = Odbc_BlockStride(column);
        array->fastRendering = column->fastRendering;
        array->bufferSize = column->bufferSize;
        same = same && array->values == at;
        array->values = at;
        at += Odbc_Align8(static_cast<int64_t>(rows) * array->stride + column->bufferSize);
        same = same && array->indicators == reinterpret_cast<int64_t*>(at);
        array->indicators = reinterpret_cast<int64_t*>(at);
        at += static_cast<int64_t>(rows) * static_cast<int64_t>(sizeof(SQLLEN));
        int16_t rc = Odbc_Bind(request, i, column->cType, array->values, column->bufferSize,
                               array->indicators);
        if (!Odbc_Succeeded(rc)) {
            Odbc_UnbindAll(request);
            Odbc_LeaveBlock(request);
            request->block.laidColumns = 0;  // the records hold a layout no fetch used
            return 0;
        }
    }
    request->block.rowStatus = reinterpret_cast<uint16_t*>(at);
    request->block.columns = arrays;
    request->block.rows = rows;
    request->block.laidColumns = request->columnCount;
    request->block.laidRows = rows;
    if (!same) request->block.written = rows;
    return 1;
}

// 1 when the driver wrote a value of the current row: it gave the row,
// whatever it failed to place in it.
int Odbc_RowGiven(const OdbcColumn* columns, int count) {
    for (int i = 0; i < count; i++) {
        if (columns[i].lengthIndicator != ODBC_UNWRITTEN) return 1;
    }
    return 0;
}

// Ends a result whose fetch failed: where the server aborts the transaction
// the error happened in, the driver's own transaction around its cursor is
// rolled back, so that the session takes the next command (whose execution
// closes the statement, as every execution does). Neither the last call's
// answer nor the diagnostic of the failure is touched.
void Odbc_EndFailedResult(OdbcRequest* request) {
    OdbcConnection* connection = request->owner;
    if ((connection->stateFlags & ODBC_ERROR_ENDS_WORK) != 0) {
        SQLTransact(connection->environment, connection->connection, SQL_ROLLBACK);
    }
}

// After a fetch that failed for the row it moved to: a failure that
// concerns one value (SQLSTATE class 22) of a row the driver gave
// (rowGiven: it wrote the row's other values) keeps the row, with the
// columns the driver left unwritten as that value; any other failure, such
// as a server's error that ends the result, whatever its class, is
// reported and ends the rows (Odbc_EndFailedResult). Returns 1 for a kept
// row, else 0.
int Odbc_FailedRow(OdbcRequest* request, OdbcColumn* columns, int count, SQLRETURN rc,
                   int rowGiven) {
    if (rc == SQL_ERROR && rowGiven && request->valueErrors < kValueErrorLimit) {
        Odbc_FetchDiag(request->owner, request);
        if (request->lastState[0] == '2' && request->lastState[1] == '2') {
            // One value could not be converted; the driver filled the others.
            Str_CopyN(request->valueState, request->lastState, sizeof(request->valueState));
            for (int i = 0; i < count; i++) {
                if (columns[i].lengthIndicator == ODBC_UNWRITTEN) columns[i].lengthIndicator = ODBC_VALUE_ERROR;
            }
            request->valueErrors++;
            return 1;
        }
    }
    Odbc_Report(request->owner, request, "Unable to fetch column\n");
    Odbc_EndFailedResult(request);
    return 0;
}

// The diagnostic record of a failed row: records come in row order, so it
// is the first record from blockRecord on (after those of earlier failed
// rows of a block) that is not a warning (class 01) of a value fetched;
// record 1 when there is none.
int16_t Odbc_RowRecord(OdbcRequest* request) {
    for (int16_t record = request->block.record; record > 0 && record < INT16_MAX; record++) {
        SQLCHAR state[6] = {0};
        SQLCHAR message[8] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRec(SQL_HANDLE_STMT, request->statement, record, state, &native,
                                     message, sizeof message, &length);
        if (!Odbc_Succeeded(rc)) break;
        if (state[0] != '0' || state[1] != '1') {
            request->block.record = static_cast<int16_t>(record + 1);
            return record;
        }
    }
    return 1;
}

// Moves to the next row with SQLFetch.
int Odbc_FetchOne(OdbcRequest* request, OdbcColumn* columns, int count) {
    for (int i = 0; i < count; i++) columns[i].lengthIndicator = ODBC_UNWRITTEN;
    SQLRETURN rc = SQLFetch(request->statement);
    request->owner->lastResult = rc;
    if (Odbc_Succeeded(rc)) {
        request->valueErrors = 0;
        return 1;
    }
    if (rc == SQL_NO_DATA) return 0;
    request->block.record = 1;
    request->diagRecord = Odbc_RowRecord(request);
    int kept = Odbc_FailedRow(request, columns, count, rc, Odbc_RowGiven(columns, count));
    request->diagRecord = 1;
    return kept;
}

// Fetches the next block of rows with SQLExtendedFetch, every indicator
// starting at ODBC_UNWRITTEN and every row status at SQL_ROW_NOROW, so that
// what the driver left alone is known. A driver writes the rows it fetches
// (and the statuses of the others as no rows): only the rows the last
// fetch may have written are set again. Returns the fetch's answer.
SQLRETURN Odbc_FillBlock(OdbcRequest* request, int count) {
    const int rows = request->block.rows;
    const int written = request->block.written < rows ? request->block.written : rows;
    for (int i = 0; i < count; i++) {
        std::memset(request->block.columns[i].indicators, ODBC_UNWRITTEN_BYTE,
                    static_cast<size_t>(written) * sizeof(int64_t));
    }
    uint16_t* const statuses = request->block.rowStatus;
    for (int r = 0; r < written; r++) statuses[r] = SQL_ROW_NOROW;
    SQLULEN fetched = 0;
    SQLRETURN rc = SQLExtendedFetch(request->statement, SQL_FETCH_NEXT, 0, &fetched,
                                    request->block.rowStatus);
    request->block.result = rc;
    request->block.next = 0;
    request->block.record = 1;
    // A fetch that failed may not say how far it got: its statuses do.
    request->block.filled = rc == SQL_ERROR || fetched > static_cast<SQLULEN>(rows)
                               ? rows
                               : static_cast<int32_t>(fetched);
    request->block.written = Odbc_Succeeded(rc) || rc == SQL_NO_DATA ? request->block.filled : rows;
    // A block fetch brings fewer rows than the block holds only where the
    // result ends (the fetch after it would answer SQL_NO_DATA), unless the
    // block may span two of the driver's fetches from its server, which the
    // driver may end early when the second one fails.
    const int32_t cache = request->owner->cacheRows;
    request->block.ended = Odbc_Succeeded(rc) && request->block.filled < rows &&
                           (cache <= 0 || cache % rows == 0);
    return rc;
}

// Records a row of the block the driver fetched, with its status, as the
// last fetch's answer.
void Odbc_FetchedRow(OdbcRequest* request, uint16_t status) {
    request->owner->lastResult = status == SQL_ROW_SUCCESS ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
    request->valueErrors = 0;
}

// Moves to the next row of the block, fetching the next block when this one
// is used up. A row the driver fetched (also with a warning) is given as
// SQLFetch gives it; a row that failed, or a fetch that failed, is handled
// as a failed SQLFetch, after the rows before it.
int Odbc_FetchFromBlock(OdbcRequest* request, OdbcColumn* columns, int count) {
    for (;;) {
        if (request->block.next >= request->block.filled && request->block.ended == 1) {
            request->owner->lastResult = SQL_NO_DATA;
            return 0;
        }
        if (request->block.next >= request->block.filled) {
            SQLRETURN rc = Odbc_FillBlock(request, count);
            if (rc == SQL_NO_DATA || (!Odbc_Succeeded(rc) &&
                                      rc != SQL_ERROR)) {
                request->owner->lastResult = rc;
                return rc == SQL_NO_DATA ? 0 : Odbc_FailedRow(request, columns, count, rc, 0);
            }
        }
        const int r = request->block.next++;
        const SQLUSMALLINT status = request->block.rowStatus[r];
        Odbc_MoveToBlockRow(request, count, r);
        if (Odbc_RowFetched(status)) {
            Odbc_FetchedRow(request, status);
            return 1;
        }
        if (status == SQL_ROW_ERROR || request->block.result == SQL_ERROR) {
            // Once handled, a failed fetch's rows without a status are no rows.
            request->block.result = SQL_SUCCESS_WITH_INFO;
            request->owner->lastResult = SQL_ERROR;
            request->diagRecord = Odbc_RowRecord(request);
            const int given = status == SQL_ROW_ERROR && Odbc_RowGiven(columns, count);
            int kept = Odbc_FailedRow(request, columns, count, SQL_ERROR, given);
            request->diagRecord = 1;
            if (!kept) request->block.filled = request->block.next;
            return kept;
        }
        request->block.filled = request->block.next;  // the block holds no more rows
    }
}

}  // namespace

void Odbc_FreeBlock(OdbcRequest* request) {
    Odbc_LeaveBlock(request);
    if (request->block.memory != nullptr) {
        Mem_Free(request->block.memory, request->block.bytes, 1, kSourceFile, __LINE__);
    }
    request->block.memory = nullptr;
    request->block.bytes = 0;
    request->block.laidColumns = 0;
}

void Odbc_BindColumns(OdbcRequest* request) {
    Odbc_LeaveBlock(request);
    int32_t rows = Odbc_BlockRowsFor(request);
    if (rows >= 2 && (request->owner->stateFlags & ODBC_STMT_OPTIONS) != 0 &&
        Odbc_SetRowset(request, static_cast<uint32_t>(rows))) {
        if (Odbc_BindBlock(request, rows)) return;
    }
    if (request->block.rowsetSize > 1) Odbc_SetRowset(request, 1);
    Odbc_BindOwnBuffers(request);
}

int Odbc_Fetch(OdbcRequest* request) {
    CORE_REQUIRE_POINTER(kSourceFile, request);
    if (request->columnCount <= 0) return 0;
    const int count = request->columnCount < request->columnSlots ? request->columnCount
                                                                   : request->columnSlots;
    if (request->block.rows > 1) return Odbc_FetchFromBlock(request, request->columns, count);
    return Odbc_FetchOne(request, request->columns, count);
}

int Odbc_RowReady(const OdbcRequest* request) {
    CORE_REQUIRE_POINTER(kSourceFile, request);
    if (request->block.rows <= 1 || request->block.next >= request->block.filled) return 0;
    return Odbc_RowFetched(request->block.rowStatus[request->block.next]);
}


void Odbc_MoveToBlockRow(OdbcRequest* request, int count, int r) {
    OdbcColumn* columns = request->columns;
    const OdbcBlockColumn* arrays = request->block.columns;
    for (int i = 0; i < count; i++) {
        columns[i].buffer = arrays[i].values + static_cast<size_t>(r) * arrays[i].stride;
        columns[i].lengthIndicator = arrays[i].indicators[r];
    }
}

void Odbc_TakePlacedRows(OdbcRequest* request, int count, int first, int end) {
    request->block.next = end;
    if (end > first) {
        Odbc_MoveToBlockRow(request, count, end - 1);
        Odbc_FetchedRow(request, request->block.rowStatus[end - 1]);
    }
}
