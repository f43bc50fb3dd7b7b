// fake-odbc: the scripted driver manager of the unit tests (see fake-odbc.h).
#include "fake-odbc.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "sys-double.h"

// Defined with the hostile answers at the end of the file.
const char* FakeOdbc_ValueError(int row, int column);
int FakeOdbc_IsSilent(int column);
int FakeOdbc_RowsetRefused();

namespace {

// Slots are handed out in order and not taken back when a handle is freed, so this limits the
// allocations between two resets, not the handles alive at once. The 1025th allocation is answered
// with SQL_ERROR.
constexpr int MAX_HANDLES = 1024;
constexpr int MAX_RULES = 64;
// Limits the records queued per handle type between two resets. Reading one moves only the queue's
// head, so it makes no room for another.
constexpr int MAX_QUEUED = 16;
// Records the fake posts itself in one call (one per failed or warned value).
constexpr int MAX_POSTED = 256;
// Must be at least the number of distinct function names passed to Enter, because a name that
// finds no free slot is counted on the last counter, together with the name that owns it.
constexpr int MAX_FUNCTIONS = 32;
constexpr int MESSAGE_SIZE = 2048;
constexpr int NAME_SIZE = 512;
constexpr int SEQUENCE_SIZE = 65536;

// One column binding of a statement.
struct Binding {
    int cType;            // C type code of the binding
    void* target;         // bound buffer; null: not bound
    SQLLEN bufferLength;  // buffer length given
    SQLLEN* indicator;    // length/indicator given
};

// One handle handed out.
struct Handle {
    // Also the index into the diagnostic arrays of Fake, which have four entries so that 1 to 3
    // can be used as they are.
    int type;             // 1 env, 2 dbc, 3 stmt; 0 never used
    int live;             // 1 until freed
    // Followed by LiveChildren, and by SQLDisconnect to end the statements of a connection.
    Handle* parent;       // env of a dbc, dbc of a stmt
    int connected;        // dbc: logged in
    int resultColumns;    // stmt: columns of the last executed result
    int resultIndex;      // stmt: which of the execution's results is open (0 first)
    int cursorOpen;       // stmt: a result is open
    // Set to the row count once a fetch finds no row left. SQLGetData therefore refuses both ends
    // of its range: -1 before the first fetch and the row count after the last.
    int row;              // stmt: current row, -1 before the first
    SQLULEN rowsetSize;   // stmt: rows of an SQLExtendedFetch (SQL_ROWSET_SIZE); 0 = 1
    Binding bindings[FAKE_MAX_COLUMNS];   // stmt: bound columns
    // Moved on by each SQLGetData of the column and cleared by PlaceRow, so every new row is read
    // from its first byte.
    int readOffset[FAKE_MAX_COLUMNS];     // stmt: bytes SQLGetData has delivered
    int consumed[FAKE_MAX_COLUMNS];       // stmt: SQLGetData has delivered all
};

// One diagnostic record.
struct Diag {
    int valid;                  // 1 when the record holds something
    char state[6];              // SQLSTATE
    int native;                 // native error code
    char message[MESSAGE_SIZE]; // message text
};

// One result rule of FakeOdbc_SetResult.
struct Rule {
    char name[32];         // the function name
    int nth;               // 1 first; 0 every call
    int result;            // result to return
};

// Per-function call counter.
struct Counter {
    char name[32];  // function name
    int count;      // calls since the reset
};

// The whole state of the fake.
struct Fake {
    // The call numbered n since the reset sits at index n - 1, up to FAKE_MAX_CALLS.
    FakeCall log[FAKE_MAX_CALLS];
    // Takes the entries of calls that no longer fit the log. Each such call overwrites the one
    // before, so a caller can fill its entry without checking for room.
    FakeCall scratch;
    // Keeps counting past the end of the log, so readers of the log must limit it to
    // FAKE_MAX_CALLS first.
    int callCount;
    Counter counters[MAX_FUNCTIONS];
    Rule rules[MAX_RULES];
    int ruleCount;
    // The number of the logged call to fail, 1 for the first since the reset, whatever its
    // function; 0 fails none.
    int failAt;
    int functions[1000];
    // Tells a function scripted as unsupported, whose answer is 0, from one not scripted, which
    // SQLGetFunctions reports as supported.
    int functionSet[1000];
    // 1 after a reset. It decides whether SQLCancel closes the cursor, and also which SQLSTATE an
    // execution on an open cursor gets.
    int cancelCloses;
    int unterminated;
    Handle handles[MAX_HANDLES];
    int handleCount;
    // The fake's own failures and warnings, by handle type. They last until the next logged call
    // on that type, so a test can read them with several SQLGetDiagRec calls.
    Diag posted[4][MAX_POSTED];
    int postedCount[4];
    // Answered when nothing is posted or queued, as often as it is asked for; reading does not use
    // it up.
    Diag standing[4];
    Diag queue[4][MAX_QUEUED];
    int queueHead[4];
    int queueTail[4];
    // The fake's own copies of the names; the name pointers in columns point here, so a test may
    // pass temporary strings.
    char columnNames[FAKE_MAX_COLUMNS][NAME_SIZE];
    FakeColumn columns[FAKE_MAX_COLUMNS];
    int columnCount;
    FakeValue rows[FAKE_MAX_ROWS][FAKE_MAX_COLUMNS];
    int rowCount;
    // Holds the bytes of the scripted values end to end, and the rows point into it. Space comes
    // back only with a reset: SetColumns drops the rows but leaves dataUsed as it is.
    unsigned char data[FAKE_DATA_BYTES];
    int dataUsed;
    char sequence[SEQUENCE_SIZE];
    int shapes[FAKE_MAX_RESULTS];
    int shapeCount;
    int executions;
    void (*executeHook)(int nth);
    char dbmsName[64];
    char fetchSetting[16];
    int fetchSet;
};

Fake g_fake;
bool g_started = false;
// The logged calls' texts, whole, until the reset; a deque never moves what
// it holds, so the log's pointers into it stay valid.
std::deque<std::string> g_texts;

// Gives the first use the defaults of a reset. Zeroed static storage would not do, since
// cancelCloses has to start as 1 and the server needs a name.
void Start() {
    if (!g_started) {
        FakeOdbc_Reset();
    }
}

// Cuts what does not fit and ends the copy with a zero for any size above 0. A null source is
// copied as an empty text, which lets callers pass optional strings straight through.
void CopyText(char* destination, const char* source, int size) {
    snprintf(destination, static_cast<size_t>(size), "%s", source ? source : "");
}

void SetDiag(Diag* diag, const char* state, int native, const char* message) {
    diag->valid = 1;
    CopyText(diag->state, state, sizeof diag->state);
    diag->native = native;
    CopyText(diag->message, message, sizeof diag->message);
}

// Posts a record of the fake's own for the handle type of the current call,
// after those it posted before in the same call, as a driver does for each
// value of a block it fails or warns of, in row order.
void Post(int type, const char* state, const char* message) {
    // Records beyond the limit are dropped quietly; the call's result does not depend on them.
    if (g_fake.postedCount[type] < MAX_POSTED) {
        SetDiag(&g_fake.posted[type][g_fake.postedCount[type]++], state, 0, message);
    }
}

// Finds the counter of a function or claims the first free slot for it. Slots fill from the front
// and are released only by a reset, so the first empty name marks the end of those in use.
Counter* CounterOf(const char* function) {
    for (Counter& c : g_fake.counters) {
        if (c.name[0] == 0) {
            CopyText(c.name, function, sizeof c.name);
            return &c;
        }
        if (strcmp(c.name, function) == 0) {
            return &c;
        }
    }
    return &g_fake.counters[MAX_FUNCTIONS - 1];
}

// Starts the log entry of one call; handle type 0 for calls without a handle.
FakeCall* Begin(const char* function, void* handle, int type) {
    Start();
    // The count before this call is also the index of its entry: the first call has count 0 and
    // goes to log[0].
    FakeCall* call = g_fake.callCount < FAKE_MAX_CALLS ? &g_fake.log[g_fake.callCount]
                                                       : &g_fake.scratch;
    memset(call, 0, sizeof *call);
    // Texts start as empty strings rather than null, so a test can compare them even when the call
    // was given none; textGiven tells the two cases apart.
    for (const char*& text : call->text) {
        text = "";
    }
    call->function = function;
    call->handle = handle;
    // From here on the count is the number of this very call, starting at 1, which is what
    // Scripted compares with failAt. The function's own counter must be raised before Scripted
    // runs for the same reason.
    g_fake.callCount++;
    CounterOf(function)->count++;
    // A new call drops the records of the previous one on the same handle type. SQLGetDiagRec is
    // left out because it reads them. Allocation calls pass the parent's type, so SQLAllocStmt
    // clears the connection's records.
    if (type > 0 && strcmp(function, "SQLGetDiagRec") != 0) {
        g_fake.postedCount[type] = 0;
    }
    return call;
}

// 1 with the scripted result when the current call of function has one.
int Scripted(const char* function, int type, int* result) {
    // The failure by call number is looked at before the rules, so it wins over a rule for the
    // same call. The record is skipped for type 0, where there is no handle to read it from.
    if (g_fake.failAt > 0 && g_fake.callCount == g_fake.failAt) {
        if (type > 0) {
            Post(type, "S1000", "[fake] injected failure");
        }
        *result = SQL_ERROR;
        return 1;
    }
    int nth = CounterOf(function)->count;
    // A rule for this exact call wins over one for every call, in whichever order they were set.
    // With SQLFetch failing for nth 0 and succeeding for nth 3, the third fetch succeeds and the
    // others fail.
    const Rule* every = nullptr;
    for (int i = 0; i < g_fake.ruleCount; i++) {
        const Rule& r = g_fake.rules[i];
        if (strcmp(r.name, function) != 0) {
            continue;
        }
        if (r.nth == nth) {
            *result = r.result;
            return 1;
        }
        if (r.nth == 0) {
            every = &r;
        }
    }
    if (every != nullptr) {
        *result = every->result;
        return 1;
    }
    return 0;
}

bool Succeeded(int result) {
    return result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO;
}

// One driver manager call in progress.
struct Call {
    FakeCall* log;  // its log entry
    int has;        // 1 when the script gives it a result
    int scripted;   // that result
    SQLRETURN ended;  // what it returns when a check has ended it
};

// Starts a call: its log entry and what the script says of it.
Call Enter(const char* function, void* handle, int type) {
    // Begin has to run first: it raises the counters Scripted reads and clears the old records
    // before Scripted may post a new one.
    Call call{Begin(function, handle, type), 0, 0, SQL_SUCCESS};
    call.has = Scripted(function, type, &call.scripted);
    return call;
}

// Anything but the two success codes counts as failing here, SQL_NO_DATA included. A fetch
// scripted with SQL_NO_DATA thus ends in Open, before the row moves.
bool ScriptFails(const Call& call) {
    return call.has && !Succeeded(call.scripted);
}

// The call's final result: a failing script wins; a succeeding script
// replaces a natural success.
SQLRETURN End(const Call& call, int natural) {
    int result = natural;
    // A failure the fake found itself is kept whatever the script says. When a cut value gives
    // SQL_SUCCESS_WITH_INFO and the script says SQL_SUCCESS, the caller sees SQL_SUCCESS, yet the
    // posted 01004 can still be read.
    if (call.has && Succeeded(natural)) {
        result = call.scripted;
    }
    call.log->result = result;
    return static_cast<SQLRETURN>(result);
}

// Ends a call with exactly this result, past any script. Used where a check has already decided
// the answer; End is for calls that ran through.
SQLRETURN Return(const Call& call, int result) {
    call.log->result = result;
    return static_cast<SQLRETURN>(result);
}

// Compares the address with the slots handed out and does not read through it before it matches,
// so a stray pointer is refused like a freed handle. A handle of another type is refused too.
Handle* Find(void* handle, int type) {
    for (int i = 0; i < g_fake.handleCount; i++) {
        Handle* h = &g_fake.handles[i];
        if (h == handle) {
            return h->live && h->type == type ? h : nullptr;
        }
    }
    return nullptr;
}

// A freed slot is not used again, so the address of a freed handle keeps being recognised as dead
// instead of turning into some newer handle.
Handle* NewHandle(int type, Handle* parent) {
    if (g_fake.handleCount >= MAX_HANDLES) {
        return nullptr;
    }
    Handle* h = &g_fake.handles[g_fake.handleCount++];
    memset(h, 0, sizeof *h);
    h->type = type;
    h->live = 1;
    h->parent = parent;
    // The zeroing above would otherwise leave the statement on row 0 before its first fetch.
    h->row = -1;
    return h;
}

int LiveChildren(const Handle* parent) {
    int count = 0;
    for (int i = 0; i < g_fake.handleCount; i++) {
        count += g_fake.handles[i].live && g_fake.handles[i].parent == parent;
    }
    return count;
}

// The text argument with its ODBC length (SQL_NTS or a count) into the log, whole.
void LogText(FakeCall* call, int slot, const SQLCHAR* text, int length) {
    // A null argument leaves the entry's empty text and textGiven at 0; an empty string leaves the
    // same text but textGiven at 1.
    if (text == nullptr) {
        return;
    }
    call->textGiven[slot] = 1;
    // The scratch entry is overwritten by the next call past the log, so keeping its text would
    // only use memory.
    if (call == &g_fake.scratch) {
        return;
    }
    // A counted text need not end with a zero, so only the given number of bytes is read: "abcdef"
    // with length 3 is logged as "abc". A negative count other than SQL_NTS is logged as empty.
    size_t n = length == SQL_NTS ? strlen(reinterpret_cast<const char*>(text))
                                 : static_cast<size_t>(length < 0 ? 0 : length);
    g_texts.emplace_back(reinterpret_cast<const char*>(text), n);
    call->text[slot] = g_texts.back().c_str();
}

// Writes text into a buffer of size bytes as a driver does; 1 when it was cut.
int PutText(SQLCHAR* buffer, int size, const char* text) {
    int length = static_cast<int>(strlen(text));
    if (buffer == nullptr || size <= 0) {
        return length > 0;
    }
    // Strictly less, because the terminator needs a byte as well. "abcd" fits a buffer of 5. In a
    // buffer of 4 it becomes "abc" with its terminator, or all four letters without one when
    // unterminated is set.
    if (length < size) {
        memcpy(buffer, text, static_cast<size_t>(length) + 1);
        return 0;
    }
    if (g_fake.unterminated) {
        memcpy(buffer, text, static_cast<size_t>(size));
    } else {
        memcpy(buffer, text, static_cast<size_t>(size) - 1);
        buffer[size - 1] = 0;
    }
    return 1;
}

// Columns of result i of an execution under the scripted shapes.
int ShapeColumns(int i) {
    // Without scripted shapes an execution has one result with all the columns; an index past it
    // has none.
    if (g_fake.shapeCount == 0) {
        return i == 0 ? g_fake.columnCount : 0;
    }
    // Limits the scripted count to the columns that exist. With five columns, the shapes 3, 0 and
    // 9 give 3, 0 and 5.
    int n = g_fake.shapes[i];
    return n < 0 ? 0 : n > g_fake.columnCount ? g_fake.columnCount : n;
}

// ---- values ----------------------------------------------------------------

// The text or byte form of a value, for SQL_C_CHAR and SQL_C_BINARY.
int ValueBytes(const FakeValue& v, int forText, char* scratch, int size, const char** out) {
    *out = scratch;
    // Returns the length without a terminator. *out points either at the stored bytes or into the
    // caller's scratch, so it must be used while scratch still exists.
    switch (v.kind) {
    case FAKE_TEXT:
    case FAKE_BINARY:
        *out = v.bytes;
        return v.length;
    case FAKE_GUID:
        if (!forText) {
            *out = v.bytes;
            return 16;
        }
        {
            // The first three groups are stored with their low byte first, as in the GUID
            // structure on a little-endian machine, and are turned round for printing. Bytes 00 11
            // 22 33 44 55 66 77 print as 33221100-5544-7766.
            const unsigned char* b = reinterpret_cast<const unsigned char*>(v.bytes);
            return snprintf(scratch, static_cast<size_t>(size),
                            "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                            b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10],
                            b[11], b[12], b[13], b[14], b[15]);
        }
    case FAKE_INTEGER:
        return snprintf(scratch, static_cast<size_t>(size), "%lld",
                        static_cast<long long>(v.integer));
    case FAKE_REAL:
        return snprintf(scratch, static_cast<size_t>(size), "%.15g", v.real);
    case FAKE_DATE:
        return snprintf(scratch, static_cast<size_t>(size), "%04d-%02d-%02d", v.year, v.month,
                        v.day);
    case FAKE_TIME:
        return snprintf(scratch, static_cast<size_t>(size), "%02d:%02d:%02d", v.hour, v.minute,
                        v.second);
    case FAKE_TIMESTAMP:
        // The fraction counts billionths of a second, hence nine digits with leading zeros:
        // 5000000 prints as .005000000. A zero fraction leaves the part out altogether.
        if (v.fraction != 0) {
            return snprintf(scratch, static_cast<size_t>(size),
                            "%04d-%02d-%02d %02d:%02d:%02d.%09u", v.year, v.month, v.day,
                            v.hour, v.minute, v.second, v.fraction);
        }
        return snprintf(scratch, static_cast<size_t>(size), "%04d-%02d-%02d %02d:%02d:%02d",
                        v.year, v.month, v.day, v.hour, v.minute, v.second);
    case FAKE_NULL:
        break;
    }
    scratch[0] = 0;
    return 0;
}

int64_t ValueInteger(const FakeValue& v) {
    if (v.kind == FAKE_INTEGER) {
        return v.integer;
    }
    if (v.kind == FAKE_REAL) {
        // A driver converts an out-of-range real to the nearest integer it can.
        if (!(v.real > -9.2e18)) {
            // Written as a negated comparison so that a NaN, which compares false with everything,
            // also lands here and becomes 0. The limits lie a little inside the 64-bit range, so
            // the cast below is not reached with a value it cannot hold, which C++ leaves
            // undefined.
            return v.real != v.real ? 0 : INT64_MIN;
        }
        return v.real < 9.2e18 ? static_cast<int64_t>(v.real) : INT64_MAX;
    }
    if (v.kind == FAKE_TEXT) {
        char text[64];
        CopyText(text, v.bytes, sizeof text);
        // Reads the leading number and ignores the rest: "12ab" gives 12 and "abc" gives 0. Only
        // the first 63 characters are looked at.
        return strtoll(text, nullptr, 10);
    }
    return 0;
}

// Kinds without a numeric form end as 0.0 through ValueInteger.
double ValueReal(const FakeValue& v) {
    if (v.kind == FAKE_REAL) {
        return v.real;
    }
    if (v.kind == FAKE_TEXT) {
        char text[64];
        CopyText(text, v.bytes, sizeof text);
        return strtod(text, nullptr);
    }
    return static_cast<double>(ValueInteger(v));
}

template <class T>
int PutFixed(void* target, SQLLEN* indicator, const T& value) {
    // Copies bytes instead of assigning, because the target may be any address in a caller's
    // buffer and need not be aligned for T. The type of value alone decides how many bytes are
    // written, so callers must cast to the exact width of the C type.
    memcpy(target, &value, sizeof value);
    if (indicator != nullptr) {
        *indicator = static_cast<SQLLEN>(sizeof value);
    }
    return SQL_SUCCESS;
}

// The date fields of a value into a DATE_STRUCT or TIMESTAMP_STRUCT.
template <class T>
void SetDate(T* s, const FakeValue& v) {
    s->year = static_cast<SQLSMALLINT>(v.year);
    s->month = static_cast<SQLUSMALLINT>(v.month);
    s->day = static_cast<SQLUSMALLINT>(v.day);
}

// The time fields of a value into a TIME_STRUCT or TIMESTAMP_STRUCT.
template <class T>
void SetTime(T* s, const FakeValue& v) {
    s->hour = static_cast<SQLUSMALLINT>(v.hour);
    s->minute = static_cast<SQLUSMALLINT>(v.minute);
    s->second = static_cast<SQLUSMALLINT>(v.second);
}

// Places a value of a fixed-size C type; SQL_ERROR for an unknown type.
int PlaceFixed(const FakeValue& v, int cType, void* target, SQLLEN* indicator) {
    // Signed and unsigned codes share a case because only the bytes matter: 4294967295 is stored
    // as four FF bytes, which an unsigned reader sees as 4294967295 and a signed one as -1.
    switch (cType) {
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
        return PutFixed(target, indicator, static_cast<SQLINTEGER>(ValueInteger(v)));
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
        return PutFixed(target, indicator, static_cast<SQLSMALLINT>(ValueInteger(v)));
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
        return PutFixed(target, indicator, static_cast<SQLBIGINT>(ValueInteger(v)));
    case SQL_C_BIT:
        // Tested against zero before narrowing, so 256 gives 1 where a plain cast to one byte
        // would give 0. A real goes through ValueInteger first, so 0.5 gives 0.
        return PutFixed(target, indicator, static_cast<unsigned char>(ValueInteger(v) != 0));
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
        return PutFixed(target, indicator, static_cast<signed char>(ValueInteger(v)));
    case SQL_C_DOUBLE:
        return PutFixed(target, indicator, ValueReal(v));
    case SQL_C_FLOAT:
        return PutFixed(target, indicator, static_cast<float>(ValueReal(v)));
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: {
        DATE_STRUCT d{};
        SetDate(&d, v);
        return PutFixed(target, indicator, d);
    }
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: {
        TIME_STRUCT t{};
        SetTime(&t, v);
        return PutFixed(target, indicator, t);
    }
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: {
        TIMESTAMP_STRUCT s{};
        SetDate(&s, v);
        SetTime(&s, v);
        s.fraction = v.fraction;
        return PutFixed(target, indicator, s);
    }
    case SQL_C_GUID: {
        SQLGUID g{};
        // Only a GUID value is sure to have 16 bytes behind its pointer. Other kinds leave the
        // result all zero.
        if (v.kind == FAKE_GUID) {
            memcpy(&g, v.bytes, sizeof g);
        }
        return PutFixed(target, indicator, g);
    }
    default:
        // Posted on handle type 3 because values are placed only by calls on a statement.
        Post(3, "07006", "[fake] Restricted data type attribute violation");
        return SQL_ERROR;
    }
}

// Places the part of a text or binary value from offset on into a buffer of
// length bytes; advances offset; SQL_SUCCESS_WITH_INFO (01004) when cut.
int PlaceVariable(const FakeValue& v, int cType, void* target, SQLLEN length, SQLLEN* indicator,
                  int* offset) {
    char scratch[128];
    const char* bytes = nullptr;
    int total = ValueBytes(v, cType == SQL_C_CHAR, scratch, sizeof scratch, &bytes);
    // Reading "abcdef" into a char buffer of 4 takes two calls. The first has 6 bytes remaining
    // and room for 3, writes "abc", reports 6 and is cut. The second starts at offset 3, writes
    // "def", reports 3 and succeeds.
    int remaining = total - *offset;
    // Text gives up one byte for its terminator; binary uses the whole buffer. A text buffer of
    // length 0 comes to -1 here and is raised to 0 below.
    int room = static_cast<int>(cType == SQL_C_CHAR ? length - 1 : length);
    if (room < 0) {
        room = 0;
    }
    int n = remaining < room ? remaining : room;
    if (target != nullptr && n > 0) {
        memcpy(target, bytes + *offset, static_cast<size_t>(n));
    }
    // n is at most length - 1 here, so the terminator stays inside the buffer. A buffer of length
    // 0 gets none.
    if (target != nullptr && cType == SQL_C_CHAR && length > 0) {
        static_cast<char*>(target)[n] = 0;
    }
    // Reports what was left before this piece, not what was copied, so a caller can tell how large
    // a buffer it would have needed. A value scripted with noTotal reports SQL_NO_TOTAL instead.
    if (indicator != nullptr) {
        *indicator = v.noTotal ? SQL_NO_TOTAL : remaining;
    }
    *offset += n;
    if (n < remaining) {
        Post(3, "01004", "[fake] String data, right truncated");
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

// Places a value as the C type asks; offset is the piece position of SQLGetData.
int Place(const FakeValue& v, int cType, void* target, SQLLEN length, SQLLEN* indicator,
          int* offset) {
    if (v.kind == FAKE_NULL) {
        // The indicator is the only way to report a null, so without one the value fails. With
        // one, the target buffer is left as it was.
        if (indicator == nullptr) {
            Post(3, "22002", "[fake] Indicator variable required but not supplied");
            return SQL_ERROR;
        }
        *indicator = SQL_NULL_DATA;
        return SQL_SUCCESS;
    }
    if (cType == SQL_C_CHAR || cType == SQL_C_BINARY) {
        return PlaceVariable(v, cType, target, length, indicator, offset);
    }
    return PlaceFixed(v, cType, target, indicator);
}

const char* StoreBytes(const void* data, int length) {
    // The extra byte is for the zero put after every value, text or binary, which lets text be
    // read as a C string. Too much data is a mistake in the test's script, so the run stops
    // instead of going on with a partial value.
    if (length < 0 || g_fake.dataUsed + length + 1 > FAKE_DATA_BYTES) {
        fprintf(stderr, "fake-odbc: scripted data exceeds %d bytes\n", FAKE_DATA_BYTES);
        abort();
    }
    unsigned char* start = g_fake.data + g_fake.dataUsed;
    if (length > 0) {
        memcpy(start, data, static_cast<size_t>(length));
    }
    start[length] = 0;
    g_fake.dataUsed += length + 1;
    return reinterpret_cast<const char*>(start);
}

// Fails the call with SQL_ERROR and the fake's own record for its handle type.
SQLRETURN Fail(const Call& call, int type, const char* state, const char* message) {
    Post(type, state, message);
    return Return(call, SQL_ERROR);
}

// The checks a call on a handle opens with: a handle that is not live of the
// given type ends it with SQL_INVALID_HANDLE, a statement without the open
// cursor the call needs with 24000, a failing script with its result. The
// live handle, or null with call->ended what the call returns.
Handle* Open(Call* call, void* handle, int type, bool needsCursor = false) {
    // The order of the checks decides which answer wins: a dead handle before a missing cursor,
    // and both before the script. A succeeding script is not applied here but by End, once the
    // call has done its work.
    Handle* h = Find(handle, type);
    if (h == nullptr) {
        call->ended = Return(*call, SQL_INVALID_HANDLE);
        return nullptr;
    }
    if (needsCursor && !h->cursorOpen) {
        call->ended = Fail(*call, 3, "24000", "[fake] Invalid cursor state");
        return nullptr;
    }
    if (ScriptFails(*call)) {
        call->ended = Return(*call, call->scripted);
        return nullptr;
    }
    return h;
}

// The allocation calls: a new handle of type into *out, under the parent
// handle (an environment has none).
SQLRETURN Allocate(const char* function, void* parent, int type, void** out) {
    // The call is logged and its failures are posted under the parent's type, because the new
    // handle does not exist yet. For an environment that type is 0, which means no records.
    Call call = Enter(function, parent, type - 1);
    call.log->number[0] = out != nullptr;
    Handle* owner = type > 1 ? Find(parent, type - 1) : nullptr;
    if (type > 1 && owner == nullptr) {
        return Return(call, SQL_INVALID_HANDLE);
    }
    if (out == nullptr) {
        return Return(call, SQL_ERROR);
    }
    *out = nullptr;
    // Comes after *out is cleared, so a caller whose allocation is scripted to fail finds null
    // there and not an old handle.
    if (ScriptFails(call)) {
        return Return(call, call.scripted);
    }
    if (type == 3 && !owner->connected) {
        return Fail(call, 2, "08003", "[fake] Connection not open");
    }
    Handle* h = NewHandle(type, owner);
    if (h == nullptr) {
        return Return(call, SQL_ERROR);
    }
    *out = h;
    call.log->outHandle = h;
    return End(call, SQL_SUCCESS);
}

// The option setters: the scripted result, or success.
SQLRETURN SetOption(const char* function, void* handle, int type, SQLUSMALLINT option,
                    SQLULEN value) {
    Call call = Enter(function, handle, type);
    call.log->number[0] = option;
    call.log->number[1] = static_cast<int64_t>(value);
    Handle* h = Find(handle, type);
    if (h == nullptr) {
        return Return(call, SQL_INVALID_HANDLE);
    }
    // This result already contains the script, which is why the call ends with Return and not End.
    int result = call.has ? call.scripted : SQL_SUCCESS;
    // The size is stored only when the call succeeds, so after a scripted failure or a refusal the
    // next SQLExtendedFetch still uses the size set before.
    if (type == 3 && option == SQL_ROWSET_SIZE && Succeeded(result)) {
        if (FakeOdbc_RowsetRefused()) {
            Post(3, "S1092", "[fake] Option type out of range");
            return Return(call, SQL_ERROR);
        }
        h->rowsetSize = value;
    }
    return Return(call, result);
}

}  // namespace

// ---- the log ---------------------------------------------------------------

int FakeOdbc_CallCount() {
    Start();
    return g_fake.callCount;
}

const FakeCall* FakeOdbc_Call(int i) {
    Start();
    // The index starts at 0. Calls past the end of the log are counted but cannot be looked up,
    // and give null as well.
    if (i < 0 || i >= g_fake.callCount || i >= FAKE_MAX_CALLS) {
        return nullptr;
    }
    return &g_fake.log[i];
}

// Includes calls that no longer fit the log, so it can be higher than what FakeOdbc_IndexOf finds.
// Unlike CounterOf, it claims no slot for an unknown name.
int FakeOdbc_CountOf(const char* function) {
    Start();
    for (const Counter& c : g_fake.counters) {
        if (strcmp(c.name, function) == 0) {
            return c.count;
        }
    }
    return 0;
}

// nth counts from 1 and the returned index from 0. For the calls SQLExecDirect, SQLFetch,
// SQLFetch, the second SQLFetch has index 2. Without such a call the answer is -1.
int FakeOdbc_IndexOf(const char* function, int nth) {
    Start();
    int seen = 0;
    int kept = g_fake.callCount < FAKE_MAX_CALLS ? g_fake.callCount : FAKE_MAX_CALLS;
    for (int i = 0; i < kept; i++) {
        if (strcmp(g_fake.log[i].function, function) == 0 && ++seen == nth) {
            return i;
        }
    }
    return -1;
}

const FakeCall* FakeOdbc_NthCall(const char* function, int nth) {
    int i = FakeOdbc_IndexOf(function, nth);
    return i < 0 ? nullptr : &g_fake.log[i];
}

// Joins the logged function names with single spaces, starting at index first. The text lives in
// one shared buffer, so the next call of this function overwrites it.
const char* FakeOdbc_Sequence(int first) {
    Start();
    char* out = g_fake.sequence;
    size_t used = 0;
    out[0] = 0;
    int kept = g_fake.callCount < FAKE_MAX_CALLS ? g_fake.callCount : FAKE_MAX_CALLS;
    for (int i = first < 0 ? 0 : first; i < kept; i++) {
        int n = snprintf(out + used, SEQUENCE_SIZE - used, "%s%s", used ? " " : "",
                         g_fake.log[i].function);
        if (n < 0 || used + static_cast<size_t>(n) >= SEQUENCE_SIZE) {
            break;
        }
        used += static_cast<size_t>(n);
    }
    return out;
}

// ---- scripting -------------------------------------------------------------

void FakeOdbc_SetResult(const char* function, int nth, int result) {
    Start();
    // Setting the same function and nth again changes the existing rule, so a test can alter its
    // script midway without using up another slot.
    for (int i = 0; i < g_fake.ruleCount; i++) {
        Rule& r = g_fake.rules[i];
        if (strcmp(r.name, function) == 0 && r.nth == nth) {
            r.result = result;
            return;
        }
    }
    if (g_fake.ruleCount == MAX_RULES) {
        fprintf(stderr, "fake-odbc: more than %d result rules\n", MAX_RULES);
        abort();
    }
    Rule& r = g_fake.rules[g_fake.ruleCount++];
    CopyText(r.name, function, sizeof r.name);
    r.nth = nth;
    r.result = result;
}

// Counts across all logged functions. After a reset, the calls SQLAllocEnv, SQLAllocConnect,
// SQLConnect, SQLAllocStmt with nth 4 make the statement's allocation fail.
void FakeOdbc_FailCall(int nth) {
    Start();
    g_fake.failAt = nth;
}

void FakeOdbc_SetFunction(int function, int supported) {
    Start();
    // Numbers outside the table are ignored.
    if (function >= 0 && function < 1000) {
        g_fake.functions[function] = supported;
        g_fake.functionSet[function] = 1;
    }
}

void FakeOdbc_SetCancelCloses(int closes) {
    Start();
    g_fake.cancelCloses = closes;
}

void FakeOdbc_SetServer(const char* dbmsName, const char* fetch) {
    Start();
    CopyText(g_fake.dbmsName, dbmsName, sizeof g_fake.dbmsName);
    // Null means the setting is not there and SQLGetPrivateProfileString returns its caller's
    // default; an empty string counts as a setting and is returned as such.
    g_fake.fetchSet = fetch != nullptr;
    CopyText(g_fake.fetchSetting, fetch, sizeof g_fake.fetchSetting);
}

// Queued records are handed out once each, in the order given, by calls of SQLGetDiagRec for
// record 1 while the fake has posted nothing of its own for that type.
void FakeOdbc_QueueDiag(int handleType, const char* state, int native, const char* message) {
    Start();
    if (handleType < 1 || handleType > 3 || g_fake.queueTail[handleType] == MAX_QUEUED) {
        fprintf(stderr, "fake-odbc: bad handle type or full diagnostic queue\n");
        abort();
    }
    SetDiag(&g_fake.queue[handleType][g_fake.queueTail[handleType]++], state, native, message);
}

void FakeOdbc_SetDiag(int handleType, const char* state, int native, const char* message) {
    Start();
    if (handleType < 1 || handleType > 3) {
        fprintf(stderr, "fake-odbc: bad handle type %d\n", handleType);
        abort();
    }
    // A null state takes the standing record away.
    if (state == nullptr) {
        g_fake.standing[handleType].valid = 0;
        return;
    }
    SetDiag(&g_fake.standing[handleType], state, native, message);
}

void FakeOdbc_SetUnterminated(int on) {
    Start();
    g_fake.unterminated = on;
}

FakeValue FakeOdbc_Null() {
    FakeValue v{};
    v.kind = FAKE_NULL;
    return v;
}

FakeValue FakeOdbc_Int(int64_t value) {
    FakeValue v{};
    v.kind = FAKE_INTEGER;
    v.integer = value;
    return v;
}

FakeValue FakeOdbc_Real(double value) {
    FakeValue v{};
    v.kind = FAKE_REAL;
    v.real = value;
    return v;
}

FakeValue FakeOdbc_Text(const char* text) {
    FakeValue v{};
    v.kind = FAKE_TEXT;
    v.bytes = text;
    // A negative length asks FakeOdbc_AddRow to measure the text. Until then the value only points
    // at the caller's text, which must stay valid up to that call.
    v.length = -1;
    return v;
}

// Keeps the caller's pointer; the bytes are copied when the value is added to a row.
FakeValue FakeOdbc_Bytes(const void* data, int length) {
    FakeValue v{};
    v.kind = FAKE_BINARY;
    v.bytes = static_cast<const char*>(data);
    v.length = length;
    return v;
}

FakeValue FakeOdbc_Date(int year, int month, int day) {
    FakeValue v{};
    v.kind = FAKE_DATE;
    v.year = year;
    v.month = month;
    v.day = day;
    return v;
}

FakeValue FakeOdbc_Time(int hour, int minute, int second) {
    FakeValue v{};
    v.kind = FAKE_TIME;
    v.hour = hour;
    v.minute = minute;
    v.second = second;
    return v;
}

FakeValue FakeOdbc_Timestamp(int year, int month, int day, int hour, int minute, int second,
                             uint32_t fraction) {
    FakeValue v = FakeOdbc_Date(year, month, day);
    v.kind = FAKE_TIMESTAMP;
    v.hour = hour;
    v.minute = minute;
    v.second = second;
    v.fraction = fraction;
    return v;
}

FakeValue FakeOdbc_Guid(const unsigned char bytes[16]) {
    FakeValue v{};
    v.kind = FAKE_GUID;
    v.bytes = reinterpret_cast<const char*>(bytes);
    v.length = 16;
    return v;
}

// A count of 0 brings back the single result with all columns. The numbers are limited to the
// scripted columns only when used, so this may be called before or after FakeOdbc_SetColumns.
void FakeOdbc_SetResultShapes(const int* counts, int count) {
    Start();
    if (count < 0 || count > FAKE_MAX_RESULTS) {
        fprintf(stderr, "fake-odbc: %d results scripted\n", count);
        abort();
    }
    g_fake.shapeCount = count;
    for (int i = 0; i < count; i++) {
        g_fake.shapes[i] = counts[i];
    }
}

// The hook is given the number of the execution, 1 for the first since the reset. Null removes it.
void FakeOdbc_SetExecuteHook(void (*hook)(int nth)) {
    Start();
    g_fake.executeHook = hook;
}

void FakeOdbc_SetColumns(const FakeColumn* columns, int count) {
    Start();
    if (count < 0 || count > FAKE_MAX_COLUMNS) {
        fprintf(stderr, "fake-odbc: %d columns scripted\n", count);
        abort();
    }
    g_fake.columnCount = count;
    // The rows belong to the old columns, so they go too. Columns must therefore be set before the
    // rows are added.
    g_fake.rowCount = 0;
    for (int i = 0; i < count; i++) {
        CopyText(g_fake.columnNames[i], columns[i].name, NAME_SIZE);
        g_fake.columns[i] = columns[i];
        // The structure copy above brought the caller's pointer along; this turns it to the fake's
        // own copy.
        g_fake.columns[i].name = g_fake.columnNames[i];
    }
}

// values must hold one entry for each scripted column. The bytes behind them are copied, so the
// caller's array and texts may go away afterwards.
void FakeOdbc_AddRow(const FakeValue* values) {
    Start();
    if (g_fake.rowCount == FAKE_MAX_ROWS) {
        fprintf(stderr, "fake-odbc: more than %d rows\n", FAKE_MAX_ROWS);
        abort();
    }
    FakeValue* row = g_fake.rows[g_fake.rowCount++];
    for (int i = 0; i < g_fake.columnCount; i++) {
        row[i] = values[i];
        if (row[i].bytes != nullptr) {
            if (row[i].length < 0) {
                row[i].length = static_cast<int>(strlen(row[i].bytes));
            }
            row[i].bytes = StoreBytes(row[i].bytes, row[i].length);
        }
    }
}

// A test that has released everything it allocated gets 0 here.
int FakeOdbc_LiveHandles() {
    Start();
    int live = 0;
    for (int i = 0; i < g_fake.handleCount; i++) {
        live += g_fake.handles[i].live;
    }
    return live;
}

void FakeOdbc_Reset() {
    // This also forgets the handles, so one from before the reset is answered with
    // SQL_INVALID_HANDLE, as long as its slot has not been handed out again.
    memset(&g_fake, 0, sizeof g_fake);
    g_texts.clear();
    g_fake.cancelCloses = 1;
    CopyText(g_fake.dbmsName, "Fake", sizeof g_fake.dbmsName);
    g_started = true;
    // The hostile answers and the connection's answers live outside g_fake, so the clearing above
    // does not reach them. A new setting kept there needs its own line here, or it would leak into
    // the next test.
    FakeOdbc_SetIndicator(0, 0);
    FakeOdbc_SetUnterminatedText(0);
    FakeOdbc_SetValueError(0, 0, nullptr);
    FakeOdbc_SetSilentIndicator(0);
    FakeOdbc_SetConnectionDead(0);
    FakeOdbc_SetConnectDelay(0);
    FakeOdbc_SetRowsetRefused(0);
}

// ---- the driver manager calls ----------------------------------------------

namespace {

// Bytes from one row's value to the next in a column-wise bound array: the
// C type's own size for a fixed-size type, the buffer length for the others.
SQLLEN Stride(const Binding& b) {
    // These sizes must match what PlaceFixed writes, or the elements would overlap. The third row
    // of an SQL_C_LONG array starts at byte 8, that of SQL_C_CHAR values with a buffer length of
    // 20 at byte 40.
    switch (b.cType) {
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: case SQL_C_FLOAT: return 4;
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT: return 2;
    case SQL_C_SBIGINT: case SQL_C_UBIGINT: case SQL_C_DOUBLE: return 8;
    case SQL_C_BIT: case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT: return 1;
    case SQL_C_DATE: case SQL_C_TIME: return 6;
    case SQL_C_TIMESTAMP: case SQL_C_GUID: return 16;
    default: return b.bufferLength;
    }
}

// Places the statement's current row into element k of every bound column
// as SQLFetch does. Returns SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, or
// SQL_ERROR with the failure posted (a scripted value error of this row
// after the other values are placed).
int PlaceRow(Handle* s, int k) {
    memset(s->readOffset, 0, sizeof s->readOffset);
    memset(s->consumed, 0, sizeof s->consumed);
    int result = SQL_SUCCESS;
    const char* valueError = nullptr;
    for (int i = 0; i < s->resultColumns; i++) {
        const Binding& b = s->bindings[i];
        if (b.target == nullptr) {
            continue;
        }
        const char* state = FakeOdbc_ValueError(s->row, i + 1);
        if (state != nullptr) {
            // A scripted error leaves this value's buffer untouched and lets the loop go on. If
            // several columns of the row have one, the state of the last is posted.
            valueError = state;
            continue;
        }
        void* target = static_cast<char*>(b.target) + k * Stride(b);
        // Indicators form an array of SQLLEN whatever the column's type, so they step by element
        // and not by Stride.
        SQLLEN* given = b.indicator != nullptr ? b.indicator + k : nullptr;
        int offset = 0;
        SQLLEN silent = 0;
        SQLLEN* indicator = given;
        // The local variable takes the length in place of the caller's indicator, which keeps its
        // old content. A null value is still passed on below, since otherwise it could not be told
        // from data.
        if (FakeOdbc_IsSilent(i + 1) && indicator != nullptr) {
            indicator = &silent;
        }
        int placed = Place(g_fake.rows[s->row][i], b.cType, target, b.bufferLength, indicator,
                           &offset);
        if (indicator == &silent && silent == SQL_NULL_DATA) {
            *given = SQL_NULL_DATA;
        }
        placed = FakeOdbc_AdjustPlaced(i + 1, b.cType, target, b.bufferLength, given, placed);
        // A failed placement ends the row at once: the columns after it are not placed, unlike
        // after a scripted value error.
        if (placed == SQL_ERROR) {
            return SQL_ERROR;
        }
        if (placed == SQL_SUCCESS_WITH_INFO) {
            result = SQL_SUCCESS_WITH_INFO;
        }
    }
    if (valueError == nullptr) {
        valueError = FakeOdbc_ValueError(s->row, 0);  // the row failed with every value placed
    }
    if (valueError != nullptr) {
        Post(3, valueError, "[fake] Invalid datetime format");
        return SQL_ERROR;
    }
    return result;
}

// The statement a fetch moves on, or null with its answer in *answer when
// the call ends here: a check ended it, or no row is left (SQL_NO_DATA).
Handle* OpenFetch(Call* call, SQLHSTMT statement, SQLRETURN* answer) {
    Handle* s = Open(call, statement, 3, true);
    if (s == nullptr) {
        *answer = call->ended;
        return nullptr;
    }
    // With two rows the index goes from -1 to 0 and 1; the third fetch finds 2 >= 2 and ends.
    // Parking the row at the count keeps later fetches ending the same way. The cursor stays open,
    // and moving to the next row is left to the caller.
    if (s->row + 1 >= g_fake.rowCount) {
        s->row = g_fake.rowCount;
        *answer = Return(*call, SQL_NO_DATA);
        return nullptr;
    }
    return s;
}

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLAllocEnv(SQLHENV* environment) {
    return Allocate("SQLAllocEnv", nullptr, 1, environment);
}

SQLRETURN SQL_API SQLAllocConnect(SQLHENV environment, SQLHDBC* connection) {
    return Allocate("SQLAllocConnect", environment, 2, connection);
}

SQLRETURN SQL_API SQLAllocStmt(SQLHDBC connection, SQLHSTMT* statement) {
    return Allocate("SQLAllocStmt", connection, 3, statement);
}

SQLRETURN SQL_API SQLFreeEnv(SQLHENV environment) {
    Call call = Enter("SQLFreeEnv", environment, 1);
    Handle* env = Open(&call, environment, 1);
    if (env == nullptr) {
        return call.ended;
    }
    // The connections must be freed before their environment.
    if (LiveChildren(env) > 0) {
        return Fail(call, 1, "S1010", "[fake] Function sequence error");
    }
    env->live = 0;
    return End(call, SQL_SUCCESS);
}

SQLRETURN SQL_API SQLFreeConnect(SQLHDBC connection) {
    Call call = Enter("SQLFreeConnect", connection, 2);
    Handle* dbc = Open(&call, connection, 2);
    if (dbc == nullptr) {
        return call.ended;
    }
    // SQLDisconnect has to come first; it also ends the statements, so none outlives its
    // connection.
    if (dbc->connected) {
        return Fail(call, 2, "S1010", "[fake] Function sequence error");
    }
    dbc->live = 0;
    return End(call, SQL_SUCCESS);
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT statement, SQLUSMALLINT option) {
    Call call = Enter("SQLFreeStmt", statement, 3);
    call.log->number[0] = option;
    Handle* s = Open(&call, statement, 3);
    if (s == nullptr) {
        return call.ended;
    }
    // SQL_CLOSE keeps the bindings for the next execution and succeeds even without an open
    // cursor. SQL_UNBIND clears the bindings but leaves the cursor. SQL_RESET_PARAMS has nothing
    // to do, as no parameters are kept.
    switch (option) {
    case SQL_DROP:
        s->live = 0;
        break;
    case SQL_CLOSE:
        s->cursorOpen = 0;
        break;
    case SQL_UNBIND:
        memset(s->bindings, 0, sizeof s->bindings);
        break;
    case SQL_RESET_PARAMS:
        break;
    default:
        return Fail(call, 3, "S1092", "[fake] Option type out of range");
    }
    return End(call, SQL_SUCCESS);
}

SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC connection, SQLUSMALLINT option, SQLULEN value) {
    return SetOption("SQLSetConnectOption", connection, 2, option, value);
}

SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT statement, SQLUSMALLINT option, SQLULEN value) {
    return SetOption("SQLSetStmtOption", statement, 3, option, value);
}

namespace {

// The login of SQLConnect and SQLDriverConnect, after the delay a login takes.
SQLRETURN LogIn(Call& call, SQLHDBC connection) {
    // Passed before the checks, so a login that fails takes the scripted time as well.
    FakeOdbc_PassConnectDelay();
    Handle* dbc = Open(&call, connection, 2);
    if (dbc == nullptr) {
        return call.ended;
    }
    if (dbc->connected) {
        return Fail(call, 2, "08002", "[fake] Connection in use");
    }
    dbc->connected = 1;
    return End(call, SQL_SUCCESS);
}

}  // namespace

SQLRETURN SQL_API SQLConnect(SQLHDBC connection, SQLCHAR* server, SQLSMALLINT serverLength,
                             SQLCHAR* user, SQLSMALLINT userLength, SQLCHAR* password,
                             SQLSMALLINT passwordLength) {
    Call call = Enter("SQLConnect", connection, 2);
    LogText(call.log, 0, server, serverLength);
    LogText(call.log, 1, user, userLength);
    LogText(call.log, 2, password, passwordLength);
    call.log->number[0] = serverLength;
    call.log->number[1] = userLength;
    call.log->number[2] = passwordLength;
    return LogIn(call, connection);
}

// Logs in as SQLConnect does; the connection string is logged as text 0
// and the completion as number 1.
SQLRETURN SQL_API SQLDriverConnect(SQLHDBC connection, SQLHWND window, SQLCHAR* in,
                                   SQLSMALLINT inLength, SQLCHAR* out, SQLSMALLINT outSize,
                                   SQLSMALLINT* outLength, SQLUSMALLINT completion) {
    Call call = Enter("SQLDriverConnect", connection, 2);
    LogText(call.log, 0, in, inLength);
    call.log->number[0] = inLength;
    call.log->number[1] = completion;
    call.log->number[2] = window != nullptr;
    call.log->number[3] = out != nullptr;
    call.log->number[4] = outSize;
    call.log->number[5] = outLength != nullptr;
    return LogIn(call, connection);
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC connection) {
    Call call = Enter("SQLDisconnect", connection, 2);
    Handle* dbc = Open(&call, connection, 2);
    if (dbc == nullptr) {
        return call.ended;
    }
    if (!dbc->connected) {
        return Fail(call, 2, "08003", "[fake] Connection not open");
    }
    // Ends the statements along with the connection. Using or freeing one of them afterwards gives
    // SQL_INVALID_HANDLE.
    for (int i = 0; i < g_fake.handleCount; i++) {
        if (g_fake.handles[i].parent == dbc) {
            g_fake.handles[i].live = 0;
        }
    }
    dbc->connected = 0;
    return End(call, SQL_SUCCESS);
}

SQLRETURN SQL_API SQLGetFunctions(SQLHDBC connection, SQLUSMALLINT function,
                                  SQLUSMALLINT* supported) {
    Call call = Enter("SQLGetFunctions", connection, 2);
    call.log->number[0] = function;
    call.log->number[1] = supported != nullptr;
    Handle* dbc = Open(&call, connection, 2);
    if (dbc == nullptr) {
        return call.ended;
    }
    if (!dbc->connected) {
        return Fail(call, 2, "S1010", "[fake] Function sequence error");
    }
    if (supported == nullptr) {
        return Return(call, SQL_ERROR);
    }
    int answer = 1;
    if (function < 1000 && g_fake.functionSet[function]) {
        answer = g_fake.functions[function];
    }
    *supported = static_cast<SQLUSMALLINT>(answer);
    return End(call, SQL_SUCCESS);
}

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT record,
                                SQLCHAR* state, SQLINTEGER* native, SQLCHAR* message,
                                SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
    // Logged with handle type 0, so a scripted failure of this call posts no record that would
    // change the ones being read.
    Call call = Enter("SQLGetDiagRec", handle, 0);
    call.log->number[0] = handleType;
    call.log->number[1] = record;
    call.log->number[2] = bufferLength;
    if (handleType < 1 || handleType > 3 || Find(handle, handleType) == nullptr) {
        return Return(call, SQL_INVALID_HANDLE);
    }
    if (ScriptFails(call)) {
        return Return(call, call.scripted);
    }
    const int posted = g_fake.postedCount[handleType];
    // Records the fake posted can be read by number, up to their count. Queued and standing
    // records answer only to number 1, so a loop over rising numbers ends at 2.
    if (record < 1 || (record > 1 && record > posted)) {
        return Return(call, SQL_NO_DATA);
    }
    if (bufferLength < 0) {
        return Return(call, SQL_ERROR);
    }
    const Diag* d = nullptr;
    // Posted records come first, then the queue, then the standing record. With two records queued
    // and nothing posted, two reads of record 1 give the first and then the second.
    if (posted > 0) {
        d = &g_fake.posted[handleType][record - 1];
    } else if (g_fake.queueHead[handleType] < g_fake.queueTail[handleType]) {
        d = &g_fake.queue[handleType][g_fake.queueHead[handleType]++];
    } else if (g_fake.standing[handleType].valid) {
        d = &g_fake.standing[handleType];
    }
    if (d == nullptr) {
        return Return(call, SQL_NO_DATA);
    }
    if (state != nullptr) {
        // A SQLSTATE has five characters; the sixth byte is its terminator, left out when
        // unterminated is set.
        memcpy(state, d->state, g_fake.unterminated ? 5 : 6);
    }
    if (native != nullptr) {
        *native = d->native;
    }
    // Gives the full length even when the buffer is too small, so the caller can see how much was
    // cut.
    if (textLength != nullptr) {
        *textLength = static_cast<SQLSMALLINT>(strlen(d->message));
    }
    int cut = PutText(message, bufferLength, d->message);
    return End(call, cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
}

SQLRETURN SQL_API SQLGetInfo(SQLHDBC connection, SQLUSMALLINT type, SQLPOINTER value,
                             SQLSMALLINT length, SQLSMALLINT* written) {
    Call call = Enter("SQLGetInfo", connection, 2);
    call.log->number[0] = type;
    call.log->number[1] = length;
    Handle* dbc = Open(&call, connection, 2);
    if (dbc == nullptr) {
        return call.ended;
    }
    if (type != SQL_DBMS_NAME || value == nullptr || length < 1) {
        return Fail(call, 2, "S1096", "[fake] Information type out of range");
    }
    CopyText(static_cast<char*>(value), g_fake.dbmsName, length);
    if (written != nullptr) {
        *written = static_cast<SQLSMALLINT>(strlen(g_fake.dbmsName));
    }
    return End(call, SQL_SUCCESS);
}

SQLRETURN SQL_API SQLTransact(SQLHENV environment, SQLHDBC connection, SQLUSMALLINT type) {
    Call call = Enter("SQLTransact", connection, 2);
    // Only logged: the fake keeps no transaction, so commit and rollback change nothing else.
    call.log->number[0] = type;
    call.log->number[1] = environment != nullptr;
    if (Open(&call, connection, 2) == nullptr) {
        return call.ended;
    }
    return End(call, SQL_SUCCESS);
}

// The installer library's answer for a data source's setting: the fake's
// Fetch, or the caller's default.
extern "C" int SQLGetPrivateProfileString(const char*, const char* key, const char* fallback,
                                          char* value, int size, const char*) {
    // Does not pass through Enter, so it is neither logged nor counted towards the call number of
    // FakeOdbc_FailCall.
    Start();
    if (value == nullptr || size < 1) {
        return 0;
    }
    const int scripted = g_fake.fetchSet && key != nullptr && strcmp(key, "Fetch") == 0;
    CopyText(value, scripted ? g_fake.fetchSetting : fallback, size);
    return static_cast<int>(strlen(value));
}

SQLRETURN SQL_API SQLCancel(SQLHSTMT statement) {
    Call call = Enter("SQLCancel", statement, 3);
    Handle* s = Open(&call, statement, 3);
    if (s == nullptr) {
        return call.ended;
    }
    // When it does not close, the statement refuses the next execution until SQLFreeStmt with
    // SQL_CLOSE, or SQLMoreResults running out of results, closes the cursor.
    if (g_fake.cancelCloses) {
        s->cursorOpen = 0;
    }
    return End(call, SQL_SUCCESS);
}

namespace {

// Opens the scripted result on the statement of a call that produces one
// (an execution or a catalog function), after the execute hook.
SQLRETURN OpenResult(Call& call, SQLHSTMT statement) {
    Handle* s = Open(&call, statement, 3);
    if (s == nullptr) {
        return call.ended;
    }
    // An open cursor has to be closed before the statement can produce another result. The
    // SQLSTATE and text depend on the same switch that decides whether SQLCancel closes.
    if (s->cursorOpen) {
        if (g_fake.cancelCloses) {
            Post(3, "24000", "[fake] Invalid cursor state");
        } else {
            Post(3, "S1010", "The cursor is open.");
        }
        return Return(call, SQL_ERROR);
    }
    s->resultColumns = ShapeColumns(0);
    s->resultIndex = 0;
    // A result without columns, as a statement that returns no rows has, opens no cursor; a fetch
    // on it then fails with 24000.
    s->cursorOpen = s->resultColumns > 0;
    s->row = -1;
    return End(call, SQL_SUCCESS);
}

// Counts an execution and calls the execute hook with it.
void CountExecution() {
    // Needed although Enter starts the fake too: Enter runs after this, and a first reset there
    // would wipe the count just taken.
    Start();
    g_fake.executions++;
    // Called before the call is logged and its script looked up, so the hook does not see the call
    // in the log yet, and a result it sets applies to this same execution.
    if (g_fake.executeHook != nullptr) {
        g_fake.executeHook(g_fake.executions);
    }
}

// A catalog function: logs the table name as text 0 and the fourth name
// (table types or column name) as text 1, the four lengths as numbers, and
// answers the scripted result as an execution does.
SQLRETURN CatalogCall(const char* function, SQLHSTMT statement, SQLSMALLINT catalogLength,
                      SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
                      SQLCHAR* fourth, SQLSMALLINT fourthLength) {
    CountExecution();
    Call call = Enter(function, statement, 3);
    LogText(call.log, 0, table, tableLength);
    LogText(call.log, 1, fourth, fourthLength);
    call.log->number[0] = catalogLength;
    call.log->number[1] = schemaLength;
    call.log->number[2] = tableLength;
    call.log->number[3] = fourthLength;
    return OpenResult(call, statement);
}

}  // namespace

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT statement, SQLCHAR* text, SQLINTEGER length) {
    CountExecution();
    Call call = Enter("SQLExecDirect", statement, 3);
    LogText(call.log, 0, text, length);
    call.log->number[0] = length;
    return OpenResult(call, statement);
}

