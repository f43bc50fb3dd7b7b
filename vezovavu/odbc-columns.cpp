// odbc-columns: describing, sizing and binding a result's columns, the column
// accessors and the column listing.
//
// Every SQL type code has one row in the column table: its description, how
// its display width and needed buffer size follow from the reported column
// size, the C type it is fetched as and its translated type (value form).
#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "odbc-internal.h"
#include "tarn-core.h"
#include "tarn-num.h"

static_assert(sizeof(SQLLEN) == sizeof(int64_t), "the length indicator is bound as an SQLLEN");

namespace {

// Location text of this file's aborts and allocations.
constexpr char kSourceFile[] = "vezovavu\\odbc-columns";

// How one SQL type is described, sized, fetched and rendered.
struct OdbcTypeRow {
    const char* description;  // text of Odbc_SqlTypeName
    uint32_t widthPerSize;    // 1: the width counts the column size, 0: it is fixed
    uint32_t widthAdd;        // added to the size, or the fixed width
    uint32_t neededPerSize;   // 1: the needed size counts the column size, 0: it is fixed
    uint32_t neededAdd;       // added to the size, or the fixed needed size
    int16_t cType;            // C type code the column is fetched as
    int32_t translatedType;   // value form, an ODBC_FORM_* value
};

// Rows for the codes -11 to 12, in code order. Text is fetched as bytes:
// a character of UTF-8 takes up to 4 of them, so a text column needs 4 bytes
// a character it may hold. Integers are fetched as 64 bits, so no value of
// an integer column wraps (an unsigned one as unsigned 64 bits, see
// Odbc_DescribeColumn). A REAL is fetched as a double: the widening is
// exact, and some drivers place 4-byte reals 8 bytes apart in a block of
// rows (see Odbc_BlockStride). A TIME is fetched as its text, which also
// holds a time outside a day and its sign (a TIME record holds neither).
constexpr int kFirstCode = -11;
constexpr OdbcTypeRow kTypeRows[] = {
    {"GUID", 1, 0, 1, 1, SQL_C_GUID, ODBC_FORM_GUID},              // -11 SQL_GUID
    {"Unicode", 1, 0, 4, 1, SQL_C_CHAR, ODBC_FORM_TEXT},           // -10 SQL_WLONGVARCHAR
    {"Unicode", 1, 0, 4, 1, SQL_C_CHAR, ODBC_FORM_TEXT},           // -9 SQL_WVARCHAR
    {"Unicode", 1, 0, 4, 1, SQL_C_CHAR, ODBC_FORM_TEXT},           // -8 SQL_WCHAR
    {"Bit", 0, 1, 0, 2, SQL_C_BIT, ODBC_FORM_INTEGER},             // -7 SQL_BIT
    {"Integer", 1, 1, 0, 8, SQL_C_SBIGINT, ODBC_FORM_INTEGER},     // -6 SQL_TINYINT
    {"Big Integer", 1, 1, 0, 8, SQL_C_SBIGINT, ODBC_FORM_BIGINT},  // -5 SQL_BIGINT
    {"Binary", 1, 0, 1, 1, SQL_C_BINARY, ODBC_FORM_BYTES},         // -4 SQL_LONGVARBINARY
    {"Binary", 1, 0, 1, 1, SQL_C_BINARY, ODBC_FORM_BYTES},         // -3 SQL_VARBINARY
    {"Binary", 1, 0, 1, 1, SQL_C_BINARY, ODBC_FORM_BYTES},         // -2 SQL_BINARY
    {"Char", 1, 0, 1, 1, SQL_C_CHAR, ODBC_FORM_TEXT},              // -1 SQL_LONGVARCHAR (SQLGetData)
    {"Unknown", 1, 0, 4, 1, SQL_C_CHAR, ODBC_FORM_UNTRANSLATED},   // 0
    {"Char", 1, 0, 4, 1, SQL_C_CHAR, ODBC_FORM_TEXT},              // 1 SQL_CHAR
    {"Numeric", 1, 2, 1, 3, SQL_C_CHAR, ODBC_FORM_TEXT},           // 2 SQL_NUMERIC
    {"Numeric", 1, 2, 1, 3, SQL_C_CHAR, ODBC_FORM_TEXT},           // 3 SQL_DECIMAL
    {"Integer", 1, 1, 0, 8, SQL_C_SBIGINT, ODBC_FORM_INTEGER},     // 4 SQL_INTEGER
    {"Integer", 1, 1, 0, 8, SQL_C_SBIGINT, ODBC_FORM_INTEGER},     // 5 SQL_SMALLINT
    {"Double", 0, 20, 0, 8, SQL_C_DOUBLE, ODBC_FORM_DOUBLE},       // 6 SQL_FLOAT
    {"Real", 0, 20, 0, 8, SQL_C_DOUBLE, ODBC_FORM_REAL},           // 7 SQL_REAL
    {"Double", 0, 20, 0, 8, SQL_C_DOUBLE, ODBC_FORM_DOUBLE},       // 8 SQL_DOUBLE
    {"Date", 0, 12, 0, 6, SQL_C_DATE, ODBC_FORM_DATETIME},         // 9 SQL_DATE
    {"Time", 0, 8, 0, 32, SQL_C_CHAR, ODBC_FORM_DATETIME},         // 10 SQL_TIME
    {"TimeStamp", 0, 20, 0, 16, SQL_C_TIMESTAMP, ODBC_FORM_DATETIME}, // 11 SQL_TIMESTAMP
    {"Char", 1, 0, 4, 1, SQL_C_CHAR, ODBC_FORM_TEXT},              // 12 SQL_VARCHAR
};
constexpr int kRowCount = static_cast<int>(sizeof(kTypeRows) / sizeof(kTypeRows[0]));
static_assert(kRowCount == 12 - kFirstCode + 1, "one row per code from -11 to 12");
static_assert(kTypeRows[SQL_TIMESTAMP - kFirstCode].translatedType == ODBC_FORM_DATETIME,
              "rows in code order");

// The row of codes outside the table: fetched as text, not translated.
constexpr OdbcTypeRow kUnknownRow = {"Unknown", 1, 0, 4, 1, SQL_C_CHAR, ODBC_FORM_UNTRANSLATED};

// Bytes a bound buffer has at least before its extra byte.
constexpr uint32_t kMinimumBuffer = 512;

// The row of an SQL type code, or null for a code outside the table.
const OdbcTypeRow* Odbc_TypeRow(int type) {
    if (type < kFirstCode || type >= kFirstCode + kRowCount) return nullptr;
    return &kTypeRows[type - kFirstCode];
}

// Makes the array hold at least Column count entries: a smaller one is
// released with its buffers and replaced by a zero-filled one.
void Odbc_SizeColumnArray(OdbcRequest* request) {
    if (request->columnSlots >= request->columnCount) return;
    // The statement's bindings point into the buffers released here.
    Odbc_UnbindAll(request);
    Odbc_FreeColumns(request);
    request->columns = static_cast<OdbcColumn*>(Mem_Alloc(
        static_cast<int32_t>(sizeof(OdbcColumn)) * request->columnCount, 1, kSourceFile, __LINE__));
    request->columnSlots = request->columnCount;
}

// Gives the column a buffer of at least the needed size (limited to the bind
// limit, at least the minimum, plus the extra byte); a large enough one is kept.
void Odbc_SizeBuffer(OdbcColumn* column, uint32_t needed, uint32_t bindLimit) {
    column->buffer = column->storage;
    if (column->bufferSize >= needed) return;
    if (column->bufferSize > 0) {
        Mem_Free(column->storage, static_cast<int32_t>(column->bufferSize), 1, kSourceFile,
                 __LINE__);
    }
    uint32_t size = needed > bindLimit ? bindLimit : needed;
    if (size < kMinimumBuffer) size = kMinimumBuffer;
    size += 1;
    column->storage =
        static_cast<unsigned char*>(Mem_Alloc(static_cast<int32_t>(size), 1, kSourceFile, __LINE__));
    column->buffer = column->storage;
    column->bufferSize = size;
}

// Binds a long column's length indicator only (its values are read with
// SQLGetData); every other column is bound once its result's block is set
// up (Odbc_BindColumns). A refused binding is handled by Odbc_RefusedBinding.
void Odbc_BindLongColumn(OdbcRequest* request, OdbcColumn* column, int number, uint32_t needed) {
    int16_t rc = Odbc_Bind(request, number - 1, column->cType, nullptr, needed,
                           &column->lengthIndicator);
    if (request->owner->bindingTrace == 1) {
        Core_Print("Skip Bind [%d] due to size [%d]\n", number, Odbc_Clamp32(column->lengthIndicator));
    }
    if (!Odbc_Succeeded(rc)) {
        Odbc_RefusedBinding(request, column, number, rc);
    }
}

// 1 when the driver says the integer column at number holds unsigned values.
int Odbc_IsUnsigned(OdbcRequest* request, int number) {
    SQLLEN isUnsigned = SQL_FALSE;
    SQLRETURN rc = SQLColAttribute(request->statement, static_cast<SQLUSMALLINT>(number),
                                   SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &isUnsigned);
    return Odbc_Succeeded(rc) && isUnsigned == SQL_TRUE;
}

// Describes and sizes the column at index and chooses the C type it is
// fetched as; only a long column is bound here. A failed description is
// reported and leaves the column unbound with SQL type 0 and C type 0; one that only
// warns (MariaDB: a name of 79 bytes or more, cut) is used as described.
void Odbc_DescribeColumn(OdbcRequest* request, int index) {
    OdbcColumn* column = &request->columns[index];
    OdbcConnection* connection = request->owner;
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT sqlType = 0;
    SQLULEN columnSize = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
    SQLRETURN rc = SQLDescribeCol(request->statement, static_cast<SQLUSMALLINT>(index + 1),
                                  reinterpret_cast<SQLCHAR*>(column->name), 79, &nameLength,
                                  &sqlType, &columnSize, &digits, &nullable);
    connection->lastResult = rc;
    // A driver that ignores the buffer length must not leave the name unterminated.
    column->name[78] = 0;
    column->name[79] = 0;
    column->buffer = column->storage;
    if (!Odbc_Succeeded(rc)) {
        Odbc_Report(connection, request, "Unable to describe column '%d'\n", index + 1);
        column->sqlType = 0;
        column->cType = 0;
        column->fastRendering = ODBC_FAST_NONE;
        Odbc_Unbind(request, index);
        return;
    }
    column->sqlType = sqlType;
    Str_Crc32(column->name, 0, &column->nameChecksum);
    const OdbcTypeRow* row = Odbc_TypeRow(sqlType);
    if (row == nullptr || sqlType == 0) {
        Core_Print("Unknown ODBC type (%s:%d)\n", column->name, static_cast<int32_t>(sqlType));
        if (row == nullptr) row = &kUnknownRow;
    }
    // The width is 32-bit and may wrap for a hostile size. The needed size is
    // worked out in 64 bits and held at the 32-bit top, so that a size near
    // 2^32 cannot wrap it to 0 and leave the column without a buffer.
    uint32_t size = static_cast<uint32_t>(columnSize);
    uint32_t width = row->widthPerSize * size + row->widthAdd;
    uint64_t wide = row->neededPerSize * static_cast<uint64_t>(size) + row->neededAdd;
    uint32_t needed = wide > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(wide);
    Odbc_SizeBuffer(column, needed, connection->bindLimit);
    column->translatedType = row->translatedType;
    column->width = static_cast<int32_t>(width);
    // An unbound column's indicator is never written by a fetch: start it empty.
    if (column->bufferSize == 0) column->lengthIndicator = 0;
    int16_t cType = row->cType;
    // An unsigned integer of a smaller type fits signed 64 bits: only a
    // BIGINT may need the unsigned C type.
    if (sqlType == SQL_BIGINT && (connection->stateFlags & ODBC_SIGNED_FITS) == 0 &&
        Odbc_IsUnsigned(request, index + 1)) {
        cType = SQL_C_UBIGINT;
    }
    // The driver's text of a date shows what no date record holds. Timestamps
    // stay records: the PostgreSQL driver's text of one costs it about 3,700
    // instructions more a row.
    if (sqlType == SQL_DATE && (connection->stateFlags & ODBC_DATES_AS_TEXT) != 0) {
        cType = SQL_C_CHAR;
    }
    column->cType = cType;
    column->fastRendering = Odbc_FastRendering(sqlType, cType);
    if (Odbc_IsLongColumn(sqlType)) {
        Odbc_BindLongColumn(request, column, index + 1, needed);
    } else if (connection->bindingTrace == 1) {
        Core_Print("Bind [%d] to [%d] [%u / %u]\n", index + 1, column->bufferSize, needed,
                   static_cast<uint32_t>(column->width));
    }
}

}  // namespace

