// odbc-rows: fetching rows, reading a column's value in its value form and
// rendering it as the text the tool prints.
//
// Bound columns are read from their buffers, which a fetch fills; the long
// types (-1, -4) are read from the driver with SQLGetData, once per row.
// No read or write ever leaves a bound buffer or the caller's buffer,
// whatever length the driver reports.
#include <sql.h>
#include <sqlext.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "odbc-internal.h"
#include "tarn-core.h"
#include "tarn-num.h"

namespace {

// Location text of this file's aborts and allocations.
constexpr char kSourceFile[] = "vezovavu\\odbc-rows";

// Scratch size in which an untranslated value is read as text.
constexpr int kScratchSize = 512;

// Writes the notice that replaces a value too large for the caller's buffer:
// readInto is the bytes of the buffer the value was read into (the bound
// buffer, or the caller's for a value read from the driver). Returns 1.
int Odbc_TooLarge(uint32_t readInto, int64_t length, char* buffer, int size) {
    Str_Printf(buffer, size, ODBC_TOO_LARGE, readInto, Odbc_Clamp32(length), size);
    return 1;
}

// Fills the date fields of a date and time value from a driver's year, month
// and day; the year field counts from 1900 for every year (1850 is -50).
void Odbc_SetDate(OdbcDateTime* value, int year, int month, int day) {
    value->year = year - 1900;
    value->month = month - 1;
    value->day = day;
    value->weekday = Odbc_Weekday(day, month, value->year + 1900);
}

// Reads "[-]h...h:mm:ss[.f...]" from text (a date before it, "yyyy-mm-dd "
// or "yyyy-mm-ddT", is passed over): 1 with the fields set, negative for a
// time before 00:00:00; 0 when the text is not of that form.
int Odbc_ParseTime(const char* text, int64_t length, OdbcDateTime* value) {
    int64_t i = 0;
    if (length >= 11 && text[4] == '-' && text[7] == '-' && (text[10] == ' ' || text[10] == 'T')) {
        i = 11;
    }
    int negative = i < length && text[i] == '-';
    if (negative) i++;
    int32_t fields[3] = {0, 0, 0};
    for (int f = 0; f < 3; f++) {
        int digits = 0;
        while (i < length && text[i] >= '0' && text[i] <= '9' && digits < 9) {
            fields[f] = fields[f] * 10 + (text[i++] - '0');
            digits++;
        }
        if (digits == 0 || (f > 0 && digits > 2)) return 0;
        if (f < 2 && (i >= length || text[i++] != ':')) return 0;
    }
    if (i < length && text[i] == '.') {
        for (i++; i < length && text[i] >= '0' && text[i] <= '9'; i++) {
        }
    }
    if (i != length) return 0;
    int sign = negative ? -1 : 1;
    value->hour = sign * fields[0];
    value->minute = sign * fields[1];
    value->second = sign * fields[2];
    return 1;
}

// The bytes of a text bound in a buffer of bufferSize bytes, at v with the
// indicator: the indicator's length when the buffer holds it (zero bytes
// included); else, for a value cut to the buffer or without a length, up to
// its terminator, never past the buffer, whose last byte the driver may have
// left without one.
int64_t Odbc_BoundLength(const unsigned char* v, int64_t indicator, uint32_t bufferSize) {
    const int64_t n = static_cast<int64_t>(bufferSize) - 1;
    if (indicator >= 0 && indicator < n) return indicator;
    return static_cast<int64_t>(strnlen(reinterpret_cast<const char*>(v), static_cast<size_t>(n)));
}

// Odbc_BoundLength of the column's bound text of this row.
int64_t Odbc_BoundTextLength(const OdbcColumn* column) {
    return Odbc_BoundLength(column->buffer, column->lengthIndicator, column->bufferSize);
}

// Reads two digits at p into *value: 1 when both are digits.
inline int Odbc_TwoDigits(const char* p, int* value) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return 0;
    *value = (p[0] - '0') * 10 + (p[1] - '0');
    return 1;
}

// Reads a date text as a date record holds it: "yyyy-mm-dd" with a year
// from 1 to 9999. 1 with the fields set; 0 for any other text (the driver's
// text of infinity, "0000-00-00", or of a year of five digits), which no
// date record holds.
int Odbc_ParseDate(const char* text, int64_t length, OdbcDateTime* value) {
    int century = 0, year = 0, month = 0, day = 0;
    if (length != 10 || text[4] != '-' || text[7] != '-' || !Odbc_TwoDigits(text, &century) ||
        !Odbc_TwoDigits(text + 2, &year) || !Odbc_TwoDigits(text + 5, &month) ||
        !Odbc_TwoDigits(text + 8, &day) || century * 100 + year < 1 || month < 1 || month > 12 ||
        day < 1 || day > 31) {
        return 0;
    }
    Odbc_SetDate(value, century * 100 + year, month, day);
    return 1;
}

// Reads the text of a TIME or of a date fetched as text into the fields
// its record would hold, by the column's type (Odbc_ParseTime or
// Odbc_ParseDate). 1 when it reads as one; 0 with the fields untouched.
int Odbc_ParseText(const OdbcColumn* column, const char* text, int64_t length,
                   OdbcDateTime* value) {
    return column->sqlType == SQL_TIME ? Odbc_ParseTime(text, length, value)
                                       : Odbc_ParseDate(text, length, value);
}