SQLRETURN SQL_API SQLTables(SQLHSTMT statement, SQLCHAR*, SQLSMALLINT catalogLength, SQLCHAR*,
                            SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
                            SQLCHAR* types, SQLSMALLINT typesLength) {
    return CatalogCall("SQLTables", statement, catalogLength, schemaLength, table, tableLength,
                       types, typesLength);
}

SQLRETURN SQL_API SQLColumns(SQLHSTMT statement, SQLCHAR*, SQLSMALLINT catalogLength, SQLCHAR*,
                             SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
                             SQLCHAR* column, SQLSMALLINT columnLength) {
    return CatalogCall("SQLColumns", statement, catalogLength, schemaLength, table, tableLength,
                       column, columnLength);
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT statement) {
    Call call = Enter("SQLMoreResults", statement, 3);
    Handle* s = Open(&call, statement, 3);
    if (s == nullptr) {
        return call.ended;
    }
    // With the shapes 2, 0, 3 the execution opens two columns, the first call here gives a result
    // without a cursor, the second three columns, and the third SQL_NO_DATA. Without shapes the
    // first call already ends it.
    if (s->resultIndex + 1 >= g_fake.shapeCount) {
        s->cursorOpen = 0;
        s->resultColumns = 0;
        return Return(call, SQL_NO_DATA);
    }
    s->resultIndex++;
    s->resultColumns = ShapeColumns(s->resultIndex);
    s->cursorOpen = s->resultColumns > 0;
    // Every result serves the same scripted rows, from the first one again.
    s->row = -1;
    return End(call, SQL_SUCCESS);
}