void Odbc_RefusedBinding(OdbcRequest* request, OdbcColumn* column, int number, int16_t rc) {
    request->owner->lastResult = rc;
    Odbc_Report(request->owner, request, "Unable to bind column '%d'\n", number);
    column->cType = 0;
    column->fastRendering = Odbc_FastRendering(column->sqlType, 0);
    Odbc_Unbind(request, number - 1);
}

int16_t Odbc_Bind(OdbcRequest* request, int index, int16_t cType, void* buffer, int64_t size,
                  int64_t* indicator) {
    OdbcBinding* held = &request->columns[index].held;
    if (held->cType == cType && held->buffer == buffer && held->size == size &&
        held->indicator == indicator) {
        return SQL_SUCCESS;
    }
    SQLRETURN rc = SQLBindCol(request->statement, static_cast<SQLUSMALLINT>(index + 1), cType,
                              buffer, static_cast<SQLLEN>(size),
                              reinterpret_cast<SQLLEN*>(indicator));
    // A refused binding may have left the one before it, or part of it.
    *held = Odbc_Succeeded(rc) ? OdbcBinding{buffer, indicator, size, cType}
                               : OdbcBinding{nullptr, nullptr, 0, -1};
    if (index >= request->boundColumns) request->boundColumns = index + 1;
    return rc;
}

