// odbc-execute: running a request's SQL text or catalog function, once more
// after a failure that shows the session was lost and the login came back.
#include "odbc-internal.h"

#include <sql.h>
#include <sqlext.h>

#include "tarn-core.h"

namespace {

constexpr char kSourceFile[] = "vezovavu\\odbc-execute";

// Allocates the request's statement on first use, or closes the earlier
// one's open result for reuse. 0 when the allocation failed.
int Odbc_PrepareStatement(OdbcRequest* request) {
    OdbcConnection* connection = request->owner;
    if (request->statement == nullptr) {
        SQLHSTMT statement = SQL_NULL_HSTMT;
        connection->lastResult = SQLAllocStmt(connection->connection, &statement);
        std::lock_guard<std::mutex> hold(request->cancel->guard);
        request->statement = statement;
        request->cancel->statement = statement;
        if (connection->lastResult != SQL_SUCCESS) {
            Odbc_Report(connection, request, "Unable to Alloc Statement\n");
            return 0;
        }
        return 1;
    }
    // Closing the earlier result readies the statement for the next
    // execution on every driver, after a result read to its end (the
    // PostgreSQL driver refuses the next execution until then) and after
    // one cut off, and is harmless without one. A cancel does no more at
    // rest (for an ODBC 2 application it is a close) and costs more.
    connection->lastResult = SQLFreeStmt(request->statement, SQL_CLOSE);
    if (connection->lastResult != SQL_SUCCESS) {
        Odbc_Report(connection, request, "Unable to cancel Statement\n");
    }
    return 1;
}

// Sets the request's statement options when the driver supports them and
// the statement does not hold them yet: they stay set across executions.
void Odbc_ApplyOptions(OdbcRequest* request) {
    if ((request->owner->stateFlags & ODBC_STMT_OPTIONS) == 0 ||
        (request->optionsSet == 1 && request->setTimeout == request->queryTimeout &&
         request->setRowLimit == request->rowLimit)) {
        return;
    }
    request->optionsSet = 1;
    request->setTimeout = request->queryTimeout;
    request->setRowLimit = request->rowLimit;
    SQLSetStmtOption(request->statement, SQL_QUERY_TIMEOUT,
                     static_cast<SQLULEN>(static_cast<SQLLEN>(request->queryTimeout)));
    SQLSetStmtOption(request->statement, SQL_MAX_ROWS,
                     static_cast<SQLULEN>(static_cast<SQLLEN>(request->rowLimit)));
}

// Counts the result's columns and has them described and bound.
void Odbc_TakeResult(OdbcRequest* request) {
    request->columnCount = 0;
    SQLSMALLINT count = 0;
    SQLRETURN result = SQLNumResultCols(request->statement, &count);
    if (!Odbc_Succeeded(result)) {
        return;
    }
    request->columnCount = count;
    if (count > 0) {
        Odbc_DescribeColumns(request);
    }
}

// What an execution runs: an SQL text, or a catalog function with its pattern.
struct OdbcWork {
    const char* text;     // the SQL text, or the command a catalog function stands for
    int catalog;          // 0 for the text, else an ODBC_CATALOG_* function
    const char* pattern;  // the catalog function's name pattern; empty: every name
};

// The driver call of the work on the request's statement.
SQLRETURN Odbc_CallWork(OdbcRequest* request, const OdbcWork& work) {
    if (work.catalog == 0) {
        return SQLExecDirect(request->statement, Odbc_SqlText(work.text), SQL_NTS);
    }
    SQLCHAR* name = Odbc_SqlText(work.pattern[0] != 0 ? work.pattern : "%");
    if (work.catalog == ODBC_CATALOG_TABLES) {
        return SQLTables(request->statement, nullptr, 0, nullptr, 0, name, SQL_NTS, nullptr, 0);
    }
    return SQLColumns(request->statement, nullptr, 0, nullptr, 0, name, SQL_NTS, nullptr, 0);
}

// One execution of the work: 1 executed, 0 failed, -1 no statement.
int Odbc_RunPass(OdbcRequest* request, const OdbcWork& work, int pass) {
    OdbcConnection* connection = request->owner;
    if (connection->executionTrace == 1) {
        Core_Print("Pass [%d] --> %s\n", pass, work.text);
    }
    request->lastState[0] = 0;
    if (!Odbc_PrepareStatement(request)) {
        return -1;
    }
    Odbc_ApplyOptions(request);
    connection->lastResult = Odbc_CallWork(request, work);
    return Odbc_Succeeded(static_cast<SQLRETURN>(connection->lastResult)) ? 1 : 0;
}

// Follows what a text that ran does to the session's transaction.
void Odbc_FollowTransaction(OdbcConnection* connection, const OdbcWork& work) {
    if (work.catalog != 0) {
        return;
    }
    switch (Odbc_TransactionEffect(work.text)) {
        case ODBC_TX_BEGIN:
            connection->inTransaction = 1;
            break;
        case ODBC_TX_COMMIT:
        case ODBC_TX_ROLLBACK:
            connection->inTransaction = 0;
            break;
        case ODBC_TX_AUTOCOMMIT_OFF:
            connection->autocommitOff = 1;
            break;
        case ODBC_TX_AUTOCOMMIT_ON:
            connection->autocommitOff = 0;
            connection->inTransaction = 0;
            break;
        default:
            break;
    }
}

// Answers a text after a transaction was lost with its session, without a
// call to the driver: a ROLLBACK ends the lost transaction with 1, a COMMIT
// or END ends it with 0, since nothing of it was committed, and every other
// text is refused with 0. Each refusal is reported.
int Odbc_AnswerLostTransaction(OdbcRequest* request, const OdbcWork& work) {
    OdbcConnection* connection = request->owner;
    const int effect = work.catalog == 0 ? Odbc_TransactionEffect(work.text) : ODBC_TX_NONE;
    if (effect == ODBC_TX_ROLLBACK) {
        connection->transactionLost = 0;
        connection->lastResult = SQL_SUCCESS;
        request->columnCount = 0;
        return 1;
    }
    if (effect == ODBC_TX_COMMIT) {
        connection->transactionLost = 0;
        Core_Report("ERR: (%s) Not committed: the transaction was lost with the session\n",
                   connection->dataSource);
    } else {
        Core_Report("ERR: (%s) Refused: the transaction was lost with the session; "
                   "ROLLBACK ends it\n", connection->dataSource);
    }
    connection->lastResult = SQL_ERROR;
    return 0;
}

// Runs the work, reconnecting and running it once more after a failure
// that counts as a lost connection, unless the session may have been inside
// a transaction. 1 when a run succeeded (columns described); 0 otherwise,
// also when the second run failed.
int Odbc_RunWork(OdbcRequest* request, const OdbcWork& work) {
    const char* text = work.text;
    OdbcConnection* connection = request->owner;
    if (connection->transactionLost == 1) {
        return Odbc_AnswerLostTransaction(request, work);
    }
    if ((connection->stateFlags & ODBC_CONNECTED) == 0) {
        Core_Report("Cannot execute, not connected\n");
        return 0;
    }
    // A cancel still at work from the last command closes the cursor it
    // returns to: let it return first (it holds the guard while it works).
    { std::lock_guard<std::mutex> wait(request->cancel->guard); }
    request->cancel->cancelled.store(0);
    for (int pass = 0; pass < 2; pass++) {
        int executed = Odbc_RunPass(request, work, pass);
        if (executed == 1) {
            request->oneResult = work.catalog == 0 &&
                                 (connection->stateFlags & ODBC_SINGLE_RESULTS) != 0 &&
                                 Odbc_IsOneStatement(text);
            Odbc_FollowTransaction(connection, work);
            Odbc_TakeResult(request);
            return 1;
        }
        if (executed < 0) {
            return 0;
        }
        Core_ReportWrite(text);
        Core_ReportWrite("\n");
        Odbc_Report(connection, request, "Unable to execute last command\n");
        const int inside = connection->inTransaction == 1 || connection->autocommitOff == 1;
        if (request->cancel->cancelled.load() != 0) {
            return 0;
        }
        const int reconnected = Odbc_Reconnect(connection, request);
        const int lost = reconnected == 1 || (connection->stateFlags & ODBC_CONNECTED) == 0;
        if (inside && lost) {
            connection->transactionLost = 1;
            Core_Report("ERR: (%s) The transaction was lost with the session: nothing of it "
                       "was committed, the command was not run again, and statements are "
                       "refused until ROLLBACK\n", connection->dataSource);
            return 0;
        }
        if (reconnected != 1) {
            return 0;
        }
    }
    return 0;
}

}  // namespace