SQLRETURN SQL_API SQLColAttribute(SQLHSTMT statement, SQLUSMALLINT column, SQLUSMALLINT field,
                                  SQLPOINTER characterAttribute, SQLSMALLINT bufferLength,
                                  SQLSMALLINT* stringLength, SQLLEN* numericAttribute) {
    Call call = Enter("SQLColAttribute", statement, 3);
    call.log->number[0] = column;
    call.log->number[1] = field;
    call.log->number[2] = characterAttribute != nullptr;
    call.log->number[3] = bufferLength;
    call.log->number[4] = stringLength != nullptr;
    call.log->number[5] = numericAttribute != nullptr;
    Handle* s = Open(&call, statement, 3);
    if (s == nullptr) {
        return call.ended;
    }
    if (column < 1 || column > s->resultColumns) {
        return Fail(call, 3, "07009", "[fake] Invalid descriptor index");
    }
    // Only the unsigned attribute has a scripted answer; other fields are answered with SQL_FALSE.
    if (numericAttribute != nullptr) {
        *numericAttribute = field == SQL_DESC_UNSIGNED && g_fake.columns[column - 1].isUnsigned
                                ? SQL_TRUE
                                : SQL_FALSE;
    }
    return End(call, SQL_SUCCESS);
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT statement, SQLSMALLINT* count) {
    Call call = Enter("SQLNumResultCols", statement, 3);
    call.log->number[0] = count != nullptr;
    Handle* s = Open(&call, statement, 3);
    if (s == nullptr) {
        return call.ended;
    }
    if (count == nullptr) {
        return Return(call, SQL_ERROR);
    }
    *count = static_cast<SQLSMALLINT>(s->resultColumns);
    return End(call, SQL_SUCCESS);
}

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT statement, SQLUSMALLINT column, SQLCHAR* name,
                                 SQLSMALLINT bufferLength, SQLSMALLINT* nameLength,
                                 SQLSMALLINT* dataType, SQLULEN* columnSize,
                                 SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable) {
    Call call = Enter("SQLDescribeCol", statement, 3);
    call.log->number[0] = column;
    call.log->number[1] = bufferLength;
    Handle* s = Open(&call, statement, 3);
    if (s == nullptr) {
        return call.ended;
    }
    if (column < 1 || column > s->resultColumns) {
        return Fail(call, 3, "07009", "[fake] Invalid descriptor index");
    }
    const FakeColumn& c = g_fake.columns[column - 1];
    if (nameLength != nullptr) {
        *nameLength = static_cast<SQLSMALLINT>(strlen(c.name));
    }
    if (dataType != nullptr) {
        *dataType = static_cast<SQLSMALLINT>(c.sqlType);
    }
    if (columnSize != nullptr) {
        *columnSize = static_cast<SQLULEN>(c.columnSize);
    }
    if (decimalDigits != nullptr) {
        *decimalDigits = 0;
    }
    if (nullable != nullptr) {
        *nullable = SQL_NULLABLE;
    }
    // The name is cut to the buffer, while nameLength has already been given its full length. The
    // other outputs are filled in either case.
    if (PutText(name, bufferLength, c.name)) {
        Post(3, "01004", "[fake] String data, right truncated");
        return End(call, SQL_SUCCESS_WITH_INFO);
    }
    return End(call, SQL_SUCCESS);
}

