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
#include <cstring>

#include "odbc-internal.h"
#include "tarn-core.h"

namespace {

// Location text of this file's aborts and allocations.
constexpr char kSourceFile[] = "vezovavu\\odbc-rows";

// Scratch size in which an untranslated value is read as text.
constexpr int kScratchSize = 512;

// Indicators no driver writes. A fetch starts every bound column's indicator
// at kUnwritten, so that one the driver leaves alone (MariaDB's BIT) is not
// an earlier row's; after a fetch error that concerns one value, a column
// still at kUnwritten is that value and becomes kValueError.
constexpr int64_t kUnwritten = INT64_MIN + 1;
constexpr int64_t kValueError = INT64_MIN + 2;

// Per-value fetch errors in a row after which the rows end: a driver that
// answers them without moving on would otherwise never reach the end.
constexpr int32_t kValueErrorLimit = 100000;

// 2^64: from here on the formatter has no digits for a real.
constexpr double kTwoTo64 = 18446744073709551616.0;

// Writes the notice that replaces a value too large for the caller's buffer. Returns 1.
int Odbc_TooLarge(const OdbcColumn* column, int64_t length, char* buffer, int size) {
    Str_Printf(buffer, size, "** Too Large (%d: %d > %d)", column->bufferSize, Odbc_Clamp32(length),
               size);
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

// The bytes of a bound text: at most the indicator, never past the bound
// buffer, whose last byte the driver may have left without a terminator.
int64_t Odbc_BoundTextLength(const OdbcColumn* column) {
    const char* text = reinterpret_cast<const char*>(column->buffer);
    int64_t n = column->bufferSize - 1;
    if (column->lengthIndicator >= 0 && column->lengthIndicator < n) n = column->lengthIndicator;
    if (column->lengthIndicator < 0) n = static_cast<int64_t>(strnlen(text, static_cast<size_t>(n)));
    return n;
}

// The fields of a TIME fetched as text; all 0 when the text is not a time.
void Odbc_ReadTime(const OdbcColumn* column, OdbcDateTime* value) {
    if (column->bufferSize == 0) return;
    Odbc_ParseTime(reinterpret_cast<const char*>(column->buffer), Odbc_BoundTextLength(column),
                   value);
}

// Writes a date, time or timestamp value; every field is 0 for a NULL.
void Odbc_ReadDateTime(const OdbcColumn* column, int isNull, OdbcDateTime* value) {
    std::memset(value, 0, sizeof(*value));
    if (isNull) return;
    if (column->sqlType == SQL_DATE) {
        DATE_STRUCT date;
        std::memcpy(&date, column->buffer, sizeof(date));
        Odbc_SetDate(value, date.year, date.month, date.day);
    } else if (column->sqlType == SQL_TIME) {
        Odbc_ReadTime(column, value);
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

// Copies a bound text as a terminated text. The copy never reads past the
// bound buffer, whose last byte the driver may have left without a terminator.
void Odbc_ReadText(const OdbcColumn* column, char* buffer, int size) {
    if (column->lengthIndicator == SQL_NULL_DATA || column->bufferSize == 0) {
        buffer[0] = 0;
        return;
    }
    Odbc_PutText(reinterpret_cast<const char*>(column->buffer), Odbc_BoundTextLength(column), buffer,
                 size);
}

// Reads a long value with SQLGetData into the caller's buffer. A value cut to
// the buffer ("01004") is not read on: the length tells the caller it was cut.
// Returns 1, or 0 after reporting a read that did not succeed.
int Odbc_ReadLong(OdbcRequest* request, int index, OdbcColumn* column, void* buffer, int size) {
    OdbcConnection* connection = request->owner;
    SQLRETURN rc = SQLGetData(request->statement, static_cast<SQLUSMALLINT>(index + 1),
                              SQL_C_BINARY, buffer, static_cast<SQLLEN>(size),
                              reinterpret_cast<SQLLEN*>(&column->lengthIndicator));
    connection->lastResult = rc;
    if (rc == SQL_SUCCESS_WITH_INFO) {
        Odbc_FetchDiag(connection, request);
        if (Str_StartsWithNoCase(request->lastState, "01004")) rc = SQL_SUCCESS;
    }
    if (rc != SQL_SUCCESS) {
        Odbc_Report(connection, request,
                    column->sqlType == SQL_LONGVARCHAR ? "Unable to get long char data\n"
                                                       : "Unable to get long binary data\n");
        return 0;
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
// NULL form of its type, for a long type an empty text. Returns 0.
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
            float value = 0.0f;
            if (!isNull) std::memcpy(&value, column->buffer, sizeof(value));
            std::memcpy(buffer, &value, sizeof(value));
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
    if (column->sqlType != SQL_LONGVARBINARY && column->lengthIndicator > fit) {
        return Odbc_TooLarge(column, Odbc_HexLength(column->lengthIndicator), buffer, size);
    }
    if (!Odbc_ReadValue(request, index, column, buffer, fit > 0 ? fit : 1)) {
        buffer[0] = 0;
        return 0;
    }
    int64_t length = column->lengthIndicator;
    if (length > fit || length < SQL_NULL_DATA) {
        return Odbc_TooLarge(column, Odbc_HexLength(length), buffer, size);
    }
    if (column->sqlType != SQL_LONGVARBINARY && length > column->bufferSize) {
        length = column->bufferSize;
    }
    Odbc_HexInPlace(buffer, length > 0 ? length : 0);
    return 1;
}

// Renders a long text, judged by the length this row's read reported: the
// notice for a value cut to the buffer or of unknown length.
int Odbc_LongText(OdbcRequest* request, int index, OdbcColumn* column, char* buffer, int size) {
    if (!Odbc_ReadValue(request, index, column, buffer, size)) {
        buffer[0] = 0;
        return 0;
    }
    int64_t length = column->lengthIndicator;
    if (length >= size || length < SQL_NULL_DATA) return Odbc_TooLarge(column, length, buffer, size);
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
    char* p = digits + sizeof(digits);
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    Odbc_PutText(p, digits + sizeof(digits) - p, buffer, size);
}

// Renders a finite real of 2^64 or more in magnitude as "%.4f" does: such a
// real is a whole number, mantissa * 2^exponent, whose decimal digits are
// worked out exactly in base 10^9 limbs (at most 309 digits), then ".0000".
[[gnu::noinline]] void Odbc_HugeRealText(double value, char* buffer, int size) {
    uint32_t limbs[40] = {};
    int count = 1;
    int exponent = 0;
    double mantissa = std::frexp(value < 0 ? -value : value, &exponent);  // [0.5, 1)
    uint64_t whole = static_cast<uint64_t>(std::ldexp(mantissa, 53));
    exponent -= 53;
    limbs[0] = static_cast<uint32_t>(whole % 1000000000u);
    limbs[1] = static_cast<uint32_t>(whole / 1000000000u % 1000000000u);
    limbs[2] = static_cast<uint32_t>(whole / 1000000000u / 1000000000u);
    count = limbs[2] != 0 ? 3 : limbs[1] != 0 ? 2 : 1;
    while (exponent > 0) {
        int step = exponent > 28 ? 28 : exponent;
        uint64_t carry = 0;
        for (int i = 0; i < count; i++) {
            uint64_t v = (static_cast<uint64_t>(limbs[i]) << step) + carry;
            limbs[i] = static_cast<uint32_t>(v % 1000000000u);
            carry = v / 1000000000u;
        }
        while (carry != 0 && count < 40) {
            limbs[count++] = static_cast<uint32_t>(carry % 1000000000u);
            carry /= 1000000000u;
        }
        exponent -= step;
    }
    char text[40 * 9 + 8];
    int n = 0;
    if (value < 0) text[n++] = '-';
    for (int i = count - 1; i >= 0; i--) {
        uint32_t limb = limbs[i];
        char group[9];
        for (int k = 8; k >= 0; k--, limb /= 10) group[k] = static_cast<char>('0' + limb % 10);
        int first = 0;
        if (i == count - 1) {
            while (first < 8 && group[first] == '0') first++;
        }
        for (int k = first; k < 9; k++) text[n++] = group[k];
    }
    std::memcpy(text + n, ".0000", 5);
    n += 5;
    Odbc_PutText(text, n, buffer, size);
}

// Renders a real as "%.4f": true digits at every finite magnitude; only an
// infinity or a NaN gets the formatter's marker text.
void Odbc_RealText(double value, char* buffer, int size) {
    if (std::isfinite(value) && (value >= kTwoTo64 || value <= -kTwoTo64)) {
        Odbc_HugeRealText(value, buffer, size);
        return;
    }
    Str_FormatReal(buffer, size, value, 4);
}

// Stores a date or time field as "%d" (minimum 1) or "%.2d" (minimum 2)
// stores it and returns the characters stored, without a terminator. The
// values a date and time holds, 0 to 9999, are written digit by digit; any
// other goes through the formatter. REQUIRES: room for 12 characters.
int Odbc_PutField(char* at, int32_t value, int minimum) {
    if (value < 0 || value > 9999) {
        return Str_FormatInteger(at, 12, value, minimum > 1 ? minimum : -1);
    }
    int digits = value >= 1000 ? 4 : value >= 100 ? 3 : value >= 10 ? 2 : 1;
    if (digits < minimum) digits = minimum;
    for (int i = digits - 1; i >= 0; i--, value /= 10) at[i] = static_cast<char>('0' + value % 10);
    return digits;
}

// Renders a date and time as "%d/%d/%d %.2d:%.2d:%.2d" renders month, day,
// year, hour, minute and second. The fields are converted one by one, which
// costs a fraction of reading the format for every value of a large result;
// a text that does not fit the caller's buffer is left to the formatter,
// which cuts it and reports the cut.
// Inlined into its one caller: it runs for every value of a row.
[[gnu::always_inline]] inline void Odbc_DateTimeText(const OdbcDateTime* d, char* buffer, int size) {
    // A time before 00:00:00 has every field negative: one sign before the hours.
    const int negative = (d->hour | d->minute | d->second) < 0;
    int32_t fields[6] = {d->month + 1, d->day, d->year + 1900, d->hour, d->minute, d->second};
    if (negative) {
        for (int i = 3; i < 6; i++) fields[i] = -fields[i];
    }
    static const char kAfter[6] = {'/', '/', ' ', ':', ':', 0};
    char text[6 * 12 + 1];
    int n = 0;
    for (int i = 0; i < 6; i++) {
        if (i == 3 && negative) text[n++] = '-';
        n += Odbc_PutField(text + n, fields[i], i < 3 ? 1 : 2);
        text[n++] = kAfter[i];
    }
    if (n <= size) {
        std::memcpy(buffer, text, static_cast<size_t>(n));
        return;
    }
    Str_Printf(buffer, size, negative ? "%d/%d/%d -%.2d:%.2d:%.2d" : "%d/%d/%d %.2d:%.2d:%.2d",
               fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
}

// Renders a TIME fetched as text: as a time when it reads as one, else
// the text itself (the driver's value, which no time record could hold).
[[gnu::noinline]] int Odbc_TimeText(OdbcColumn* column, char* buffer, int size) {
    OdbcDateTime d;
    std::memset(&d, 0, sizeof(d));
    int isNull = column->lengthIndicator == SQL_NULL_DATA || column->bufferSize == 0;
    const char* text = reinterpret_cast<const char*>(column->buffer);
    int64_t n = isNull ? 0 : Odbc_BoundTextLength(column);
    if (!isNull && !Odbc_ParseTime(text, n, &d)) {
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
    if (column->cType == 0 && column->sqlType != 0 && !Odbc_IsLongType(column->sqlType)) {
        return 0;
    }
    if (column->lengthIndicator == kValueError) return 0;
    if (column->lengthIndicator == kUnwritten) Odbc_SettleIndicator(column);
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
        Odbc_RealText(static_cast<double>(value), buffer, size);
    } else if (xlt == ODBC_FORM_DOUBLE) {
        double value;
        std::memcpy(&value, raw, sizeof(value));
        Odbc_RealText(value, buffer, size);
    } else if (xlt == ODBC_FORM_DATETIME) {
        OdbcDateTime d;
        std::memcpy(&d, raw, sizeof(d));
        Odbc_DateTimeText(&d, buffer, size);
    } else {
        Odbc_GuidText(raw, buffer, size);
    }
    return 1;
}

}  // namespace

// Moves to the next row. 1 for a row; 0 at the end, after a reported
// failure or warning, and for a request without columns.
int Odbc_Fetch(OdbcRequest* request) {
    CORE_REQUIRE_POINTER(kSourceFile, request);
    if (request->columnCount <= 0) return 0;
    const int count = request->columnCount < request->columnSlots ? request->columnCount
                                                                   : request->columnSlots;
    OdbcColumn* columns = request->columns;
    for (int i = 0; i < count; i++) columns[i].lengthIndicator = kUnwritten;
    SQLRETURN rc = SQLFetch(request->statement);
    request->owner->lastResult = rc;
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        request->valueErrors = 0;
        return 1;
    }
    if (rc == SQL_NO_DATA) return 0;
    if (rc == SQL_ERROR && request->valueErrors < kValueErrorLimit) {
        Odbc_FetchDiag(request->owner, request);
        if (request->lastState[0] == '2' && request->lastState[1] == '2') {
            // One value could not be converted; the driver filled the others.
            Str_CopyN(request->valueState, request->lastState, sizeof(request->valueState));
            for (int i = 0; i < count; i++) {
                if (columns[i].lengthIndicator == kUnwritten) columns[i].lengthIndicator = kValueError;
            }
            request->valueErrors++;
            return 1;
        }
    }
    Odbc_Report(request->owner, request, "Unable to fetch column\n");
    return 0;
}

// Reads the column's value into buffer in its value form. 0 and nothing
// written for an index outside the columns, for SQL type 0 and for a failed
// long read; a buffer size below 1 is refused the same way.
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

// Renders the column's value as a terminated text of at most size - 1
// characters. Returns Odbc_GetValue's result, 1 for the too-large notice,
// and 0 with the buffer untouched for an index outside the columns.
int Odbc_GetText(OdbcRequest* request, int index, char* buffer, int size) {
    CORE_REQUIRE_POINTER(kSourceFile, request);
    CORE_REQUIRE_POINTER(kSourceFile, buffer);
    OdbcColumn* column = Odbc_ColumnAt(request, index);
    if (column == nullptr || size < 1) return 0;
    if (column->sqlType == 0 && column->translatedType != ODBC_FORM_UNTRANSLATED) {
        buffer[0] = 0;  // a column whose description failed has no value
        return 0;
    }
    if (column->lengthIndicator < SQL_NULL_DATA && !Odbc_Unsettled(column)) {
        if (column->lengthIndicator == kValueError) {
            Str_Printf(buffer, size, "** Fetch Error (%s)", request->valueState);
            return 1;
        }
        buffer[0] = 0;  // a column whose binding was refused has no value
        return 0;
    }
    if (column->sqlType == SQL_LONGVARCHAR) return Odbc_LongText(request, index, column, buffer, size);
    if (column->translatedType == ODBC_FORM_BYTES) {
        return Odbc_BytesText(request, index, column, buffer, size);
    }
    if (column->sqlType != 0 && column->lengthIndicator >= size) {
        return Odbc_TooLarge(column, column->lengthIndicator, buffer, size);
    }
    if (column->translatedType == ODBC_FORM_TEXT) {
        // A text of unknown length (SQL_NO_TOTAL) that fills the caller's buffer was cut.
        if (column->lengthIndicator < SQL_NULL_DATA && column->cType != 0 &&
            column->bufferSize > 0 && Odbc_BoundTextLength(column) >= size) {
            return Odbc_TooLarge(column, column->lengthIndicator, buffer, size);
        }
        int result = Odbc_ReadValue(request, index, column, buffer, size);
        if (!result) buffer[0] = 0;
        return result;
    }
    if (column->sqlType == SQL_TIME && column->cType == SQL_C_CHAR) {
        return Odbc_TimeText(column, buffer, size);
    }
    const int32_t form = column->translatedType;
    if (form >= ODBC_FORM_INTEGER && form <= ODBC_FORM_GUID) {
        return Odbc_FormText(request, index, column, buffer, size);
    }
    return Odbc_UntranslatedText(request, index, column, buffer, size);
}

// Day of the week (0 = Sunday) by Sakamoto's method; 0 for a month outside
// 1 to 12 or a year before 1752.
int Odbc_Weekday(int day, int month, int year) {
    static const int kOffsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 1 || month > 12 || year < 1752) return 0;
    int64_t y = month < 3 ? year - 1 : year;
    return static_cast<int>((y + y / 4 - y / 100 + y / 400 + kOffsets[month - 1] + day) % 7);
}