int Odbc_Execute(OdbcRequest* request, const char* text) {
    CORE_REQUIRE_POINTER(kSourceFile, request);
    CORE_REQUIRE_POINTER(kSourceFile, text);
    return Odbc_RunWork(request, OdbcWork{text, 0, nullptr});
}

int Odbc_ListCatalog(OdbcRequest* request, int catalog, const char* pattern, const char* text) {
    CORE_REQUIRE_POINTER(kSourceFile, request);
    CORE_REQUIRE_POINTER(kSourceFile, pattern);
    CORE_REQUIRE_POINTER(kSourceFile, text);
    return Odbc_RunWork(request, OdbcWork{text, catalog, pattern});
}

// The guard keeps the statement from being dropped while the driver
// cancels it.
int Odbc_Cancel(OdbcRequest* request) {
    CORE_REQUIRE_POINTER(kSourceFile, request);
    request->cancel->cancelled.store(1);
    std::lock_guard<std::mutex> hold(request->cancel->guard);
    if (request->cancel->statement == nullptr) {
        return 0;
    }
    return SQLCancel(request->cancel->statement) == SQL_SUCCESS ? 1 : 0;
}

int Odbc_LastCallFailed(const OdbcRequest* request) {
    CORE_REQUIRE_POINTER(kSourceFile, request);
    return request->owner->lastResult < 0 ? 1 : 0;
}

int Odbc_FetchEnded(const OdbcRequest* request) {
    CORE_REQUIRE_POINTER(kSourceFile, request);
    return request->owner->lastResult == SQL_NO_DATA ? 1 : 0;
}