SQLRETURN SQL_API SQLBindCol(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT cType,
                             SQLPOINTER target, SQLLEN bufferLength, SQLLEN* indicator) {
    Call call = Enter("SQLBindCol", statement, 3);
    call.log->number[0] = column;
    call.log->number[1] = cType;
    call.log->number[2] = target != nullptr;
    call.log->number[3] = bufferLength;
    call.log->number[4] = indicator != nullptr;
    Handle* s = Open(&call, statement, 3);
    if (s == nullptr) {
        return call.ended;
    }
    // Checked against the largest number of columns and not the open result's, because a column
    // may be bound before the execution. PlaceRow ignores bindings past the result's columns.
    if (column < 1 || column > FAKE_MAX_COLUMNS) {
        return Fail(call, 3, "07009", "[fake] Invalid descriptor index");
    }
    Binding& b = s->bindings[column - 1];
    b.cType = cType;
    b.target = target;
    b.bufferLength = bufferLength;
    // A null target unbinds the column, so its indicator is dropped with it.
    b.indicator = target != nullptr ? indicator : nullptr;
    return End(call, SQL_SUCCESS);
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT statement) {
    Call call = Enter("SQLFetch", statement, 3);
    SQLRETURN answer = SQL_SUCCESS;
    Handle* s = OpenFetch(&call, statement, &answer);
    if (s == nullptr) {
        return answer;
    }
    // The row moves on even if its placing then fails, so the next fetch continues with the
    // following row.
    s->row++;
    int result = PlaceRow(s, 0);
    return result == SQL_ERROR ? Return(call, SQL_ERROR) : End(call, result);
}