// Writes a date, time or timestamp value; every field is 0 for a NULL and
// for a text (a TIME's, or a date fetched as text) that no record holds.
void Odbc_ReadDateTime(const OdbcColumn* column, int isNull, OdbcDateTime* value) {
    std::memset(value, 0, sizeof(*value));
    if (isNull) return;
    if (column->sqlType == SQL_TIME || column->cType == SQL_C_CHAR) {
        if (column->bufferSize > 0) {
            Odbc_ParseText(column, reinterpret_cast<const char*>(column->buffer),
                           Odbc_BoundTextLength(column), value);
        }
        return;
    }
    if (column->sqlType == SQL_DATE) {
        DATE_STRUCT date;
        std::memcpy(&date, column->buffer, sizeof(date));
        Odbc_SetDate(value, date.year, date.month, date.day);
    } else {
        TIMESTAMP_STRUCT stamp;
        std::memcpy(&stamp, column->buffer, sizeof(stamp));
        Odbc_SetDate(value, stamp.year, stamp.month, stamp.day);
        value->hour = stamp.hour;
        value->minute = stamp.minute;
        value->second = stamp.second;
    }
}

// Bytes of a bounded byte or GUID value: at most the indicator, the caller's
// size and the bound buffer; the whole buffer is zero-filled for a NULL or empty one.
void Odbc_ReadBytes(const OdbcColumn* column, unsigned char* buffer, int size) {
    int64_t n = column->lengthIndicator;
    if (n > size) n = size;
    if (n > column->bufferSize) n = column->bufferSize;
    if (n <= 0 || column->buffer == nullptr) {
        std::memset(buffer, 0, static_cast<size_t>(size));
        return;
    }
    std::memcpy(buffer, column->buffer, static_cast<size_t>(n));
}

// Copies a text of n characters into the caller's buffer, cut to its size.
void Odbc_PutText(const char* text, int64_t n, char* buffer, int size) {
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, text, static_cast<size_t>(n));
    buffer[n] = 0;
}

// Copies the bound text at v with the indicator, in a bound buffer of
// bufferSize bytes, to p, without a terminator: its bytes to its length
// (zero bytes included), at most Odbc_BoundLength and the caller's size
// minus 1. Nothing for a NULL. Returns the end.
char* Odbc_PutBound(uint32_t bufferSize, const unsigned char* v, int64_t indicator, char* p,
                    int size) {
    if (indicator == SQL_NULL_DATA || bufferSize == 0) return p;
    int64_t n = Odbc_BoundLength(v, indicator, bufferSize);
    if (n > size - 1) n = size - 1;
    std::memcpy(p, v, static_cast<size_t>(n));
    return p + n;
}

// Copies the bound text of this row as a terminated text (an empty one for
// a NULL); returns its length, zero bytes included.
int Odbc_ReadText(const OdbcColumn* column, char* buffer, int size) {
    char* end =
        Odbc_PutBound(column->bufferSize, column->buffer, column->lengthIndicator, buffer, size);
    *end = 0;
    return static_cast<int>(end - buffer);
}

// Reads (the next piece of) the value of the long column at index with
// SQLGetData as cType into buffer of size bytes. Answers SQL_SUCCESS also
// for a piece cut to the buffer ("01004"), which *cut then tells, else the
// call's answer.
SQLRETURN Odbc_GetLong(OdbcRequest* request, int index, SQLSMALLINT cType, void* buffer, int size,
                       SQLLEN* indicator, int* cut) {
    OdbcConnection* connection = request->owner;
    SQLRETURN rc = SQLGetData(request->statement, static_cast<SQLUSMALLINT>(index + 1), cType,
                              buffer, static_cast<SQLLEN>(size), indicator);
    connection->lastResult = rc;
    *cut = 0;
    if (rc == SQL_SUCCESS_WITH_INFO) {
        Odbc_FetchDiag(connection, request);
        *cut = Str_StartsWithNoCase(request->lastState, "01004");
        if (*cut) rc = SQL_SUCCESS;
    }
    return rc;
}

// Reports a read of the long column's value that did not succeed. Returns 0.
int Odbc_LongReadFailed(OdbcRequest* request, const OdbcColumn* column) {
    Odbc_Report(request->owner, request,
                column->sqlType == SQL_LONGVARCHAR ? "Unable to get long char data\n"
                                                   : "Unable to get long binary data\n");
    return 0;
}

// Reads a long value with SQLGetData into the caller's buffer. A value cut to
// the buffer ("01004") is not read on: the length tells the caller it was cut.
// Returns 1, or 0 after reporting a read that did not succeed.
int Odbc_ReadLong(OdbcRequest* request, int index, OdbcColumn* column, void* buffer, int size) {
    int cut = 0;
    if (Odbc_GetLong(request, index, SQL_C_BINARY, buffer, size,
                     reinterpret_cast<SQLLEN*>(&column->lengthIndicator), &cut) != SQL_SUCCESS) {
        return Odbc_LongReadFailed(request, column);
    }
    if (column->sqlType == SQL_LONGVARCHAR) {
        int64_t length = column->lengthIndicator;
        int64_t end = length >= 0 && length < size ? length : size - 1;
        if (length == SQL_NULL_DATA) end = 0;
        static_cast<char*>(buffer)[end] = 0;
    }
    return 1;
}

// The value of a column that was not bound (its binding was refused): the
// NULL form of its type, for a long column an empty text. Returns 0.
[[gnu::noinline]] int Odbc_NoValue(int sqlType, void* buffer, int size) {
    if (sqlType == SQL_DATE || sqlType == SQL_TIME || sqlType == SQL_TIMESTAMP) {
        if (size >= static_cast<int>(sizeof(OdbcDateTime))) {
            std::memset(buffer, 0, sizeof(OdbcDateTime));
        }
        return 0;
    }
    std::memset(buffer, 0, static_cast<size_t>(size < 8 ? size : 8));
    return 0;
}