void Odbc_UnbindAll(OdbcRequest* request) {
    SQLFreeStmt(request->statement, SQL_UNBIND);
    for (int i = 0; request->columns != nullptr && i < request->columnSlots; i++) {
        request->columns[i].held = OdbcBinding{};
    }
    request->boundColumns = 0;
}

void Odbc_Unbind(OdbcRequest* request, int index) {
    OdbcBinding* held = &request->columns[index].held;
    if (held->cType == 0) return;
    // A null buffer and indicator unbind the column alone.
    SQLRETURN rc = SQLBindCol(request->statement, static_cast<SQLUSMALLINT>(index + 1), SQL_C_CHAR,
                              nullptr, 0, nullptr);
    if (Odbc_Succeeded(rc)) {
        *held = OdbcBinding{};
    } else {
        Odbc_UnbindAll(request);
    }
}

void Odbc_BindOwnBuffers(OdbcRequest* request) {
    for (int k = 0; k < request->columnCount; k++) {
        OdbcColumn* column = &request->columns[k];
        if (column->cType == 0 || Odbc_IsLongColumn(column->sqlType)) continue;
        int16_t rc = Odbc_Bind(request, k, column->cType, column->storage, column->bufferSize,
                               &column->lengthIndicator);
        if (!Odbc_Succeeded(rc)) Odbc_RefusedBinding(request, column, k + 1, rc);
    }
}