// Brings the next rowset of SQL_ROWSET_SIZE rows into the bound arrays, with
// a status per row: a row whose placing failed is SQL_ROW_ERROR (its
// failure posted), the fetch then answers SQL_SUCCESS_WITH_INFO, or
// SQL_ERROR when no row of the rowset was placed; rows past the result are
// SQL_ROW_NOROW.
SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT statement, SQLUSMALLINT orientation, SQLLEN offset,
                                   SQLULEN* fetched, SQLUSMALLINT* status) {
    Call call = Enter("SQLExtendedFetch", statement, 3);
    call.log->number[0] = orientation;
    call.log->number[1] = offset;
    SQLRETURN answer = SQL_SUCCESS;
    Handle* s = OpenFetch(&call, statement, &answer);
    if (s == nullptr) {
        return answer;
    }
    int rows = s->rowsetSize > 1 ? static_cast<int>(s->rowsetSize) : 1;
    int placedRows = 0, failedRows = 0, result = SQL_SUCCESS;
    // With five rows and a rowset of 3, the first fetch brings rows 0 to 2. The second brings rows
    // 3 and 4, reports 2 fetched and marks the third status SQL_ROW_NOROW. The next one ends with
    // SQL_NO_DATA.
    for (int k = 0; k < rows; k++) {
        int placed = SQL_NO_DATA;
        // The statement stays on the last row brought in, and that is the row a following
        // SQLGetData reads.
        if (s->row + 1 < g_fake.rowCount) {
            s->row++;
            placed = PlaceRow(s, k);
        }
        if (status != nullptr) {
            status[k] = placed == SQL_NO_DATA ? SQL_ROW_NOROW
                        : placed == SQL_ERROR ? SQL_ROW_ERROR
                        : placed == SQL_SUCCESS ? SQL_ROW_SUCCESS
                                                : SQL_ROW_SUCCESS_WITH_INFO;
        }
        // Continues instead of leaving the loop, so the statuses of the remaining rows are still
        // written.
        if (placed == SQL_NO_DATA) {
            continue;
        }
        // Failed rows count as fetched as well; their status tells them apart.
        placedRows++;
        if (placed == SQL_ERROR) {
            failedRows++;
        }
        if (placed != SQL_SUCCESS) {
            result = SQL_SUCCESS_WITH_INFO;
        }
    }
    if (fetched != nullptr) {
        *fetched = static_cast<SQLULEN>(placedRows);
    }
    // OpenFetch made sure of at least one row, so the two are equal only when every row brought in
    // has failed.
    if (failedRows == placedRows) {
        return Return(call, SQL_ERROR);
    }
    return End(call, result);
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT cType,
                             SQLPOINTER target, SQLLEN bufferLength, SQLLEN* indicator) {
    Call call = Enter("SQLGetData", statement, 3);
    call.log->number[0] = column;
    call.log->number[1] = cType;
    call.log->number[2] = target != nullptr;
    call.log->number[3] = bufferLength;
    call.log->number[4] = indicator != nullptr;
    Handle* s = Open(&call, statement, 3, true);
    if (s == nullptr) {
        return call.ended;
    }
    // A cursor can be open without a row under it: before the first fetch and after the last.
    if (s->row < 0 || s->row >= g_fake.rowCount) {
        return Fail(call, 3, "24000", "[fake] Invalid cursor state");
    }
    if (column < 1 || column > s->resultColumns) {
        return Fail(call, 3, "07009", "[fake] Invalid descriptor index");
    }
    if (target == nullptr) {
        return Fail(call, 3, "S1009", "[fake] Invalid use of null pointer");
    }
    int i = column - 1;
    if (s->consumed[i]) {
        return Return(call, SQL_NO_DATA);
    }
    int placed = Place(g_fake.rows[s->row][i], cType, target, bufferLength, indicator,
                       &s->readOffset[i]);
    placed = FakeOdbc_AdjustPlaced(column, cType, target, bufferLength, indicator, placed);
    if (placed == SQL_ERROR) {
        return Return(call, SQL_ERROR);
    }
    // Only a complete delivery ends the column. "abcdef" read with a char buffer of 4 answers
    // SQL_SUCCESS_WITH_INFO, SQL_SUCCESS and then SQL_NO_DATA. This goes by what was placed, not
    // by a scripted result.
    s->consumed[i] = placed == SQL_SUCCESS;
    return End(call, placed);
}

}  // extern "C"