// Writes an integer value in the caller's width: 64 bits when the buffer
// holds them, else the low 32 bits.
void Odbc_PutInteger(void* buffer, int size, int64_t value) {
    if (size >= static_cast<int>(sizeof(value))) {
        std::memcpy(buffer, &value, sizeof(value));
        return;
    }
    int32_t low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
    std::memcpy(buffer, &low, sizeof(low));
}

// Reads the column's value in its value form. REQUIRES: size is at least 1
// and, for the fixed forms, holds the form; the indicator is settled (see
// Odbc_Unsettled). Returns 0 for SQL type 0 and a failed long read, else 1.
int Odbc_ReadValue(OdbcRequest* request, int index, OdbcColumn* column, void* buffer, int size) {
    int isNull = column->lengthIndicator == SQL_NULL_DATA || column->buffer == nullptr;
    switch (column->sqlType) {
        case SQL_TINYINT: case SQL_INTEGER: case SQL_SMALLINT: case SQL_BIGINT: {
            int64_t value = 0;
            if (!isNull) std::memcpy(&value, column->buffer, sizeof(value));
            Odbc_PutInteger(buffer, size, value);
            return 1;
        }
        case SQL_BIT: {
            int64_t value = !isNull && column->buffer[0] != 0 ? 1 : 0;
            Odbc_PutInteger(buffer, size, value);
            return 1;
        }
        case SQL_REAL: {
            // Fetched as a double that holds a real exactly.
            double value = 0.0;
            if (!isNull) std::memcpy(&value, column->buffer, sizeof(value));
            float real = static_cast<float>(value);
            std::memcpy(buffer, &real, sizeof(real));
            return 1;
        }
        case SQL_FLOAT: case SQL_DOUBLE: {
            double value = 0.0;
            if (!isNull) std::memcpy(&value, column->buffer, sizeof(value));
            std::memcpy(buffer, &value, sizeof(value));
            return 1;
        }
        case SQL_DATE: case SQL_TIME: case SQL_TIMESTAMP: {
            OdbcDateTime value;
            Odbc_ReadDateTime(column, isNull, &value);
            std::memcpy(buffer, &value, sizeof(value));
            return 1;
        }
        case SQL_GUID: case SQL_VARBINARY: case SQL_BINARY:
            Odbc_ReadBytes(column, static_cast<unsigned char*>(buffer), size);
            return 1;
        case SQL_LONGVARCHAR: case SQL_LONGVARBINARY:
            return Odbc_ReadLong(request, index, column, buffer, size);
        case 0:
            return 0;
        default:
            Odbc_ReadText(column, static_cast<char*>(buffer), size);
            return 1;
    }
}

// Turns the first count bytes of buffer into upper-case hexadecimal in place,
// from the end so that no byte is overwritten before it is converted.
// REQUIRES: 2 * count + 1 <= the buffer's size.
void Odbc_HexInPlace(char* buffer, int64_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    buffer[2 * count] = 0;
    for (int64_t i = count - 1; i >= 0; i--) {
        unsigned char byte = static_cast<unsigned char>(buffer[i]);
        buffer[2 * i + 1] = kDigits[byte & 0x0F];
        buffer[2 * i] = kDigits[byte >> 4];
    }
}

// Twice a length, held below overflow; negative lengths stay as they are.
int64_t Odbc_HexLength(int64_t length) {
    if (length < 0) return length;
    return length > INT64_MAX / 2 ? INT64_MAX : 2 * length;
}

// Renders a byte column as hexadecimal, two digits per byte in stored order,
// or the notice when the digits would not fit. A long column is read first
// (at most as many bytes as fit as digits) and judged by this row's length.
int Odbc_BytesText(OdbcRequest* request, int index, OdbcColumn* column, char* buffer, int size) {
    int fit = (size - 1) / 2;
    const int isLong = column->sqlType == SQL_LONGVARBINARY;
    const uint32_t readInto = isLong ? static_cast<uint32_t>(fit) : column->bufferSize;
    if (!isLong && column->lengthIndicator > fit) {
        return Odbc_TooLarge(readInto, Odbc_HexLength(column->lengthIndicator), buffer, size);
    }
    if (!Odbc_ReadValue(request, index, column, buffer, fit > 0 ? fit : 1)) {
        buffer[0] = 0;
        return 0;
    }
    int64_t length = column->lengthIndicator;
    if (length > fit || length < SQL_NULL_DATA) {
        return Odbc_TooLarge(readInto, Odbc_HexLength(length), buffer, size);
    }
    if (!isLong && length > column->bufferSize) {
        length = column->bufferSize;
    }
    Odbc_HexInPlace(buffer, length > 0 ? length : 0);
    return 1;
}

// Renders a long text, judged by the length this row's read reported: the
// notice for a value cut to the buffer or of unknown length. Stores the
// value's length, zero bytes included, in *length (-1 for the notice).
int Odbc_LongText(OdbcRequest* request, int index, OdbcColumn* column, char* buffer, int size,
                  int* length) {
    if (!Odbc_ReadValue(request, index, column, buffer, size)) {
        buffer[0] = 0;
        return 0;
    }
    int64_t n = column->lengthIndicator;
    if (n >= size || n < SQL_NULL_DATA) {
        return Odbc_TooLarge(static_cast<uint32_t>(size), n, buffer, size);
    }
    *length = n > 0 ? static_cast<int>(n) : 0;
    return 1;
}