int32_t Odbc_Clamp32(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

void Odbc_FreeColumns(OdbcRequest* request) {
    Odbc_FreeBlock(request);
    if (request->listingSize > 0) {
        Mem_Free(request->listing, request->listingSize, 1, kSourceFile, __LINE__);
    }
    request->listing = nullptr;
    request->listingSize = 0;
    request->listingLength = 0;
    request->listingCurrent = 0;
    for (int i = 0; request->columns != nullptr && i < request->columnSlots; i++) {
        OdbcColumn* column = &request->columns[i];
        if (column->bufferSize > 0) {
            Mem_Free(column->storage, static_cast<int32_t>(column->bufferSize), 1, kSourceFile,
                     __LINE__);
            column->storage = nullptr;
            column->buffer = nullptr;
            column->bufferSize = 0;
        }
    }
    if (request->columns != nullptr) {
        Mem_Free(request->columns,
                 static_cast<int32_t>(sizeof(OdbcColumn)) * request->columnSlots, 1, kSourceFile,
                 __LINE__);
    }
    request->columns = nullptr;
    request->columnSlots = 0;
}

OdbcColumn* Odbc_ColumnAt(OdbcRequest* request, int index) {
    if (index < 0 || index >= request->columnCount || index >= request->columnSlots ||
        request->columns == nullptr) {
        return nullptr;
    }
    return &request->columns[index];
}

int Odbc_DescribeColumns(OdbcRequest* request) {
    CORE_REQUIRE_POINTER(kSourceFile, request);
    if (request->columnCount <= 0) return 1;
    Odbc_SizeColumnArray(request);
    // A statement keeps its bindings across executions: the columns of this
    // result are bound again where their buffers moved (Odbc_Bind), and
    // those past its last column, whose buffers may be released, go, so
    // that no fetch can write into a released buffer.
    if (request->boundColumns > request->columnCount) Odbc_UnbindAll(request);
    for (int i = 0; i < request->columnCount; i++) {
        // What the column's listing line shows, as the last description left it.
        const OdbcColumn* column = &request->columns[i];
        char name[sizeof column->name];
        std::memcpy(name, column->name, sizeof name);
        const int16_t type = column->sqlType;
        const int32_t width = column->width;
        const int32_t form = column->translatedType;
        Odbc_DescribeColumn(request, i);
        if (type != column->sqlType || width != column->width ||
            form != column->translatedType || std::strcmp(name, column->name) != 0) {
            request->listingCurrent = 0;
        }
    }
    Odbc_BindColumns(request);
    return 1;
}

int Odbc_NextResult(OdbcRequest* request) {
    CORE_REQUIRE_POINTER(kSourceFile, request);
    OdbcConnection* connection = request->owner;
    if (request->statement == nullptr || (connection->stateFlags & ODBC_MORE_RESULTS) == 0 ||
        request->oneResult == 1) {
        return 0;
    }
    SQLRETURN rc = SQLMoreResults(request->statement);
    connection->lastResult = rc;
    if (rc == SQL_NO_DATA) return 0;
    if (!Odbc_Succeeded(rc)) {
        Odbc_Report(connection, request, "Unable to get more results\n");
        return 0;
    }
    request->columnCount = 0;
    SQLSMALLINT count = 0;
    rc = SQLNumResultCols(request->statement, &count);
    if (!Odbc_Succeeded(rc)) return 1;
    request->columnCount = count < 0 ? 0 : count;
    Odbc_DescribeColumns(request);
    return 1;
}

const char* Odbc_SqlTypeName(int type) {
    const OdbcTypeRow* row = Odbc_TypeRow(type);
    return row != nullptr ? row->description : kUnknownRow.description;
}

namespace {

// One field of the column at index into *out, for the getters of a
// column's description below. 0 when there is no such column.
template <class Field>
int Odbc_ColumnField(OdbcRequest* request, int index, int* out, Field OdbcColumn::*field) {
    CORE_REQUIRE_POINTER(kSourceFile, request);
    CORE_REQUIRE_POINTER(kSourceFile, out);
    OdbcColumn* column = Odbc_ColumnAt(request, index);
    if (column == nullptr) return 0;
    *out = column->*field;
    return 1;
}

}  // namespace

int Odbc_ColumnCount(OdbcRequest* request, int* count) {
    CORE_REQUIRE_POINTER(kSourceFile, request);
    CORE_REQUIRE_POINTER(kSourceFile, count);
    *count = request->columnCount;
    return 1;
}

int Odbc_ColumnName(OdbcRequest* request, int index, char* buffer, int size) {
    CORE_REQUIRE_POINTER(kSourceFile, request);
    CORE_REQUIRE_POINTER(kSourceFile, buffer);
    OdbcColumn* column = Odbc_ColumnAt(request, index);
    if (column == nullptr) return 0;
    Str_CopyN(buffer, column->name, size);
    return 1;
}

int Odbc_ColumnWidth(OdbcRequest* request, int index, int* width) {
    return Odbc_ColumnField(request, index, width, &OdbcColumn::width);
}

int Odbc_ColumnType(OdbcRequest* request, int index, int* type) {
    return Odbc_ColumnField(request, index, type, &OdbcColumn::sqlType);
}

int Odbc_ColumnXlt(OdbcRequest* request, int index, int* xlt) {
    return Odbc_ColumnField(request, index, xlt, &OdbcColumn::translatedType);
}

int Odbc_ColumnTypeName(OdbcRequest* request, int index, char* buffer, int size) {
    CORE_REQUIRE_POINTER(kSourceFile, request);
    CORE_REQUIRE_POINTER(kSourceFile, buffer);
    OdbcColumn* column = Odbc_ColumnAt(request, index);
    if (column == nullptr) return 0;
    Str_CopyN(buffer, Odbc_SqlTypeName(column->sqlType), size);
    return 1;
}

namespace {

// Appends length characters of text to the line at *used, right-aligned in
// a field of width characters (a longer text is not cut), within size - 1.
void Odbc_PutField(char* line, int size, int* used, const char* text, int length, int width) {
    for (int pad = width - length; pad > 0 && *used < size - 1; pad--) line[(*used)++] = ' ';
    for (int i = 0; i < length && *used < size - 1; i++) line[(*used)++] = text[i];
}

// Odbc_PutField of the decimal text of value ("%<width>d").
void Odbc_PutNumber(char* line, int size, int* used, int value, int width) {
    char digits[24];
    const int length = static_cast<int>(Num_PutSigned(digits, value) - digits);
    Odbc_PutField(line, size, used, digits, length, width);
}

// Bytes a line of the listing takes at most: the longest name, five
// numbers of 32 bits with their fields and the longest description fit.
constexpr int kListingLineSize = 256;

// Makes the listing of the request's columns in its listing buffer, which
// grows to hold the header and a line of kListingLineSize per column.
void Odbc_MakeListing(OdbcRequest* request) {
    const int count = request->columnCount < request->columnSlots ? request->columnCount
                                                                   : request->columnSlots;
    const int64_t wide = static_cast<int64_t>(sizeof ODBC_LISTING_HEADER) +
                         static_cast<int64_t>(count > 0 ? count : 0) * kListingLineSize;
    const int32_t needed = static_cast<int32_t>(wide);
    if (request->listingSize < needed) {
        if (request->listingSize > 0) {
            Mem_Free(request->listing, request->listingSize, 1, kSourceFile, __LINE__);
        }
        request->listing = static_cast<char*>(Mem_Alloc(needed, 1, kSourceFile, __LINE__));
        request->listingSize = needed;
    }
    char* text = request->listing;
    int used = static_cast<int>(sizeof ODBC_LISTING_HEADER - 1);
    std::memcpy(text, ODBC_LISTING_HEADER, static_cast<size_t>(used));
    for (int i = 0; i < count; i++) {
        const OdbcColumn* column = &request->columns[i];
        used += Odbc_ListingLine(text + used, kListingLineSize, column->name, i + 1,
                                 request->columnCount, column->width, column->sqlType,
                                 column->translatedType, Odbc_SqlTypeName(column->sqlType));
    }
    request->listingLength = used;
    request->listingColumns = request->columnCount;
    request->listingCurrent = 1;
}

}  // namespace

const char* Odbc_Listing(OdbcRequest* request, int* length) {
    CORE_REQUIRE_POINTER(kSourceFile, request);
    CORE_REQUIRE_POINTER(kSourceFile, length);
    if (request->listingCurrent != 1 || request->listingColumns != request->columnCount) {
        Odbc_MakeListing(request);
    }
    *length = request->listingLength;
    return request->listing;
}

int Odbc_DumpColumns(OdbcRequest* request) {
    int length = 0;
    const char* listing = Odbc_Listing(request, &length);
    Core_WriteLength(listing, static_cast<size_t>(length));
    return 1;
}

int Odbc_ListingLine(char* buffer, int size, const char* name, int number, int count, int width,
                     int type, int xlt, const char* description) {
    CORE_REQUIRE_POINTER(kSourceFile, buffer);
    CORE_REQUIRE_POINTER(kSourceFile, name);
    CORE_REQUIRE_POINTER(kSourceFile, description);
    int used = 0;
    Odbc_PutField(buffer, size, &used, name, Str_Length(name), 25);
    Odbc_PutField(buffer, size, &used, " [", 2, 0);
    Odbc_PutNumber(buffer, size, &used, number, 2);
    Odbc_PutField(buffer, size, &used, " of ", 4, 0);
    Odbc_PutNumber(buffer, size, &used, count, 2);
    Odbc_PutField(buffer, size, &used, "] ", 2, 0);
    Odbc_PutNumber(buffer, size, &used, width, 10);
    Odbc_PutField(buffer, size, &used, " ", 1, 0);
    Odbc_PutNumber(buffer, size, &used, type, 4);
    Odbc_PutField(buffer, size, &used, " ", 1, 0);
    Odbc_PutNumber(buffer, size, &used, xlt, 4);
    Odbc_PutField(buffer, size, &used, " ", 1, 0);
    Odbc_PutField(buffer, size, &used, description, Str_Length(description), 0);
    Odbc_PutField(buffer, size, &used, "\n", 1, 0);
    buffer[used] = 0;
    return used;
}