// ---- hostile value answers -------------------------------------------------
// Lies a driver may tell about a value it placed: an indicator that does not
// match the data, and a cut text left without its terminator.

namespace {

struct Hostile {
    int indicatorColumn;   // column (1 first) whose indicator is replaced; 0 none
    int64_t indicator;     // the indicator it gets
    int unterminatedText;  // 1: a cut SQL_C_CHAR value fills its whole buffer
    int silentColumn;      // column (1 first) whose indicator SQLFetch does not write
    int errorCount;        // value errors scripted
    int errorRow[16];      // their rows (0 first)
    int errorColumn[16];   // their columns (1 first)
    char errorState[16][6];  // their SQLSTATEs
    int rowsetRefused;     // 1: SQL_ROWSET_SIZE is refused
};

Hostile g_hostile;

}  // namespace

void FakeOdbc_SetValueError(int row, int column, const char* state) {
    // A null state removes all the scripted errors, whatever row and column are given. Otherwise
    // each call adds one.
    if (state == nullptr) {
        g_hostile.errorCount = 0;
        return;
    }
    if (g_hostile.errorCount == 16) {
        fprintf(stderr, "fake-odbc: more than 16 value errors\n");
        abort();
    }
    int i = g_hostile.errorCount++;
    g_hostile.errorRow[i] = row;
    g_hostile.errorColumn[i] = column;
    snprintf(g_hostile.errorState[i], sizeof g_hostile.errorState[i], "%s", state);
}