// Renders an untranslated value: "0x%.8X" of the CRC-32 of its text.
int Odbc_UntranslatedText(OdbcRequest* request, int index, OdbcColumn* column, char* buffer,
                          int size) {
    char scratch[kScratchSize];
    scratch[0] = 0;
    int result = Odbc_ReadValue(request, index, column, scratch, kScratchSize);
    uint32_t crc = 0;
    Str_Crc32(scratch, 1, &crc);
    Str_Printf(buffer, size, "0x%.8X", crc);
    return result;
}

// Renders a GUID as the 32 hexadecimal digits of its canonical text: the
// record's three numbers (stored in the machine's byte order) as numbers,
// then its eight bytes in stored order.
void Odbc_GuidText(const unsigned char* raw, char* buffer, int size) {
    SQLGUID g;
    std::memcpy(&g, raw, sizeof(g));
    const unsigned char* b = g.Data4;
    Str_Printf(buffer, size, "%.8X%.4X%.4X%.2X%.2X%.2X%.2X%.2X%.2X%.2X%.2X",
               static_cast<uint32_t>(g.Data1), static_cast<uint32_t>(g.Data2),
               static_cast<uint32_t>(g.Data3), b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
}

// Renders an unsigned 64-bit integer in decimal.
[[gnu::noinline]] void Odbc_UnsignedText(uint64_t value, char* buffer, int size) {
    char digits[24];
    Odbc_PutText(digits, Num_PutUnsigned(digits, value) - digits, buffer, size);
}

// "%d/%d/%d %.2d:%.2d:%.2d" of a month, day, year, hour, minute and second
// at p, with a "-" before the hours when negative is 1; returns the end.
// REQUIRES: room for 48 characters.
// The month, the day and a year of four digits, the fields of every
// ordinary date, take the short ways.
// Inlined into its callers: it runs for every date and timestamp value.
[[gnu::always_inline]] inline char* Odbc_PutDateTime(char* p, uint32_t month, uint32_t day,
                                                     int32_t year, int negative, uint32_t hour,
                                                     uint32_t minute, uint32_t second) {
    p = month < 100 ? Num_PutSmall(p, month) : Num_PutUnsigned(p, month);
    *p++ = '/';
    p = day < 100 ? Num_PutSmall(p, day) : Num_PutUnsigned(p, day);
    *p++ = '/';
    if (year >= 1000 && year <= 9999) {
        Num_PutPair(p, static_cast<uint32_t>(year) / 100);
        Num_PutPair(p + 2, static_cast<uint32_t>(year) % 100);
        p += 4;
    } else {
        p = Num_PutSigned(p, year);
    }
    *p++ = ' ';
    if (negative) *p++ = '-';
    p = Num_PutTwo(p, hour);
    *p++ = ':';
    p = Num_PutTwo(p, minute);
    *p++ = ':';
    return Num_PutTwo(p, second);
}

// Renders a date and time as "%d/%d/%d %.2d:%.2d:%.2d" renders month, day,
// year, hour, minute and second; a text that does not fit the caller's
// buffer is left to the formatter, which cuts it and reports the cut.
// Inlined into its one caller: it runs for every value of a row.
[[gnu::always_inline]] inline void Odbc_DateTimeText(const OdbcDateTime* d, char* buffer, int size) {
    // A time before 00:00:00 has every field negative: one sign before the hours.
    const int negative = (d->hour | d->minute | d->second) < 0;
    int32_t fields[6] = {d->month + 1, d->day, d->year + 1900, d->hour, d->minute, d->second};
    if (negative) {
        for (int i = 3; i < 6; i++) fields[i] = -fields[i];
    }
    char text[48];
    int n = static_cast<int>(
        Odbc_PutDateTime(text, static_cast<uint32_t>(fields[0]), static_cast<uint32_t>(fields[1]),
                         fields[2], negative, static_cast<uint32_t>(fields[3]),
                         static_cast<uint32_t>(fields[4]), static_cast<uint32_t>(fields[5])) -
        text);
    if (n < size) {
        std::memcpy(buffer, text, static_cast<size_t>(n));
        buffer[n] = 0;
        return;
    }
    Str_Printf(buffer, size, negative ? "%d/%d/%d -%.2d:%.2d:%.2d" : "%d/%d/%d %.2d:%.2d:%.2d",
               fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
}

// Renders a TIME or a date fetched as text: as its record would render
// when the text reads as one (a date with the time 00:00:00), else the text
// itself, the driver's value that no record could hold.
[[gnu::noinline]] int Odbc_TextDateTime(OdbcColumn* column, char* buffer, int size) {
    OdbcDateTime d;
    std::memset(&d, 0, sizeof(d));
    int isNull = column->lengthIndicator == SQL_NULL_DATA || column->bufferSize == 0;
    const char* text = reinterpret_cast<const char*>(column->buffer);
    int64_t n = isNull ? 0 : Odbc_BoundTextLength(column);
    if (!isNull && !Odbc_ParseText(column, text, n, &d)) {
        Odbc_PutText(text, n, buffer, size);
        return 1;
    }
    Odbc_DateTimeText(&d, buffer, size);
    return 1;
}

// The indicator a driver left unwritten on a row it fetched: a fixed-size
// value is there whole; a text or bytes value has no known length.
void Odbc_SettleIndicator(OdbcColumn* column) {
    switch (column->cType) {
        case SQL_C_CHAR: case SQL_C_BINARY:
            column->lengthIndicator = SQL_NO_TOTAL;
            return;
        case SQL_C_BIT:
            column->lengthIndicator = 1;
            return;
        default:
            column->lengthIndicator = 8;
            return;
    }
}

// For a column whose indicator is below SQL_NULL_DATA (rare: the fast path
// of a value never calls this): settles an indicator the driver left
// unwritten, and answers 0 when the column has no value of this row (its
// fetch failed for this value, or its binding was refused), else 1.
[[gnu::noinline]] int Odbc_Unsettled(OdbcColumn* column) {
    if (column->cType == 0 && column->sqlType != 0 && !Odbc_IsLongColumn(column->sqlType)) {
        return 0;
    }
    if (column->lengthIndicator == ODBC_VALUE_ERROR) return 0;
    if (column->lengthIndicator == ODBC_UNWRITTEN) Odbc_SettleIndicator(column);
    return 1;
}

// Renders a value of a fixed form (translated types 3 to 8); an empty text
// when it could not be read.
// Inlined into its one caller: it runs for every value of a row.
[[gnu::always_inline]] inline int Odbc_FormText(OdbcRequest* request, int index, OdbcColumn* column, char* buffer, int size) {
    alignas(8) unsigned char raw[sizeof(OdbcDateTime)] = {};
    int xlt = column->translatedType;
    const int rawSize = xlt == ODBC_FORM_GUID ? 16 : static_cast<int>(sizeof(raw));
    if (!Odbc_ReadValue(request, index, column, raw, rawSize)) {
        buffer[0] = 0;
        return 0;
    }
    if (xlt == ODBC_FORM_INTEGER || xlt == ODBC_FORM_BIGINT) {
        int64_t value;
        std::memcpy(&value, raw, sizeof(value));
        if (column->cType == SQL_C_UBIGINT) {
            Odbc_UnsignedText(static_cast<uint64_t>(value), buffer, size);
        } else {
            Str_FormatInteger(buffer, size, value, -1);
        }
    } else if (xlt == ODBC_FORM_REAL) {
        float value;
        std::memcpy(&value, raw, sizeof(value));
        Str_FormatWholeReal(buffer, size, static_cast<double>(value), 4);
    } else if (xlt == ODBC_FORM_DOUBLE) {
        double value;
        std::memcpy(&value, raw, sizeof(value));
        Str_FormatWholeReal(buffer, size, value, 4);
    } else if (xlt == ODBC_FORM_DATETIME) {
        OdbcDateTime d;
        std::memcpy(&d, raw, sizeof(d));
        Odbc_DateTimeText(&d, buffer, size);
    } else {
        Odbc_GuidText(raw, buffer, size);
    }
    return 1;
}

// Renders the column's value as Odbc_GetText does, by its translated type:
// the general path of Odbc_PlaceText. A text's length (zero bytes included)
// is stored in *length; every other rendering leaves it, to be measured.
// Kept out of line so that the fast renderings do not pay for its
// registers. REQUIRES: size is at least 1.
[[gnu::noinline]] int Odbc_GeneralText(OdbcRequest* request, int index, OdbcColumn* column,
                                       char* buffer, int size, int* length) {
    if (column->sqlType == 0 && column->translatedType != ODBC_FORM_UNTRANSLATED) {
        buffer[0] = 0;  // a column whose description failed has no value
        return 0;
    }
    if (column->lengthIndicator < SQL_NULL_DATA && !Odbc_Unsettled(column)) {
        if (column->lengthIndicator == ODBC_VALUE_ERROR) {
            Str_Printf(buffer, size, "** Fetch Error (%s)", request->valueState);
            return 1;
        }
        buffer[0] = 0;  // a column whose binding was refused has no value
        return 0;
    }
    if (column->sqlType == SQL_LONGVARCHAR) {
        return Odbc_LongText(request, index, column, buffer, size, length);
    }
    if (column->translatedType == ODBC_FORM_BYTES) {
        return Odbc_BytesText(request, index, column, buffer, size);
    }
    if (column->sqlType != 0 && column->lengthIndicator >= size) {
        return Odbc_TooLarge(column->bufferSize, column->lengthIndicator, buffer, size);
    }
    if (column->translatedType == ODBC_FORM_TEXT) {
        // A text of unknown length (SQL_NO_TOTAL) that fills the caller's buffer was cut.
        if (column->lengthIndicator < SQL_NULL_DATA && column->cType != 0 &&
            column->bufferSize > 0 && Odbc_BoundTextLength(column) >= size) {
            return Odbc_TooLarge(column->bufferSize, column->lengthIndicator, buffer, size);
        }
        *length = Odbc_ReadText(column, buffer, size);
        return 1;
    }
    if ((column->sqlType == SQL_TIME || column->sqlType == SQL_DATE) &&
        column->cType == SQL_C_CHAR) {
        return Odbc_TextDateTime(column, buffer, size);
    }
    const int32_t form = column->translatedType;
    if (form >= ODBC_FORM_INTEGER && form <= ODBC_FORM_GUID) {
        return Odbc_FormText(request, index, column, buffer, size);
    }
    return Odbc_UntranslatedText(request, index, column, buffer, size);
}

// The 16-bit field of a record at offset bytes into v.
inline uint16_t Odbc_Field16(const unsigned char* v, size_t offset) {
    uint16_t field;
    std::memcpy(&field, v + offset, sizeof field);
    return field;
}

// "%.4f" of a real without digits below 2^64 (NaN, infinity or a magnitude
// of 2^64 or more), as Odbc_FormText renders it, at p in size bytes;
// returns the end, without a terminator.
[[gnu::noinline]] char* Odbc_PutWholeReal(double x, char* p, int size) {
    Str_FormatWholeReal(p, size, x, 4);
    return p + Str_Length(p);
}

// The smallest caller's buffer the fast renderings are used for: it
// holds every text they write ("-9223372036854775808", the date and time
// fields at their 16-bit tops, a real below 2^64 with its four decimals).
constexpr int kFastSize = 48;

// Renders a value of a column of the fast rendering fast (its bound buffer
// of bufferSize bytes), at v with the indicator, at p: the same text
// Odbc_FormText and Odbc_ReadText give; a NULL (null is 1: the indicator
// says so, or there is no value at v) as its form shows it (a date of
// 1/0/1900). Returns the end, without a terminator. REQUIRES: a fast
// rendering other than ODBC_FAST_NONE, size (at least kFastSize) bytes at p,
// and an indicator of -1 or from 0 to below size.
// Inlined into its callers: it runs for every value of a row.
[[gnu::always_inline]] inline char* Odbc_PutFast(int32_t fast, uint32_t bufferSize,
                                                 const unsigned char* v, int64_t indicator,
                                                 int null, char* p, int size) {
    switch (fast) {
        case ODBC_FAST_INT64: {
            int64_t x = 0;
            if (!null) std::memcpy(&x, v, sizeof x);
            return Num_PutSigned(p, x);
        }
        case ODBC_FAST_UINT64: {
            uint64_t x = 0;
            if (!null) std::memcpy(&x, v, sizeof x);
            return Num_PutUnsigned(p, x);
        }
        case ODBC_FAST_BIT: *p = !null && v[0] != 0 ? '1' : '0'; return p + 1;
        case ODBC_FAST_REAL: {
            double x = 0.0;
            if (!null) std::memcpy(&x, v, sizeof x);
            const double real = static_cast<double>(static_cast<float>(x));
            char* end = Num_PutFixed4(p, real);
            return end != nullptr ? end : Odbc_PutWholeReal(real, p, size);
        }
        case ODBC_FAST_DOUBLE: {
            double x = 0.0;
            if (!null) std::memcpy(&x, v, sizeof x);
            char* end = Num_PutFixed4(p, x);
            return end != nullptr ? end : Odbc_PutWholeReal(x, p, size);
        }
        case ODBC_FAST_DATE: {
            DATE_STRUCT d = {1900, 1, 0};
            if (!null) std::memcpy(&d, v, sizeof d);
            return Odbc_PutDateTime(p, d.month, d.day, d.year, 0, 0, 0, 0);
        }
        case ODBC_FAST_STAMP: {
            if (null) return Odbc_PutDateTime(p, 1, 0, 1900, 0, 0, 0, 0);
            // Field by field: a copy of the whole record costs its unpacking.
            const int16_t year =
                static_cast<int16_t>(Odbc_Field16(v, offsetof(TIMESTAMP_STRUCT, year)));
            return Odbc_PutDateTime(p, Odbc_Field16(v, offsetof(TIMESTAMP_STRUCT, month)),
                                    Odbc_Field16(v, offsetof(TIMESTAMP_STRUCT, day)), year, 0,
                                    Odbc_Field16(v, offsetof(TIMESTAMP_STRUCT, hour)),
                                    Odbc_Field16(v, offsetof(TIMESTAMP_STRUCT, minute)),
                                    Odbc_Field16(v, offsetof(TIMESTAMP_STRUCT, second)));
        }
        case ODBC_FAST_DATE_TEXT: {
            OdbcDateTime d;
            if (null) return Odbc_PutDateTime(p, 1, 0, 1900, 0, 0, 0, 0);
            if (!Odbc_ParseDate(reinterpret_cast<const char*>(v),
                                Odbc_BoundLength(v, indicator, bufferSize), &d)) {
                return Odbc_PutBound(bufferSize, v, indicator, p, size);
            }
            return Odbc_PutDateTime(p, static_cast<uint32_t>(d.month + 1),
                                    static_cast<uint32_t>(d.day), d.year + 1900, 0, 0, 0, 0);
        }
        case ODBC_FAST_TEXT: {
            // A text shorter than both buffers by 32 bytes is copied 32 bytes
            // and then 16 at a time, without a library call: a bound buffer
            // holds more than 512 bytes, and a block a whole buffer after a
            // row's place.
            const int64_t n = indicator;
            const int64_t most = size < static_cast<int64_t>(bufferSize) ? size : bufferSize;
            // n + 32 <= most, and never for a NULL (-1 is the largest unsigned).
            const uint64_t limit = most > 32 ? static_cast<uint64_t>(most - 31) : 0;
            if (static_cast<uint64_t>(n) < limit) {
                std::memcpy(p, v, 32);
                for (int64_t k = 32; k < n; k += 16) std::memcpy(p + k, v + k, 16);
                return p + n;
            }
            return Odbc_PutBound(bufferSize, v, indicator, p, size);
        }
        // Its callers take no column without a fast rendering (ODBC_FAST_NONE),
        // and a column has no other: the table of the cases needs no bounds.
        default: __builtin_unreachable();
    }
}

// Writes the end of a value in a row at p: its closing quote, the blank
// after it and the opening quote of the next value, in one store of four
// bytes (the fourth is the next one's to write). Returns the end of the three.
inline char* Odbc_PutValueEnd(char* p) {
    const uint32_t end = static_cast<uint32_t>('\'' | ' ' << 8 | '\'' << 16);
    std::memcpy(p, &end, sizeof end);
    return p + 3;
}

// 1 when a value of the column with this indicator is rendered fast in a
// caller's buffer of size bytes: the column has a fast rendering, the
// buffer holds every text of it and the indicator is ordinary.
inline int Odbc_RendersFast(const OdbcColumn* column, int64_t indicator, int size) {
    return column->fastRendering != ODBC_FAST_NONE && size >= kFastSize &&
           indicator >= SQL_NULL_DATA && indicator < size;
}

// Places the column's value at buffer as Odbc_PlaceText does, the column
// and size already checked: its fast rendering when the column has one and
// the value is ordinary, else the general path.
inline int Odbc_PlaceValue(OdbcRequest* request, int index, OdbcColumn* column, char* buffer,
                           int size, int* length) {
    if (Odbc_RendersFast(column, column->lengthIndicator, size)) {
        const int64_t indicator = column->lengthIndicator;
        const int null = indicator == SQL_NULL_DATA || column->buffer == nullptr;
        char* end = Odbc_PutFast(column->fastRendering, column->bufferSize, column->buffer,
                                 indicator, null, buffer, size);
        *end = 0;
        *length = static_cast<int>(end - buffer);
        return 1;
    }
    int n = -1;
    int result = Odbc_GeneralText(request, index, column, buffer, size, &n);
    *length = n >= 0 ? n : Str_Length(buffer);
    return result;
}

}  // namespace

int Odbc_GetValue(OdbcRequest* request, int index, void* buffer, int size) {
    CORE_REQUIRE_POINTER(kSourceFile, request);
    CORE_REQUIRE_POINTER(kSourceFile, buffer);
    if (request->columnCount <= 0) return 0;
    if (index >= request->columnCount) {
        Core_Print("Column invalid (%d >= %d)\n", index,
                   static_cast<int32_t>(request->columnCount));
        return 0;
    }
    OdbcColumn* column = Odbc_ColumnAt(request, index);
    if (column == nullptr || size < 1) return 0;
    if (column->lengthIndicator < SQL_NULL_DATA && !Odbc_Unsettled(column)) {
        return Odbc_NoValue(column->sqlType, buffer, size);
    }
    return Odbc_ReadValue(request, index, column, buffer, size);
}

int Odbc_GetText(OdbcRequest* request, int index, char* buffer, int size) {
    int length = 0;
    return Odbc_PlaceText(request, index, buffer, size, &length);
}

// A value of a column of a fast rendering takes it; every other column, a
// value whose indicator is out of the ordinary (the too-large notice, no
// total, an unwritten indicator, a failed value) and a caller's buffer too
// small for every text of a fast rendering take the general path.
int Odbc_PlaceText(OdbcRequest* request, int index, char* buffer, int size, int* length) {
    CORE_REQUIRE_POINTER(kSourceFile, request);
    CORE_REQUIRE_POINTER(kSourceFile, buffer);
    CORE_REQUIRE_POINTER(kSourceFile, length);
    OdbcColumn* column = Odbc_ColumnAt(request, index);
    if (column == nullptr || size < 1) {
        *length = 0;
        return 0;
    }
    return Odbc_PlaceValue(request, index, column, buffer, size, length);
}

int Odbc_PlaceRow(OdbcRequest* request, int* next, int placeLong, char* buffer, int size,
                  int valueSize, int* used) {
    CORE_REQUIRE_POINTER(kSourceFile, request);
    CORE_REQUIRE_POINTER(kSourceFile, next);
    CORE_REQUIRE_POINTER(kSourceFile, buffer);
    CORE_REQUIRE_POINTER(kSourceFile, used);
    // The columns Odbc_ColumnAt would give, found once for the whole row.
    int count = request->columnCount < request->columnSlots ? request->columnCount
                                                             : request->columnSlots;
    if (request->columns == nullptr || valueSize < 1) count = 0;
    const int64_t most = static_cast<int64_t>(valueSize) + 4;  // quotes, blank, newline
    const int first = *next < 0 ? 0 : *next;
    int status = ODBC_ROW_WHOLE;
    char* p = buffer;
    int i = first;
    for (; i < count; i++) {
        OdbcColumn* column = &request->columns[i];
        if (Odbc_IsLongColumn(column->sqlType) && !(placeLong && i == first)) {
            status = ODBC_ROW_LONG;
            break;
        }
        if (buffer + size - p < most) {
            status = ODBC_ROW_ROOM;
            break;
        }
        int length = 0;
        *p++ = '\'';
        Odbc_PlaceValue(request, i, column, p, valueSize, &length);
        p += length;
        *p++ = '\'';
        *p++ = ' ';
    }
    if (status == ODBC_ROW_WHOLE) *p++ = '\n';
    *next = i;
    *used = static_cast<int>(p - buffer);
    return status;
}

// The rows are placed straight from the block, without a move through
// Odbc_Fetch for each; a row stops at its first value without a fast
// rendering.
int Odbc_PlaceRows(OdbcRequest* request, char* buffer, int size, int valueSize, int* used) {
    CORE_REQUIRE_POINTER(kSourceFile, request);
    CORE_REQUIRE_POINTER(kSourceFile, buffer);
    CORE_REQUIRE_POINTER(kSourceFile, used);
    *used = 0;
    if (request->block.rows <= 1 || valueSize < kFastSize) return 0;
    const OdbcBlockColumn* const arrays = request->block.columns;
    const int count = request->columnCount;  // a block is set up only when every column has a slot
    const OdbcBlockColumn* const arraysEnd = arrays + count;
    // A row is placed whole or not at all: a column without a form of its
    // own would stop every row.
    for (const OdbcBlockColumn* a = arrays; a < arraysEnd; a++) {
        if (a->fastRendering == ODBC_FAST_NONE) return 0;
    }
    const int64_t rowMost = static_cast<int64_t>(count) * (valueSize + 3) + 1;
    // An ordinary indicator, -1 (NULL) to valueSize - 1, is below this one above it.
    const uint64_t ordinary = static_cast<uint64_t>(valueSize);
    // Kept in locals: the rows' bytes may alias the request for the compiler.
    const uint16_t* const status = request->block.rowStatus;
    const int filled = request->block.filled;
    const int first = request->block.next;
    char* p = buffer;
    int r = first;
    for (; r < filled && buffer + size - p >= rowMost && Odbc_RowFetched(status[r]); r++) {
        char* q = p;
        *q++ = '\'';
        const OdbcBlockColumn* a = arrays;
        for (; a < arraysEnd; a++) {
            const int64_t indicator = a->indicators[r];
            if (static_cast<uint64_t>(indicator) + 1 > ordinary) break;
            const unsigned char* v = a->values + static_cast<size_t>(r) * a->stride;
            // A block's values are never missing: only the indicator tells a NULL.
            q = Odbc_PutValueEnd(Odbc_PutFast(a->fastRendering, a->bufferSize, v, indicator,
                                              indicator == SQL_NULL_DATA, q, valueSize));
        }
        if (a < arraysEnd) break;
        q[-1] = '\n';  // in place of the opening quote of a value that does not follow
        p = q;
    }
    Odbc_TakePlacedRows(request, count, first, r);
    *used = static_cast<int>(p - buffer);
    return r - first;
}

// The general path serves long columns, the byte types, GUID, TIME (fetched
// as text and read as a time), codes outside the column table and a column
// without a value (C type 0).
int32_t Odbc_FastRendering(int sqlType, int cType) {
    if (cType == 0) return ODBC_FAST_NONE;
    switch (sqlType) {
        case SQL_TINYINT: case SQL_INTEGER: case SQL_SMALLINT: case SQL_BIGINT:
            return cType == SQL_C_UBIGINT ? ODBC_FAST_UINT64 : ODBC_FAST_INT64;
        case SQL_BIT: return ODBC_FAST_BIT;
        case SQL_REAL: return ODBC_FAST_REAL;
        case SQL_FLOAT: case SQL_DOUBLE: return ODBC_FAST_DOUBLE;
        case SQL_DATE: return cType == SQL_C_CHAR ? ODBC_FAST_DATE_TEXT : ODBC_FAST_DATE;
        case SQL_TIMESTAMP: return ODBC_FAST_STAMP;
        case SQL_WLONGVARCHAR: case SQL_WVARCHAR: case SQL_WCHAR: case SQL_CHAR: case SQL_NUMERIC:
        case SQL_DECIMAL: case SQL_VARCHAR: return ODBC_FAST_TEXT;
        default: return ODBC_FAST_NONE;
    }
}

// Sakamoto's method.
int Odbc_Weekday(int day, int month, int year) {
    static const int kOffsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 1 || month > 12 || year < 1752) return 0;
    int64_t y = month < 3 ? year - 1 : year;
    return static_cast<int>((y + y / 4 - y / 100 + y / 400 + kOffsets[month - 1] + day) % 7);
}

