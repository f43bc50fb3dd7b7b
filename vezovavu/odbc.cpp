// odbc: connections and requests, diagnostics and logging in again; running a
// request's text or catalog function is in odbc-execute.cpp.
//
// The layer speaks to the driver manager with the version-2 handle calls and
// declares no ODBC version, so the driver manager serves it as an ODBC 2
// application.
#include "odbc-internal.h"

#include <sql.h>
#include <sqlext.h>
#include <odbcinst.h>

#include <new>

#include "sys.h"
#include "tarn-core.h"

const char ODBC_MODULE[] = "vezovavu\\odbc";

// Lengths and indicators cross the driver boundary as SQLLEN / SQLULEN.
static_assert(sizeof(SQLLEN) == 8 && sizeof(SQLULEN) == 8, "SQLLEN and SQLULEN are 8 bytes");
static_assert(sizeof(OdbcColumn::lengthIndicator) == sizeof(SQLLEN),
              "a column's length indicator is bound as an SQLLEN");

namespace {

constexpr int TEXT_SIZE = 80;        // size of a connection's text fields
constexpr int STATE_SIZE = 6;        // an SQLSTATE and its terminator
constexpr int MESSAGE_SIZE = 512;    // a diagnostic message and its terminator
constexpr int REPORT_SIZE = 1024;    // a formatted report message
constexpr uint32_t RETRY_PAUSE = 10000;  // milliseconds added before each further login try
constexpr SQLULEN LOGIN_TIMEOUT = 2;     // seconds a login may take
// Seconds a login may spend on its tries before it starts no further one:
// twice the login timeout, so that a server that takes the connection and
// never answers costs two waits rather than one per try, while a login that
// timed out once on a busy server still gets a second chance.
constexpr double LOGIN_BUDGET = 2.0 * static_cast<double>(LOGIN_TIMEOUT);

// Stops the program on a null or foreign connection record.
void Odbc_CheckConnection(const OdbcConnection* connection, int line) {
    Core_CheckRecord(connection, connection != nullptr ? connection->tag : nullptr, ODBC_MODULE,
                     line);
}

#define ODBC_REQUIRE_CONNECTION(connection) Odbc_CheckConnection((connection), __LINE__)

// Returns the record to its unconnected texts; the connection string is wiped.
void Odbc_ClearLogin(OdbcConnection* connection) {
    Str_CopyN(connection->dataSource, "Disconnected", TEXT_SIZE);
    Str_CopyN(connection->user, "No user", TEXT_SIZE);
    Str_CopyN(connection->password, "No pass", TEXT_SIZE);
    Sys_Wipe(connection->connectString, sizeof connection->connectString);
}

// Copies the connection's login into login, to log in with it again.
void Odbc_SaveLogin(const OdbcConnection* connection, OdbcLogin* login) {
    Str_CopyN(login->dataSource, connection->dataSource, TEXT_SIZE);
    Str_CopyN(login->user, connection->user, TEXT_SIZE);
    Str_CopyN(login->password, connection->password, TEXT_SIZE);
    Str_CopyN(login->connectString, connection->connectString, ODBC_CONNECT_SIZE);
}

// Wipes the login kept for Odbc_Restore; its data source becomes empty.
void Odbc_ForgetLostLogin(OdbcConnection* connection) {
    Sys_Wipe(&connection->lost, sizeof connection->lost);
}

// The caller's text, or null when it is missing or the sentinel.
const char* Odbc_LoginText(const char* text, const char* sentinel) {
    if (text == nullptr || Str_Equal(text, sentinel)) {
        return nullptr;
    }
    return text;
}

// Reads a diagnostic record of a handle into state, message and native, the
// texts terminated; empty texts and 0 when there is none or the call fails.
void Odbc_ReadDiag(SQLSMALLINT handleType, void* handle, SQLSMALLINT record, char* state,
                   char* message, int32_t* native) {
    SQLCHAR stateText[STATE_SIZE] = {0};
    SQLCHAR messageText[MESSAGE_SIZE] = {0};
    SQLINTEGER code = 0;
    SQLSMALLINT length = 0;
    SQLRETURN result = SQLGetDiagRec(handleType, handle, record, stateText, &code, messageText,
                                     MESSAGE_SIZE, &length);
    stateText[STATE_SIZE - 1] = 0;
    messageText[MESSAGE_SIZE - 1] = 0;
    if (!Odbc_Succeeded(result)) {
        stateText[0] = 0;
        messageText[0] = 0;
        code = 0;
    }
    *native = code;
    Str_CopyN(state, reinterpret_cast<const char*>(stateText), STATE_SIZE);
    Str_CopyN(message, reinterpret_cast<const char*>(messageText), MESSAGE_SIZE);
}

// Reads from the connection's diagnostic whether the login was refused for
// a reason that another try cannot mend into loginRefused: the account or
// its password (SQLSTATE class 28, as MariaDB answers with native 1045, or
// the server's own words where the driver reports every failed login as
// 08001: psqlODBC's "password authentication failed for user" and
// "fe_sendauth: no password supplied"), a data source or driver the driver
// manager does not know or cannot load (class IM: IM002, IM003, ...; a
// library it cannot open: 01000 "Can't open lib"), or a role or
// database the server does not know ("does not exist"); and into
// passwordMissing whether it says no password was sent at all (psqlODBC's
// "no password supplied", MariaDB's "(using password: NO)"). Answers
// loginRefused.
int Odbc_ReadRefusal(OdbcConnection* connection) {
    char state[STATE_SIZE];
    char message[MESSAGE_SIZE];
    int32_t native = 0;
    Odbc_ReadDiag(SQL_HANDLE_DBC, connection->connection, 1, state, message, &native);
    const char* position = nullptr;
    const bool missing = Str_FindNoCase(message, "no password supplied", &position) ||
                         Str_FindNoCase(message, "using password: NO)", &position);
    connection->loginRefused = (state[0] == '2' && state[1] == '8') ||
                               (state[0] == 'I' && state[1] == 'M') || missing ||
                               Str_FindNoCase(message, "authentication failed", &position) ||
                               Str_FindNoCase(message, "Can't open lib", &position) ||
                               Str_FindNoCase(message, "does not exist", &position);
    connection->passwordMissing = connection->loginRefused && missing;
    return connection->loginRefused;
}

// One login call: SQLDriverConnect with the connection string when there
// is one (the driver never prompts), else SQLConnect with the data source
// and the user and password, each null with length 0 when there is none.
SQLRETURN Odbc_LoginCall(OdbcConnection* connection, const char* dataSource, const char* user,
                         const char* password, const char* connectString) {
    if (connectString != nullptr) {
        return SQLDriverConnect(connection->connection, nullptr, Odbc_SqlText(connectString),
                                SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    }
    return SQLConnect(connection->connection, Odbc_SqlText(dataSource), SQL_NTS,
                      Odbc_SqlText(user), user != nullptr ? SQL_NTS : 0, Odbc_SqlText(password),
                      password != nullptr ? SQL_NTS : 0);
}

// Up to Connect attempts SQLConnect calls, one right after the other; the
// number made goes to tries. 1 on the first that logs in. A refused account
// or password ends the tries at once (loginRefused becomes 1): another try
// would only count against the account's lock-out. No try starts once the
// tries have used up the login budget.
int Odbc_TryConnect(OdbcConnection* connection, const char* dataSource, const char* user,
                    const char* password, const char* connectString, int* tries) {
    connection->loginRefused = 0;
    connection->passwordMissing = 0;
    const double start = Core_Seconds();
    for (*tries = 0; *tries < connection->connectAttempts;) {
        ++*tries;
        SQLRETURN result = Odbc_LoginCall(connection, dataSource, user, password, connectString);
        connection->lastResult = result;
        if (Odbc_Succeeded(result)) {
            return 1;
        }
        if (Odbc_ReadRefusal(connection)) {
            return 0;
        }
        if (Core_Seconds() - start >= LOGIN_BUDGET) {
            return 0;
        }
    }
    return 0;
}

// 1 when the request's diagnostic is one the drivers give for the first
// failure on a session that ended under them, before they report class 08:
// PostgreSQL's 57P01 (an administrator ended the session; a stopped server
// is reported as 08S01), and MariaDB's general error (S1000, HY000 under ODBC 3) with
// native 2006 (server gone), 2013 (lost during a query) or 5014 (write error
// on the closed socket).
int Odbc_LostSessionState(const OdbcRequest* request) {
    if (Str_Equal(request->lastState, "57P01")) {
        return 1;
    }
    if (!Str_Equal(request->lastState, "S1000") && !Str_Equal(request->lastState, "HY000")) {
        return 0;
    }
    const int32_t native = request->lastNative;
    return native == 2006 || native == 2013 || native == 5014;
}

// 1 when the driver answers SQL_ATTR_CONNECTION_DEAD with SQL_CD_TRUE.
// Measured after a failed execution: psqlODBC and MariaDB Connector/ODBC
// answer SQL_CD_TRUE after a killed session and after a stopped server, and
// SQL_CD_FALSE after an ordinary error and after a cancelled statement; the
// SQLite driver answers SQL_CD_FALSE. A driver that cannot answer leaves the
// failure an ordinary one.
int Odbc_DriverSaysDead(const OdbcConnection* connection) {
    SQLUINTEGER dead = SQL_CD_FALSE;
    SQLRETURN result = SQLGetConnectAttr(connection->connection, SQL_ATTR_CONNECTION_DEAD, &dead,
                                         static_cast<SQLINTEGER>(sizeof dead), nullptr);
    return Odbc_Succeeded(result) && dead == SQL_CD_TRUE;
}

// 1 when the request's failure counts as a lost connection: a connection
// error (class 08), the setting that counts every failure, a sockets message,
// a lost-session state, or the driver's word that the connection is dead.
int Odbc_ConnectionLost(const OdbcConnection* connection, const OdbcRequest* request) {
    if (request->lastState[0] == '0' && request->lastState[1] == '8') {
        return 1;
    }
    if (connection->reconnectAlways == 1) {
        return 1;
    }
    const char* position = nullptr;
    if (Str_FindNoCase(request->lastMessage, "TCP/IP Sockets", &position)) {
        return 1;
    }
    return Odbc_LostSessionState(request) || Odbc_DriverSaysDead(connection);
}

// Logs in with a kept login: its connection string when it has one, else
// its data source, user and password.
int Odbc_LogIn(OdbcConnection* connection, const OdbcLogin* login) {
    if (login->connectString[0] != 0) {
        return Odbc_DriverConnect(connection, login->connectString, login->dataSource);
    }
    return Odbc_Connect(connection, login->dataSource, login->user, login->password);
}

// Disconnects and logs in again with the saved login, pausing longer before
// each further try. 1 on the first try that logs in; a refused account or
// password ends the tries at once. When no try logs in, the connection keeps
// the login for Odbc_Restore.
int Odbc_LoginAgain(OdbcConnection* connection, const OdbcLogin* login) {
    Odbc_Disconnect(connection);
    for (int k = 1; k <= connection->connectAttempts; k++) {
        if (k > 1) {
            Sys_Sleep(static_cast<uint32_t>(k - 1) * RETRY_PAUSE);
        }
        Core_Report("Disconnection detected, reconnecting (%d of %d)...\n", k,
                   connection->connectAttempts);
        if (Odbc_LogIn(connection, login)) {
            Core_Report("Connection established, resetting Request handle...\n");
            return 1;
        }
        Core_Report("Unable to connect to database\n");
        if (connection->loginRefused == 1) {
            break;
        }
    }
    connection->lost = *login;
    return 0;
}

// Odbc_Reconnect without the final clearing of Reconnecting. The login is
// copied first, since the disconnect resets the record's texts, and the
// copy is wiped after the tries.
int Odbc_ReconnectOnce(OdbcConnection* connection, OdbcRequest* request) {
    if (connection->reconnecting == 1 || connection->connectAttempts <= 0) {
        return 0;
    }
    if (!Odbc_ConnectionLost(connection, request)) {
        return 0;
    }
    OdbcLogin login;
    Odbc_SaveLogin(connection, &login);
    connection->reconnecting = 1;
    int result = Odbc_LoginAgain(connection, &login);
    Sys_Wipe(&login, sizeof login);
    return result;
}

// The login's setting key of the PostgreSQL driver into value (size bytes):
// of the connection string, else of its data source in odbc.ini, else of
// the data source's driver entry in odbcinst.ini (where the driver reads
// its defaults); empty when none sets it.
void Odbc_PostgresSetting(const char* dataSource, const char* connectString, const char* key,
                          char* value, int size) {
    char name[TEXT_SIZE] = {0};
    value[0] = 0;
    const int byString = connectString != nullptr && connectString[0] != 0;
    if (byString && Odbc_KeyValue(connectString, key, value, size)) return;
    if (byString) {
        Odbc_KeyValue(connectString, "DSN", name, sizeof name);
    } else {
        Str_CopyN(name, dataSource, TEXT_SIZE);
    }
    if (name[0] == 0) return;
    SQLGetPrivateProfileString(name, key, "", value, size, "odbc.ini");
    value[size - 1] = 0;
    if (value[0] != 0) return;
    char driver[TEXT_SIZE] = {0};
    SQLGetPrivateProfileString(name, "Driver", "", driver, sizeof driver, "odbc.ini");
    driver[sizeof driver - 1] = 0;
    if (driver[0] != 0) SQLGetPrivateProfileString(driver, key, "", value, size, "odbcinst.ini");
    value[size - 1] = 0;
}

// Rows the PostgreSQL driver fetches from the server at a time: the
// login's Fetch, 100 (the driver's own default) when it sets none.
int32_t Odbc_PostgresCacheRows(const char* dataSource, const char* connectString) {
    char value[16];
    Odbc_PostgresSetting(dataSource, connectString, "Fetch", value, sizeof value);
    int32_t rows = 0;
    for (const char* p = value; *p >= '0' && *p <= '9' && rows < 1000000; p++) {
        rows = rows * 10 + (*p - '0');
    }
    return rows > 0 ? rows : 100;
}

// 1 when the PostgreSQL driver gives a statement one result: unless the
// login's FetchRefcursors turns the cursors a result holds into results
// of their own.
int Odbc_PostgresSingleResults(const char* dataSource, const char* connectString) {
    char value[16];
    Odbc_PostgresSetting(dataSource, connectString, "FetchRefcursors", value, sizeof value);
    return value[0] == 0 || Str_Equal(value, "0");
}

// Sets the traits of the server behind the driver, by the name the driver
// gives it: PostgreSQL aborts a transaction at an error in it, its driver
// turns dates no date record holds into other dates, and it fills its cache
// a Fetch of rows at a time, and its unsigned integers are of 32 bits.
void Odbc_ServerTraits(OdbcConnection* connection, const char* dataSource,
                       const char* connectString) {
    char name[64] = {0};
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetInfo(connection->connection, SQL_DBMS_NAME, name, sizeof name, &length);
    name[sizeof name - 1] = 0;
    connection->cacheRows = 0;
    if (!Odbc_Succeeded(rc) || !Str_Equal(name, "PostgreSQL")) {
        return;
    }
    connection->stateFlags |= ODBC_ERROR_ENDS_WORK | ODBC_DATES_AS_TEXT | ODBC_SIGNED_FITS;
    connection->cacheRows = Odbc_PostgresCacheRows(dataSource, connectString);
    if (Odbc_PostgresSingleResults(dataSource, connectString)) {
        connection->stateFlags |= ODBC_SINGLE_RESULTS;
    }
}

// Logs in with up to Connect attempts tries, through the connection string
// when one is given, and records the login and the driver's capabilities.
// 0 when no try logged in (reported with shown, record unchanged).
int Odbc_ConnectWith(OdbcConnection* connection, const char* shown, const char* user,
                     const char* password, const char* connectString) {
    int tries = 0;
    if (!Odbc_TryConnect(connection, shown, user, password, connectString, &tries)) {
        Odbc_Report(connection, nullptr, "Unable to Connect (%d) to '%s'\n", tries, shown);
        return 0;
    }
    connection->stateFlags = ODBC_CONNECTED;
    connection->logins++;
    connection->inTransaction = 0;
    connection->autocommitOff = 0;
    if (Odbc_HasFunction(connection, SQL_API_SQLMORERESULTS)) {
        connection->stateFlags |= ODBC_MORE_RESULTS;
    }
    if (Odbc_HasFunction(connection, SQL_API_SQLSETCONNECTOPTION)) {
        connection->stateFlags |= ODBC_CONNECT_OPTIONS;
    }
    if (Odbc_HasFunction(connection, SQL_API_SQLSETSTMTOPTION)) {
        connection->stateFlags |= ODBC_STMT_OPTIONS;
    }
    Odbc_ServerTraits(connection, shown, connectString);
    Str_CopyN(connection->dataSource, shown, TEXT_SIZE);
    Str_CopyN(connection->user, user != nullptr ? user : "No user", TEXT_SIZE);
    Str_CopyN(connection->password, password != nullptr ? password : "No pass", TEXT_SIZE);
    Str_CopyN(connection->connectString, connectString != nullptr ? connectString : "",
              ODBC_CONNECT_SIZE);
    return 1;
}

}  // namespace

// ---- connections and requests ----------------------------------------------

int Odbc_Create(OdbcConnection** connection) {
    CORE_REQUIRE_POINTER(ODBC_MODULE, connection);
    *connection = nullptr;
    OdbcConnection* created = static_cast<OdbcConnection*>(
        Mem_Alloc(static_cast<int32_t>(sizeof(OdbcConnection)), 1, ODBC_MODULE, __LINE__));
    created->tag = ODBC_MODULE;
    Odbc_ClearLogin(created);
    created->connectAttempts = 1;
    created->bindLimit = 10240;
    *connection = created;
    SQLHENV environment = SQL_NULL_HENV;
    created->lastResult = SQLAllocEnv(&environment);
    created->environment = environment;
    if (created->lastResult != SQL_SUCCESS) {
        Odbc_Report(created, nullptr, "Unable to Alloc Env\n");
        Odbc_Destroy(connection);
        return 0;
    }
    SQLHDBC handle = SQL_NULL_HDBC;
    created->lastResult = SQLAllocConnect(environment, &handle);
    created->connection = handle;
    if (created->lastResult != SQL_SUCCESS) {
        Odbc_Report(created, nullptr, "Unable to Alloc Connect\n");
        Odbc_Destroy(connection);
        return 0;
    }
    SQLSetConnectOption(handle, SQL_LOGIN_TIMEOUT, LOGIN_TIMEOUT);
    return 1;
}

int Odbc_Destroy(OdbcConnection** connection) {
    CORE_REQUIRE_POINTER(ODBC_MODULE, connection);
    OdbcConnection* record = *connection;
    ODBC_REQUIRE_CONNECTION(record);
    if (record->connection != nullptr) {
        record->lastResult = SQLFreeConnect(record->connection);
        if (record->lastResult != SQL_SUCCESS) {
            Odbc_Report(record, nullptr, "Unable to Free Connect\n");
        }
        record->connection = nullptr;
    }
    if (record->environment != nullptr) {
        record->lastResult = SQLFreeEnv(record->environment);
        if (record->lastResult != SQL_SUCCESS) {
            Odbc_Report(record, nullptr, "Unable to Free Env\n");
        }
        record->environment = nullptr;
    }
    Mem_Free(record, static_cast<int32_t>(sizeof(OdbcConnection)), 1, ODBC_MODULE, __LINE__);
    *connection = nullptr;
    return 1;
}

int Odbc_SetReconnect(OdbcConnection* connection, int32_t attempts, int32_t reconnectAlways) {
    ODBC_REQUIRE_CONNECTION(connection);
    connection->connectAttempts = attempts;
    connection->reconnectAlways = reconnectAlways;
    return 1;
}

// The sentinels "No user" and "No pass" stand for none.
int Odbc_Connect(OdbcConnection* connection, const char* dataSource, const char* user,
                 const char* password) {
    ODBC_REQUIRE_CONNECTION(connection);
    CORE_REQUIRE_POINTER(ODBC_MODULE, dataSource);
    return Odbc_ConnectWith(connection, dataSource, Odbc_LoginText(user, "No user"),
                            Odbc_LoginText(password, "No pass"), nullptr);
}

int Odbc_DriverConnect(OdbcConnection* connection, const char* connectString, const char* shown) {
    ODBC_REQUIRE_CONNECTION(connection);
    CORE_REQUIRE_POINTER(ODBC_MODULE, connectString);
    CORE_REQUIRE_POINTER(ODBC_MODULE, shown);
    return Odbc_ConnectWith(connection, shown, nullptr, nullptr, connectString);
}

int Odbc_HasFunction(OdbcConnection* connection, uint16_t function) {
    ODBC_REQUIRE_CONNECTION(connection);
    SQLUSMALLINT supported = SQL_FALSE;
    SQLRETURN result = SQLGetFunctions(connection->connection, function, &supported);
    connection->lastResult = result;
    return result == SQL_SUCCESS && supported == SQL_TRUE;
}

int Odbc_Disconnect(OdbcConnection* connection) {
    ODBC_REQUIRE_CONNECTION(connection);
    if (connection->activeRequests > 0) {
        Core_Report("Resetting all active requests (%d)\n", connection->activeRequests);
        for (OdbcRequest* r = connection->firstRequest; r != nullptr; r = r->nextRequest) {
            Odbc_ResetRequest(r);
        }
    }
    if ((connection->stateFlags & ODBC_CONNECTED) != 0) {
        connection->lastResult = SQLDisconnect(connection->connection);
        if (connection->lastResult != SQL_SUCCESS) {
            Odbc_Report(connection, nullptr, "Unable to Disconnect\n");
        }
    }
    Odbc_ClearLogin(connection);
    Odbc_ForgetLostLogin(connection);
    connection->stateFlags = 0;
    return 1;
}

// The new request goes at the head of the connection's list.
int Odbc_CreateRequest(OdbcRequest** request, OdbcConnection* connection, int32_t queryTimeout,
                       int32_t rowLimit) {
    CORE_REQUIRE_POINTER(ODBC_MODULE, request);
    ODBC_REQUIRE_CONNECTION(connection);
    *request = nullptr;
    OdbcRequest* created = static_cast<OdbcRequest*>(
        Mem_Alloc(static_cast<int32_t>(sizeof(OdbcRequest)), 1, ODBC_MODULE, __LINE__));
    created->owner = connection;
    created->cancel = new (Mem_Alloc(static_cast<int32_t>(sizeof(OdbcCancel)), 1, ODBC_MODULE,
                                     __LINE__)) OdbcCancel{};
    created->queryTimeout = queryTimeout;
    created->rowLimit = rowLimit;
    created->nextRequest = connection->firstRequest;
    connection->firstRequest = created;
    connection->activeRequests++;
    *request = created;
    return 1;
}

int Odbc_ResetRequest(OdbcRequest* request) {
    CORE_REQUIRE_POINTER(ODBC_MODULE, request);
    OdbcConnection* connection = request->owner;
    if (request->statement != nullptr) {
        {
            // No cancel may reach the statement while, or after, it is dropped.
            std::lock_guard<std::mutex> hold(request->cancel->guard);
            request->cancel->statement = nullptr;
            connection->lastResult = SQLFreeStmt(request->statement, SQL_DROP);
        }
        if (connection->lastResult != SQL_SUCCESS) {
            Odbc_Report(connection, request, "Unable to Free Statement\n");
        }
        request->statement = nullptr;
    }
    Odbc_FreeColumns(request);
    const OdbcRequest kept = *request;
    *request = OdbcRequest{};
    request->queryTimeout = kept.queryTimeout;
    request->rowLimit = kept.rowLimit;
    request->owner = kept.owner;
    request->nextRequest = kept.nextRequest;
    request->cancel = kept.cancel;
    return 1;
}

int Odbc_DestroyRequest(OdbcRequest** request) {
    CORE_REQUIRE_POINTER(ODBC_MODULE, request);
    OdbcRequest* record = *request;
    CORE_REQUIRE_POINTER(ODBC_MODULE, record);
    Odbc_ResetRequest(record);
    OdbcConnection* connection = record->owner;
    connection->activeRequests--;
    OdbcRequest** link = &connection->firstRequest;
    while (*link != nullptr && *link != record) {
        link = &(*link)->nextRequest;
    }
    if (*link == record) {
        *link = record->nextRequest;
    }
    record->cancel->~OdbcCancel();
    Mem_Free(record->cancel, static_cast<int32_t>(sizeof(OdbcCancel)), 1, ODBC_MODULE, __LINE__);
    Mem_Free(record, static_cast<int32_t>(sizeof(OdbcRequest)), 1, ODBC_MODULE, __LINE__);
    *request = nullptr;
    return 1;
}

// ---- diagnostics -----------------------------------------------------------

int Odbc_FetchDiag(OdbcConnection* connection, OdbcRequest* request) {
    ODBC_REQUIRE_CONNECTION(connection);
    if (request != nullptr) {
        Odbc_ReadDiag(SQL_HANDLE_STMT, request->statement,
                      request->diagRecord > 1 ? request->diagRecord : 1, request->lastState,
                      request->lastMessage, &request->lastNative);
        return 1;
    }
    char state[STATE_SIZE];
    char message[MESSAGE_SIZE];
    int32_t native = 0;
    Odbc_ReadDiag(SQL_HANDLE_DBC, connection->connection, 1, state, message, &native);
    Core_Report("ERR: Pre-> [%s] %s\n", state, message);
    return 1;
}

int Odbc_ReportList(OdbcConnection* connection, OdbcRequest* request, const char* format,
                    FormatArgs args) {
    ODBC_REQUIRE_CONNECTION(connection);
    CORE_REQUIRE_POINTER(ODBC_MODULE, format);
    char message[REPORT_SIZE];
    Str_Format(message, REPORT_SIZE, format, args);
    Odbc_FetchDiag(connection, request);
    if (request != nullptr) {
        Core_Report("ERR: (%s) [%s] %s", connection->dataSource, request->lastState, message);
        Core_Report("   : %s\n", request->lastMessage);
    } else {
        Core_Report("ERR: (%s) %s", connection->dataSource, message);
    }
    return 1;
}

// ---- logging in again ---------------------------------------------------

int Odbc_Reconnect(OdbcConnection* connection, OdbcRequest* request) {
    ODBC_REQUIRE_CONNECTION(connection);
    CORE_REQUIRE_POINTER(ODBC_MODULE, request);
    int result = Odbc_ReconnectOnce(connection, request);
    connection->reconnecting = 0;
    return result;
}

int Odbc_Restore(OdbcConnection* connection) {
    ODBC_REQUIRE_CONNECTION(connection);
    if ((connection->stateFlags & ODBC_CONNECTED) != 0) {
        return 1;
    }
    if (connection->lost.dataSource[0] == 0) {
        return 0;
    }
    Core_Report("Not connected, logging in again...\n");
    if (!Odbc_LogIn(connection, &connection->lost)) {
        return 0;
    }
    Odbc_ForgetLostLogin(connection);
    Core_Report("Connection established, resetting Request handle...\n");
    return 1;
}