void FakeOdbc_SetSilentIndicator(int column) {
    g_hostile.silentColumn = column;
}

void FakeOdbc_SetRowsetRefused(int refused) {
    g_hostile.rowsetRefused = refused;
}

int FakeOdbc_RowsetRefused() {
    return g_hostile.rowsetRefused;
}

// Column 0 stands for the row as a whole: PlaceRow asks for it after the columns, to fail a row
// whose values were all placed.
const char* FakeOdbc_ValueError(int row, int column) {
    for (int i = 0; i < g_hostile.errorCount; i++) {
        if (g_hostile.errorRow[i] == row && g_hostile.errorColumn[i] == column) {
            return g_hostile.errorState[i];
        }
    }
    return nullptr;
}

int FakeOdbc_IsSilent(int column) {
    return g_hostile.silentColumn != 0 && g_hostile.silentColumn == column;
}

// Column 0 turns the replacement off, since columns count from 1.
void FakeOdbc_SetIndicator(int column, int64_t indicator) {
    g_hostile.indicatorColumn = column;
    g_hostile.indicator = indicator;
}

void FakeOdbc_SetUnterminatedText(int on) {
    g_hostile.unterminatedText = on;
}

// Runs after a value is placed, for fetches and SQLGetData alike, and changes what the caller sees
// but not the result. Failed values, nulls and values without an indicator are left alone.
int FakeOdbc_AdjustPlaced(int column, int cType, void* target, int64_t length,
                          int64_t* indicator, int placed) {
    if (placed == SQL_ERROR || indicator == nullptr || *indicator == SQL_NULL_DATA) {
        return placed;
    }
    if (g_hostile.unterminatedText && placed == SQL_SUCCESS_WITH_INFO && cType == SQL_C_CHAR &&
        target != nullptr && length > 0) {
        // The last byte held the terminator. A buffer of 4 with "abc" and its zero becomes "abc#",
        // so a reader that trusts the terminator would run past the end.
        static_cast<char*>(target)[length - 1] = '#';
    }
    if (column == g_hostile.indicatorColumn) {
        *indicator = g_hostile.indicator;
    }
    return placed;
}