// A piece read as text holds size - 1 bytes and the driver's terminator,
// whose place the next piece starts at; bytes are read half a buffer at a
// time and turned into their digits in place. The indicator of the first
// piece is the whole value's length; of each later one, what was left of it.
int Odbc_ReadPiece(OdbcRequest* request, int index, char* buffer, int size, int* length,
                   int64_t* total) {
    CORE_REQUIRE_POINTER(kSourceFile, request);
    CORE_REQUIRE_POINTER(kSourceFile, buffer);
    CORE_REQUIRE_POINTER(kSourceFile, length);
    CORE_REQUIRE_POINTER(kSourceFile, total);
    *length = 0;
    OdbcColumn* column = Odbc_ColumnAt(request, index);
    if (column == nullptr || !Odbc_IsLongColumn(column->sqlType) || size < 3) return 0;
    const int isText = column->sqlType == SQL_LONGVARCHAR;
    const int room = isText ? size : (size - 1) / 2;
    SQLLEN indicator = 0;
    int more = 0;
    SQLRETURN rc = Odbc_GetLong(request, index, isText ? SQL_C_CHAR : SQL_C_BINARY, buffer, room,
                                &indicator, &more);
    if (rc == SQL_NO_DATA) return 0;
    if (rc != SQL_SUCCESS) {
        Odbc_LongReadFailed(request, column);
        return -1;
    }
    if (*total == 0 || *total == SQL_NO_TOTAL) {
        *total = isText ? indicator : Odbc_HexLength(indicator);
    }
    if (indicator == SQL_NULL_DATA) return 0;
    const int most = isText ? room - 1 : room;
    int n = indicator >= 0 && indicator < most && !more ? static_cast<int>(indicator) : most;
    if (!isText) {
        Odbc_HexInPlace(buffer, n);
        n *= 2;
    }
    *length = n;
    return more;
}