// ---- connection answers ----------------------------------------------------

namespace {

// What the connection reports of itself.
struct ConnectionScript {
    // Changes only what SQLGetConnectAttr reports; the handle stays connected, and other calls on
    // it work as before.
    int dead;                // the answer to SQL_ATTR_CONNECTION_DEAD
    uint32_t connectDelay;   // milliseconds every SQLConnect takes
};

ConnectionScript g_connectionScript;

}  // namespace

void FakeOdbc_SetConnectionDead(int dead) {
    g_connectionScript.dead = dead;
}

void FakeOdbc_SetConnectDelay(uint32_t milliseconds) {
    g_connectionScript.connectDelay = milliseconds;
}

void FakeOdbc_PassConnectDelay() {
    SysDouble_Advance(g_connectionScript.connectDelay);
}

extern "C" SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC connection, SQLINTEGER attribute,
                                               SQLPOINTER value, SQLINTEGER bufferLength,
                                               SQLINTEGER* stringLength) {
    Call call = Enter("SQLGetConnectAttr", connection, 2);
    call.log->number[0] = attribute;
    call.log->number[1] = value != nullptr;
    call.log->number[2] = bufferLength;
    call.log->number[3] = stringLength != nullptr;
    if (Open(&call, connection, 2) == nullptr) {
        return call.ended;
    }
    // The only attribute the fake answers.
    if (attribute != SQL_ATTR_CONNECTION_DEAD) {
        return Fail(call, 2, "S1092", "[fake] Option type out of range");
    }
    if (value == nullptr) {
        return Return(call, SQL_ERROR);
    }
    *static_cast<SQLUINTEGER*>(value) = g_connectionScript.dead ? SQL_CD_TRUE : SQL_CD_FALSE;
    return End(call, SQL_SUCCESS);
}
