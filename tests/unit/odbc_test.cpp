// Unit tests of the ODBC layer's connections, requests, diagnostics,
// execution and reconnection, against the fake driver manager and the
// sys doubles (no pause is real).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>
#include <cstring>
#include <functional>
#include <string>

#include "core_fixture.h"
#include "core_start.h"
#include "fake-odbc.h"
#include "odbc.h"
#include "sys-double.h"
#include "tarn-internal.h"

namespace {

// DBC and STMT are the handle kinds of ODBC's diagnostic calls. The tests use them twice: to tell
// the fake which handle carries a diagnostic, and to check which kind SQLGetDiagRec was asked for.
constexpr int DBC = 2;
constexpr int STMT = 3;
constexpr int64_t SQL_NTS_VALUE = -3;  // a length meaning "terminated text"

// The columns of a two-column result.
const FakeColumn kTwoColumns[] = {{"id", 4, 10}, {"name", 12, 20}};

// Shared ground for the tests below: SetUp clears the fakes and notes the memory blocks in use, a
// test opens what it needs, and TearDown closes what is left and compares. A test therefore also
// fails when it leaks a driver handle or a memory block, even if all its own checks pass.
class OdbcTest : public testing::Test {
protected:
    // The core must be running before a connection is made, and the block count is read last, so
    // that blocks taken by the start or the resets belong to the baseline and not to the test.
    void SetUp() override {
        StartCoreOnce("odbc_test", 0x7FFFFFFF);
        FakeOdbc_Reset();
        SysDouble_Reset();
        blocksBefore = g_mem.blockCount;
    }

    // A connection logged in to "dsn" as "user", with one request.
    void Open(int attempts, int reconnectAlways) {
        // An ASSERT inside the lambda leaves the lambda, not Open. When the creation or the login
        // fails, the request is not created, and the test body still goes on after Open returns.
        std::string out = Captured([&] {
            ASSERT_EQ(Odbc_Create(&connection), 1);
            Odbc_SetReconnect(connection, attempts, reconnectAlways);
            ASSERT_EQ(Odbc_Connect(connection, "dsn", "user", "secret"), 1);
            Odbc_CreateRequest(&request, connection, 0, 0);
        });
        // A good login prints nothing, so text here points to a problem during the opening. This
        // ASSERT ends Open, not the test that called it.
        ASSERT_EQ(out, "");
    }

    // Releases what the test left open, as the tool does.
    void Close() {
        // The output is captured and dropped, since a logout with a live request prints a line of
        // its own. The null checks are needed because both destroy functions abort on a null
        // record; they also set the pointer to null, so a test that has already destroyed its
        // records passes through here without effect.
        Captured([&] {
            if (request != nullptr) Odbc_DestroyRequest(&request);
            if (connection != nullptr) {
                Odbc_Disconnect(connection);
                Odbc_Destroy(&connection);
            }
        });
    }

    // Closing comes first, as the two counts mean something only once the records are gone. A test
    // that makes the driver manager keep handles on purpose has to reset the fake itself before it
    // ends.
    void TearDown() override {
        Close();
        EXPECT_EQ(FakeOdbc_LiveHandles(), 0) << "a handle was not freed";
        EXPECT_EQ(g_mem.blockCount, blocksBefore) << "a block was not released";
    }

    int CallsFrom(int first, const char* function) {
        int count = 0;
        for (int i = first; i < FakeOdbc_CallCount(); i++) {
            count += std::strcmp(FakeOdbc_Call(i)->function, function) == 0;
        }
        return count;
    }

    // Null means that there is nothing to release. Close relies on it, so a test that puts a
    // record here hands its cleanup to the fixture.
    OdbcConnection* connection = nullptr;
    OdbcRequest* request = nullptr;
    int blocksBefore = 0;
};

// ---- creation and destruction ----------------------------------------------

TEST_F(OdbcTest, CreateAllocatesBothHandlesAndSetsTheLoginTimeout) {
    ASSERT_EQ(Odbc_Create(&connection), 1);
    // The sequence is compared whole from the given call on, so an extra driver call, or one in
    // another order, fails the test as well.
    EXPECT_STREQ(FakeOdbc_Sequence(0), "SQLAllocEnv SQLAllocConnect SQLSetConnectOption");
    const FakeCall* option = FakeOdbc_NthCall("SQLSetConnectOption", 1);
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(option->handle, connection->connection);
    EXPECT_EQ(option->number[0], 103);
    // The timeout is 2 seconds. The limit of twice this time, 4 seconds, is what
    // LoginStartsNoTryAfterTwiceTheLoginTimeout measures.
    EXPECT_EQ(option->number[1], 2);
    EXPECT_EQ(connection->tag, ODBC_MODULE);
    // These three texts mark a connection without a login. Reports print the data source in
    // parentheses, which is why failures before a login read "(Disconnected)" in the tests below.
    EXPECT_STREQ(connection->dataSource, "Disconnected");
    EXPECT_STREQ(connection->user, "No user");
    EXPECT_STREQ(connection->password, "No pass");
    // One attempt is the default, so a test that skips Odbc_SetReconnect gets a single login try.
    EXPECT_EQ(connection->connectAttempts, 1);
    EXPECT_EQ(connection->bindLimit, 10240u);
    EXPECT_EQ(connection->stateFlags, 0u);
    EXPECT_EQ(connection->environment, FakeOdbc_NthCall("SQLAllocEnv", 1)->outHandle);
    EXPECT_EQ(connection->connection, FakeOdbc_NthCall("SQLAllocConnect", 1)->outHandle);
}

struct CreateFailure {
    const char* function;  // the allocation that fails
    int result;            // what it answers
    const char* report;    // the whole output
};

class OdbcCreateFailure : public OdbcTest, public testing::WithParamInterface<CreateFailure> {};

TEST_P(OdbcCreateFailure, ReportsFreesEverythingAndLeavesThePointerNull) {
    // The middle argument is the number of the call to answer, counted from 1. Later tests pass 0
    // to cover the calls that have no rule of their own; a rule for a certain number wins over it.
    FakeOdbc_SetResult(GetParam().function, 1, GetParam().result);
    // The start value is neither of the two answers the function gives, so a 0 below must have
    // come from the call itself.
    int result = -1;
    std::string out = Captured([&] { result = Odbc_Create(&connection); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(out, GetParam().report);
    // Checked here and not left to TearDown, because the connection pointer is null by now: what
    // Odbc_Create kept could no longer be released by anyone.
    EXPECT_EQ(FakeOdbc_LiveHandles(), 0);
    EXPECT_EQ(g_mem.blockCount, blocksBefore);
}

// The results are ODBC's own: -1 is an error and 1 is success with a warning. The brackets after
// "Pre->" are empty because no diagnostic is set for these failures.
INSTANTIATE_TEST_SUITE_P(
    Allocations, OdbcCreateFailure,
    testing::Values(
        CreateFailure{"SQLAllocEnv", -1, "ERR: Pre-> [] \nERR: (Disconnected) Unable to Alloc Env\n"},
        // A handle handed out with a warning still counts as a failure, and is freed.
        CreateFailure{"SQLAllocEnv", 1, "ERR: Pre-> [] \nERR: (Disconnected) Unable to Alloc Env\n"},
        CreateFailure{"SQLAllocConnect", -1,
                      "ERR: Pre-> [] \nERR: (Disconnected) Unable to Alloc Connect\n"},
        CreateFailure{"SQLAllocConnect", 1,
                      "ERR: Pre-> [] \nERR: (Disconnected) Unable to Alloc Connect\n"}));

// The request goes first, so that the two refusals concern the connection and the environment
// alone. The reports still name "dsn", since without a logout the stored texts are not reset.
TEST_F(OdbcTest, DestroyReportsRefusedFreesAndStillReleasesTheRecord) {
    Open(1, 0);
    Odbc_DestroyRequest(&request);
    // Destroying a connection that is still logged in: the driver manager refuses both frees.
    std::string out = Captured([&] { EXPECT_EQ(Odbc_Destroy(&connection), 1); });
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(out,
              "ERR: Pre-> [S1010] [fake] Function sequence error\n"
              "ERR: (dsn) Unable to Free Connect\n"
              "ERR: Pre-> [] \n"
              "ERR: (dsn) Unable to Free Env\n");
    // The environment is still tried after the connection handle was refused; one failed free does
    // not cut the cleanup short.
    EXPECT_EQ(FakeOdbc_CountOf("SQLFreeEnv"), 1);
    EXPECT_EQ(g_mem.blockCount, blocksBefore);
    // Without this reset TearDown would count the handles the refused frees left alive and fail
    // the test.
    FakeOdbc_Reset();  // the handles the driver manager kept
}

// ---- login -----------------------------------------------------------------

TEST_F(OdbcTest, ConnectPassesTheLoginAndRecordsCapabilities) {
    Open(1, 0);
    const FakeCall* call = FakeOdbc_NthCall("SQLConnect", 1);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->handle, connection->connection);
    EXPECT_STREQ(call->text[0], "dsn");
    EXPECT_STREQ(call->text[1], "user");
    EXPECT_STREQ(call->text[2], "secret");
    EXPECT_EQ(call->number[0], SQL_NTS_VALUE);
    EXPECT_EQ(call->number[1], SQL_NTS_VALUE);
    EXPECT_EQ(call->number[2], SQL_NTS_VALUE);
    // The three capability questions must follow one another directly, since the second and third
    // are found by their distance from the first.
    int first = FakeOdbc_IndexOf("SQLGetFunctions", 1);
    ASSERT_GE(first, 0);
    EXPECT_EQ(FakeOdbc_Call(first)->number[0], 61);
    EXPECT_EQ(FakeOdbc_Call(first + 1)->number[0], 50);
    EXPECT_EQ(FakeOdbc_Call(first + 2)->number[0], 51);
    // 15 is four bits set: the connected bit, which is 1, and one bit for each of the three
    // functions the driver says it has.
    EXPECT_EQ(connection->stateFlags, 15u);
    EXPECT_STREQ(connection->dataSource, "dsn");
    EXPECT_STREQ(connection->user, "user");
    EXPECT_STREQ(connection->password, "secret");
}

// Two ways of lacking a function are mixed here: the driver answers no to function 61, and the
// third question itself fails. Both leave the bit out, and the login still succeeds, so an
// unanswered question is treated as a no.
TEST_F(OdbcTest, CapabilitiesTheDriverDeniesAreLeftOut) {
    FakeOdbc_SetFunction(61, 0);
    FakeOdbc_SetResult("SQLGetFunctions", 3, -1);  // the question about SQLSetStmtOption fails
    Open(1, 0);
    EXPECT_EQ(connection->stateFlags, static_cast<uint32_t>(ODBC_CONNECTED | ODBC_CONNECT_OPTIONS));
}

// The marker texts and null must lead to the same call: no text and a length of 0 for the user and
// the password. Otherwise a login repeated from the stored texts would send "No user" to the
// server as a real name.
TEST_F(OdbcTest, SentinelsAndNullPassNoUserAndNoPassword) {
    ASSERT_EQ(Odbc_Create(&connection), 1);
    ASSERT_EQ(Odbc_Connect(connection, "dsn", "No user", "No pass"), 1);
    Captured([&] { Odbc_Disconnect(connection); });
    ASSERT_EQ(Odbc_Connect(connection, "dsn", nullptr, nullptr), 1);
    // The first login passed the marker texts and the second passed null; one loop checks both, so
    // the two cannot drift apart.
    for (int nth = 1; nth <= 2; nth++) {
        const FakeCall* call = FakeOdbc_NthCall("SQLConnect", nth);
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->textGiven[1], 0);
        EXPECT_EQ(call->textGiven[2], 0);
        EXPECT_EQ(call->number[1], 0);
        EXPECT_EQ(call->number[2], 0);
    }
    EXPECT_STREQ(connection->user, "No user");
    EXPECT_STREQ(connection->password, "No pass");
}

// Five failed tries give one report, not five, and the number in parentheses is the count of tries
// made. The pauses belong to the reconnection, not to a plain login, even with the
// reconnect-always setting on.
TEST_F(OdbcTest, RefusedLoginIsTriedAttemptsTimesWithoutPauseThenReported) {
    ASSERT_EQ(Odbc_Create(&connection), 1);
    Odbc_SetReconnect(connection, 5, 1);
    FakeOdbc_SetResult("SQLConnect", 0, -1);
    FakeOdbc_SetDiag(DBC, "08001", 101, "connection refused");
    int result = -1;
    std::string out = Captured([&] { result = Odbc_Connect(connection, "dsn", "u", "p"); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(FakeOdbc_CountOf("SQLConnect"), 5);
    EXPECT_EQ(SysDouble_PauseCount(), 0);
    EXPECT_EQ(out,
              "ERR: Pre-> [08001] connection refused\n"
              "ERR: (Disconnected) Unable to Connect (5) to 'dsn'\n");
    // The texts are stored only by a login that succeeded, so a failed one leaves the markers in
    // place and asks the driver for no capabilities.
    EXPECT_STREQ(connection->dataSource, "Disconnected");
    EXPECT_STREQ(connection->user, "No user");
    EXPECT_EQ(connection->stateFlags, 0u);
    EXPECT_EQ(FakeOdbc_CountOf("SQLGetFunctions"), 0);
}

struct RefusalCase {
    const char* state;    // the connection's SQLSTATE after the failed login
    const char* message;  // its message
    int tries;            // SQLConnect calls of one login with 5 attempts
    int missing;          // 1: the refusal says no password was sent
};

// GoogleTest finds this function by the type of its argument and uses it to name a failing case;
// without it the parameter would be printed as raw bytes. It has to stay in the namespace of the
// struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.state << " " << c.message; }

class OdbcRefusal : public OdbcTest, public testing::WithParamInterface<RefusalCase> {};

// Five attempts are allowed, so a count of one shows that the loop was left early. Repeating a
// wrong account or a missing driver cannot help, while a server that is out of reach may come
// back.
TEST_P(OdbcRefusal, RefusedAccountEndsTheLoginAtOnce) {
    const RefusalCase& c = GetParam();
    ASSERT_EQ(Odbc_Create(&connection), 1);
    Odbc_SetReconnect(connection, 5, 0);
    FakeOdbc_SetResult("SQLConnect", 0, -1);
    FakeOdbc_SetDiag(DBC, c.state, 0, c.message);
    int result = -1;
    std::string out = Captured([&] { result = Odbc_Connect(connection, "dsn", "u", "p"); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(FakeOdbc_CountOf("SQLConnect"), c.tries);
    // The flag goes with the early end: it is set in the cases that stop after one try and clear
    // in those that use up all five.
    EXPECT_EQ(connection->loginRefused, c.tries == 1 ? 1 : 0);
    EXPECT_EQ(connection->passwordMissing, c.missing);
    EXPECT_EQ(out, std::string("ERR: Pre-> [") + c.state + "] " + c.message +
                       "\nERR: (Disconnected) Unable to Connect (" + std::to_string(c.tries) +
                       ") to 'dsn'\n");
}

// State 08001 stands here with both 1 and 5 tries, so the state alone does not decide and the
// message has to be read. The missing password is told from the message too: the first two rows
// differ just in YES and NO. The data source and driver rows end at once as well, without asking
// for a password.
INSTANTIATE_TEST_SUITE_P(
    Logins, OdbcRefusal,
    testing::Values(
        RefusalCase{"28000", "Access denied for user 'u'@'localhost' (using password: YES)", 1, 0},
        RefusalCase{"28000", "Access denied for user 'u'@'localhost' (using password: NO)", 1, 1},
        RefusalCase{"28P01", "password authentication failed", 1, 0},
        RefusalCase{"08001", "connection to server failed: FATAL:  password authentication "
                             "failed for user \"u\"", 1, 0},
        RefusalCase{"08001", "connection to server failed: fe_sendauth: no password supplied", 1, 1},
        RefusalCase{"08001", "connection to server failed: FATAL:  role \"u\" does not exist", 1, 0},
        RefusalCase{"08001", "connection to server failed: Connection refused", 5, 0},
        RefusalCase{"S1000", "Can't connect to server on '127.0.0.1' (115)", 5, 0},
        RefusalCase{"IM002", "Data source name not found", 1, 0},
        RefusalCase{"01000", "[unixODBC][Driver Manager]Can't open lib 'x' : file not found", 1, 0},
        RefusalCase{"IM003", "Specified driver could not be loaded", 1, 0}));

// The rule is checked before a try starts, never during one. With 1999 ms, tries start at 0, 1999
// and 3998, and the next would start at 5997, which is past 4000, so there are 3. With 1000 ms the
// fifth would start at exactly 4000 and is dropped. With 999 ms it starts at 3996 and still runs.
// With 0 ms the limit of 5 attempts ends the loop.
TEST_F(OdbcTest, LoginStartsNoTryAfterTwiceTheLoginTimeout) {
    struct Case {
        uint32_t tryMs;  // what each try takes
        int tries;       // SQLConnect calls of one login with 5 attempts
    };
    // A silent server costs two tries of the 2-second timeout; tries a
    // shade quicker fit five into the 4 seconds before the last one starts.
    const Case kCases[] = {{2000, 2}, {1999, 3}, {1000, 4}, {999, 5}, {0, 5}};
    ASSERT_EQ(Odbc_Create(&connection), 1);
    Odbc_SetReconnect(connection, 5, 0);
    FakeOdbc_SetResult("SQLConnect", 0, -1);
    FakeOdbc_SetDiag(DBC, "08001", 101, "timeout expired");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.tryMs);
        FakeOdbc_SetConnectDelay(c.tryMs);
        // The fake is not reset between the cases, so its count keeps growing and each case has to
        // be measured as a difference.
        int before = FakeOdbc_CountOf("SQLConnect");
        std::string out = Captured([&] { EXPECT_EQ(Odbc_Connect(connection, "dsn", "u", "p"), 0); });
        EXPECT_EQ(FakeOdbc_CountOf("SQLConnect") - before, c.tries);
        EXPECT_EQ(out, "ERR: Pre-> [08001] timeout expired\n"
                       "ERR: (Disconnected) Unable to Connect (" + std::to_string(c.tries) +
                           ") to 'dsn'\n");
        // Running out of time is not a refused account; the flag stays clear, so a later login may
        // be tried again.
        EXPECT_EQ(connection->loginRefused, 0);
    }
}

// With no attempts the login loop is never entered, yet the call still answers 0 and reports, with
// 0 as its count and an empty diagnostic.
TEST_F(OdbcTest, ZeroAttemptsMakeNoLoginCall) {
    ASSERT_EQ(Odbc_Create(&connection), 1);
    Odbc_SetReconnect(connection, 0, 0);
    int result = -1;
    std::string out = Captured([&] { result = Odbc_Connect(connection, "dsn", "u", "p"); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(FakeOdbc_CountOf("SQLConnect"), 0);
    EXPECT_EQ(out, "ERR: Pre-> [] \nERR: (Disconnected) Unable to Connect (0) to 'dsn'\n");
}

// A login with a warning counts as logged in, unlike the handle allocations in Odbc_Create, where
// the same result 1 is a failure. Two of the five attempts stay unused.
TEST_F(OdbcTest, LoginStopsAtTheFirstTryThatSucceeds) {
    ASSERT_EQ(Odbc_Create(&connection), 1);
    Odbc_SetReconnect(connection, 5, 0);
    FakeOdbc_SetResult("SQLConnect", 1, -1);
    FakeOdbc_SetResult("SQLConnect", 2, -1);
    FakeOdbc_SetResult("SQLConnect", 3, 1);  // logged in with a warning
    EXPECT_EQ(Odbc_Connect(connection, "dsn", "u", "p"), 1);
    EXPECT_EQ(FakeOdbc_CountOf("SQLConnect"), 3);
    EXPECT_EQ(connection->stateFlags & ODBC_CONNECTED, 1u);
}

// The driver gets the caller's own text, while the record keeps the first 79 of the 100
// characters. A change that passed the stored copy to SQLConnect would break logins with long
// names.
TEST_F(OdbcTest, LongDataSourceIsPassedWholeButStoredCut) {
    std::string name(100, 'd');
    ASSERT_EQ(Odbc_Create(&connection), 1);
    ASSERT_EQ(Odbc_Connect(connection, name.c_str(), "u", "p"), 1);
    EXPECT_EQ(std::string(FakeOdbc_NthCall("SQLConnect", 1)->text[0]), name);
    EXPECT_EQ(std::string(connection->dataSource), name.substr(0, 79));
}

// ---- disconnect and requests -----------------------------------------------

TEST_F(OdbcTest, DisconnectResetsEveryRequestAndTheTexts) {
    Open(1, 0);
    OdbcRequest* second = nullptr;
    OdbcRequest* third = nullptr;
    // The last two arguments are the query timeout and the row limit; different values for each
    // request show below that the logout does not mix them up or clear them.
    Odbc_CreateRequest(&second, connection, 5, 6);
    Odbc_CreateRequest(&third, connection, 7, 8);
    // New requests are put at the head of the connection's list, so it runs from the newest to the
    // oldest: third, second, request.
    EXPECT_EQ(connection->firstRequest, third);
    EXPECT_EQ(third->nextRequest, second);
    EXPECT_EQ(second->nextRequest, request);
    EXPECT_EQ(connection->activeRequests, 3);
    // Each request needs a statement of its own, otherwise the logout would have nothing to drop
    // for it and the sequence below would be shorter.
    for (OdbcRequest* r : {request, second, third}) ASSERT_EQ(Odbc_Execute(r, "update t"), 1);
    int from = FakeOdbc_CallCount();
    std::string out = Captured([&] { EXPECT_EQ(Odbc_Disconnect(connection), 1); });
    EXPECT_EQ(out, "Resetting all active requests (3)\n");
    // The three statements are dropped before the logout, one free for each request, so no request
    // is left with a handle of a session that has ended.
    EXPECT_STREQ(FakeOdbc_Sequence(from), "SQLFreeStmt SQLFreeStmt SQLFreeStmt SQLDisconnect");
    for (OdbcRequest* r : {request, second, third}) EXPECT_EQ(r->statement, nullptr);
    // A logout empties the requests but does not destroy them: options, owner and list links stay,
    // so that they can run again after a new login.
    EXPECT_EQ(third->queryTimeout, 7);
    EXPECT_EQ(third->rowLimit, 8);
    EXPECT_EQ(third->owner, connection);
    EXPECT_STREQ(connection->dataSource, "Disconnected");
    EXPECT_STREQ(connection->user, "No user");
    EXPECT_STREQ(connection->password, "No pass");
    EXPECT_EQ(connection->stateFlags, 0u);

    // The one in the middle is removed first, which tests that its neighbours are joined: third
    // must now point to request. Removing third afterwards tests the other path, where the head of
    // the list moves.
    Odbc_DestroyRequest(&second);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(connection->firstRequest, third);
    EXPECT_EQ(third->nextRequest, request);
    EXPECT_EQ(connection->activeRequests, 2);
    Odbc_DestroyRequest(&third);
    EXPECT_EQ(connection->firstRequest, request);
    EXPECT_EQ(request->nextRequest, nullptr);
}

// A connection that never logged in has nothing to log out of: no call,
// no report of the driver manager's refusal.
TEST_F(OdbcTest, DisconnectWithoutLoginMakesNoCall) {
    ASSERT_EQ(Odbc_Create(&connection), 1);
    Odbc_SetReconnect(connection, 1, 0);
    FakeOdbc_SetResult("SQLConnect", 0, -1);
    // The failed login is part of the case: it leaves an allocated connection handle that has no
    // session behind it.
    Captured([&] { Odbc_Connect(connection, "dsn", "u", "p"); });
    int result = -1;
    std::string out = Captured([&] { result = Odbc_Disconnect(connection); });
    // Having nothing to do counts as success. Callers can thus log out without asking first, as
    // the fixture's Close and ToolSession do.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(FakeOdbc_CountOf("SQLDisconnect"), 0);
    EXPECT_EQ(out, "");
    EXPECT_STREQ(connection->dataSource, "Disconnected");
}

TEST_F(OdbcTest, ResetDropsTheStatementAndEveryColumnBuffer) {
    Open(1, 0);
    FakeOdbc_SetColumns(kTwoColumns, 2);
    ASSERT_EQ(Odbc_Execute(request, "select id, name from t"), 1);
    ASSERT_NE(request->columns, nullptr);
    void* statement = request->statement;
    Odbc_ResetRequest(request);
    // Asking for the call whose number equals the count gives the latest one. The value 1 checked
    // below drops the statement, whereas 0, seen in the execution tests, just closes its result
    // and keeps the handle.
    const FakeCall* drop = FakeOdbc_NthCall("SQLFreeStmt", FakeOdbc_CountOf("SQLFreeStmt"));
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(drop->handle, statement);
    EXPECT_EQ(drop->number[0], 1);
    EXPECT_EQ(request->statement, nullptr);
    EXPECT_EQ(request->columns, nullptr);
    EXPECT_EQ(request->columnSlots, 0);
    EXPECT_EQ(request->columnCount, 0);
    EXPECT_EQ(g_mem.blockCount, blocksBefore + 3);  // the connection, the request, its cancel record
    // The cancel record has to forget the handle together with the request; a cancel coming later
    // would otherwise reach for a statement that was already dropped.
    EXPECT_EQ(request->cancel->statement, nullptr);
    // The request stays in the connection's list after the reset and can be executed again.
    EXPECT_EQ(connection->firstRequest, request);
}

// The handle is forgotten although the driver kept it, because a request that held on to it would
// use a statement in an unknown state. The call still answers 1; the failure can be seen in the
// report and in lastResult.
TEST_F(OdbcTest, ResetReportsARefusedDropAndForgetsTheHandle) {
    Open(1, 0);
    ASSERT_EQ(Odbc_Execute(request, "update t"), 1);
    FakeOdbc_SetResult("SQLFreeStmt", 0, -1);
    FakeOdbc_SetDiag(STMT, "S1000", 7, "busy");
    std::string out = Captured([&] { EXPECT_EQ(Odbc_ResetRequest(request), 1); });
    EXPECT_EQ(out, "ERR: (dsn) [S1000] Unable to Free Statement\n   : busy\n");
    EXPECT_EQ(request->statement, nullptr);
    EXPECT_EQ(connection->lastResult, -1);
}

// ---- diagnostics -----------------------------------------------------------

TEST_F(OdbcTest, StatementReportKeepsTheDiagnosticInTheRequest) {
    Open(1, 0);
    ASSERT_EQ(Odbc_Execute(request, "update t"), 1);
    FakeOdbc_SetDiag(STMT, "01004", 3, "data cut");
    std::string out = Captured([&] { Odbc_Report(connection, request, "Column %d of %s\n", 2, "t"); });
    EXPECT_EQ(out, "ERR: (dsn) [01004] Column 2 of t\n   : data cut\n");
    // Besides being printed, the diagnostic is stored in the request, so it can still be read
    // after the report.
    EXPECT_STREQ(request->lastState, "01004");
    EXPECT_STREQ(request->lastMessage, "data cut");
    EXPECT_EQ(request->lastNative, 3);
    const FakeCall* read = FakeOdbc_NthCall("SQLGetDiagRec", 1);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->number[0], STMT);
    EXPECT_EQ(read->handle, request->statement);
    EXPECT_EQ(read->number[1], 1);
    // The read asks for record 1 with room for 512 bytes, which is where the cut at 511 characters
    // plus terminator in the long message test comes from.
    EXPECT_EQ(read->number[2], 512);
}

TEST_F(OdbcTest, ReportWithoutStatementPrintsEmptyDiagnosticAndEmptiesTheRequest) {
    Open(1, 0);
    // An old diagnostic is planted to show that it is replaced. Left in place, a stale 08S01 would
    // make this failure look like a lost connection. Without a statement there is no handle to
    // read from, so the texts become empty.
    std::strcpy(request->lastState, "08S01");
    std::strcpy(request->lastMessage, "old");
    std::string out = Captured([&] { Odbc_Report(connection, request, "Unable to Alloc Statement\n"); });
    EXPECT_EQ(out, "ERR: (dsn) [] Unable to Alloc Statement\n   : \n");
    EXPECT_STREQ(request->lastState, "");
    EXPECT_STREQ(request->lastMessage, "");
}

// A null request selects the connection's own diagnostic. It is printed on a "Pre->" line ahead of
// the report, not between the brackets and on a line below as with a statement.
TEST_F(OdbcTest, ConnectionReportPrintsTheDiagnosticLineFirst) {
    Open(1, 0);
    FakeOdbc_SetDiag(DBC, "S1T00", 0, "timeout");
    std::string out = Captured([&] { Odbc_Report(connection, nullptr, "Unable to %s\n", "wait"); });
    EXPECT_EQ(out, "ERR: Pre-> [S1T00] timeout\nERR: (dsn) Unable to wait\n");
    EXPECT_EQ(FakeOdbc_NthCall("SQLGetDiagRec", 1)->number[0], DBC);
}

// The diagnostic is set but its read fails, so the texts must come out empty and not half filled.
// Fetching for a request prints nothing; the printed line belongs to the connection's form of the
// call.
TEST_F(OdbcTest, FailingDiagnosticReadGivesEmptyTexts) {
    Open(1, 0);
    ASSERT_EQ(Odbc_Execute(request, "update t"), 1);
    FakeOdbc_SetDiag(STMT, "42000", 0, "never read");
    FakeOdbc_SetResult("SQLGetDiagRec", 0, -1);
    std::string out = Captured([&] { Odbc_FetchDiag(connection, request); });
    EXPECT_EQ(out, "");
    EXPECT_STREQ(request->lastState, "");
    EXPECT_STREQ(request->lastMessage, "");
}

class OdbcHostileDiag : public OdbcTest, public testing::WithParamInterface<int> {};

// The parameter switches the fake's unterminated mode, so the same expectations hold whether or
// not the driver ends its texts. Both paths are driven: the request's buffers and the connection's
// printed line.
TEST_P(OdbcHostileDiag, LongMessageIsCutInsideTheBuffers) {
    FakeOdbc_SetUnterminated(GetParam());
    Open(1, 0);
    ASSERT_EQ(Odbc_Execute(request, "update t"), 1);
    // 1500 characters are far more than the 512 bytes of the buffer, so 511 characters and a
    // terminator remain on both paths. The state must stay whole at its five characters.
    std::string longMessage(1500, 'm');
    FakeOdbc_SetDiag(STMT, "HY000", 0, longMessage.c_str());
    FakeOdbc_SetDiag(DBC, "HY001", 0, longMessage.c_str());
    std::string out = Captured([&] {
        Odbc_FetchDiag(connection, request);
        Odbc_FetchDiag(connection, nullptr);
    });
    EXPECT_STREQ(request->lastState, "HY000");
    EXPECT_EQ(std::string(request->lastMessage), longMessage.substr(0, 511));
    EXPECT_EQ(out, "ERR: Pre-> [HY001] " + longMessage.substr(0, 511) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Terminated, OdbcHostileDiag, testing::Values(0, 1));

// ---- entry checks ----------------------------------------------------------

// Lets the abort text reach standard error, where death tests read it.
void AbortToStderr() {
    Core_Configure(nullptr, CORE_CONSOLE);
}

using OdbcDeathTest = OdbcTest;

// The alias lets these tests use the same fixture under a suite name ending in DeathTest, which
// GoogleTest runs ahead of the other suites.
TEST_F(OdbcDeathTest, NullRecordsAbort) {
    // In this style each EXPECT_EXIT starts the test program anew and runs this test again up to
    // the statement in question, Open included. What stands before a check must therefore be
    // repeatable in a new process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Open(1, 0);
    const char* null = "Pointer is NULL";
    // The comma expression switches the output inside the child process, so the parent's settings
    // stay as they are.
    EXPECT_EXIT((AbortToStderr(), Odbc_Create(nullptr)), testing::ExitedWithCode(1), null);
    // This pointer is valid but leads to a null record. The destroy functions must check both
    // levels, and a second destroy of the same record aborts in this way.
    OdbcConnection* none = nullptr;
    EXPECT_EXIT((AbortToStderr(), Odbc_Destroy(&none)), testing::ExitedWithCode(1), null);
    EXPECT_EXIT((AbortToStderr(), Odbc_Connect(nullptr, "dsn", 0, 0)), testing::ExitedWithCode(1), null);
    EXPECT_EXIT((AbortToStderr(), Odbc_Connect(connection, nullptr, 0, 0)), testing::ExitedWithCode(1), null);
    EXPECT_EXIT((AbortToStderr(), Odbc_Disconnect(nullptr)), testing::ExitedWithCode(1), null);
    EXPECT_EXIT((AbortToStderr(), Odbc_SetReconnect(nullptr, 1, 1)), testing::ExitedWithCode(1), null);
    EXPECT_EXIT((AbortToStderr(), Odbc_HasFunction(nullptr, 61)), testing::ExitedWithCode(1), null);
    EXPECT_EXIT((AbortToStderr(), Odbc_CreateRequest(nullptr, connection, 0, 0)), testing::ExitedWithCode(1), null);
    OdbcRequest* noRequest = nullptr;
    EXPECT_EXIT((AbortToStderr(), Odbc_CreateRequest(&noRequest, nullptr, 0, 0)), testing::ExitedWithCode(1), null);
    EXPECT_EXIT((AbortToStderr(), Odbc_ResetRequest(nullptr)), testing::ExitedWithCode(1), null);
    EXPECT_EXIT((AbortToStderr(), Odbc_DestroyRequest(&noRequest)), testing::ExitedWithCode(1), null);
    EXPECT_EXIT((AbortToStderr(), Odbc_Execute(nullptr, "x")), testing::ExitedWithCode(1), null);
    EXPECT_EXIT((AbortToStderr(), Odbc_Execute(request, nullptr)), testing::ExitedWithCode(1), null);
    EXPECT_EXIT((AbortToStderr(), Odbc_Reconnect(connection, nullptr)), testing::ExitedWithCode(1), null);
    EXPECT_EXIT((AbortToStderr(), Odbc_FetchDiag(nullptr, nullptr)), testing::ExitedWithCode(1), null);
    EXPECT_EXIT((AbortToStderr(), Odbc_Report(connection, nullptr, nullptr)), testing::ExitedWithCode(1), null);
}

// An abort names the file that holds the failed check and that check's
// line, found by the check's own text, whichever file of the layer it is in.
TEST_F(OdbcDeathTest, AbortsNameTheFileAndLineOfTheirCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Open(1, 0);
    const struct {
        const char* file;      // source file of the check
        const char* function;  // head of the function that holds it
        const char* check;     // the check's text
        std::function<void()> call;
    } cases[] = {
        {"odbc.cpp", "int Odbc_Create(", "CORE_REQUIRE_POINTER(ODBC_MODULE, connection);",
         [] { Odbc_Create(nullptr); }},
        {"odbc-execute.cpp", "int Odbc_Execute(", "CORE_REQUIRE_POINTER(kSourceFile, request);",
         [] { Odbc_Execute(nullptr, "x"); }},
        {"odbc-columns.cpp", "int Odbc_ColumnCount(", "CORE_REQUIRE_POINTER(kSourceFile, count);",
         [&] { Odbc_ColumnCount(request, nullptr); }},
        {"odbc-fetch.cpp", "int Odbc_Fetch(", "CORE_REQUIRE_POINTER(kSourceFile, request);",
         [] { Odbc_Fetch(nullptr); }},
        {"odbc-rows.cpp", "int Odbc_GetText(", "CORE_REQUIRE_POINTER(kSourceFile, buffer);",
         [&] { Odbc_GetText(request, 0, nullptr, 4); }},
    };
    for (const auto& c : cases) {
        // 0 means that the check's text was not found. Stopping here matters, as the pattern built
        // below would otherwise look for a place that does not exist and blame the abort for it.
        const int line = CoreCheckLine(c.file, c.function, c.check, +1);
        ASSERT_NE(line, 0) << c.file << " " << c.check;
        // The last four characters, ".cpp", are cut off, since the abort names the file without
        // its ending: "odbc-fetch.cpp" gives "odbc-fetch".
        std::string name(c.file, std::strlen(c.file) - 4);
        // The backslashes are escaped twice, once for C++ and once for the pattern, so this
        // matches "(vezovavu\odbc-fetch/N)" with N the line of the check.
        const std::string location = "\\(vezovavu\\\\" + name + "/" + std::to_string(line) + "\\)";
        EXPECT_EXIT((AbortToStderr(), c.call()), testing::ExitedWithCode(1),
                    "Pointer is NULL\n +" + location)
            << c.file << " " << c.function;
    }
}

TEST_F(OdbcDeathTest, ForeignRecordAbortsWithBothTags) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Just the tag is filled in; the rest of the record is zero. The functions must compare the
    // tag before they use another field, or they would work with empty handles.
    OdbcConnection foreign{};
    foreign.tag = "vezovavu\\file";
    // The dot stands for the backslash in the tags, which avoids double escaping, and the address
    // may be any upper-case hexadecimal number.
    const char* mismatch = "Struct mismatch pointer \\(0x[0-9A-F]+:vezovavu.file != vezovavu.odbc\\)";
    OdbcConnection* pointer = &foreign;
    EXPECT_EXIT((AbortToStderr(), Odbc_Destroy(&pointer)), testing::ExitedWithCode(1), mismatch);
    EXPECT_EXIT((AbortToStderr(), Odbc_Connect(&foreign, "dsn", 0, 0)), testing::ExitedWithCode(1), mismatch);
    EXPECT_EXIT((AbortToStderr(), Odbc_Report(&foreign, nullptr, "x\n")), testing::ExitedWithCode(1), mismatch);
    // The request is null as well, so getting the mismatch and not "Pointer is NULL" shows that
    // the connection's tag is checked first.
    EXPECT_EXIT((AbortToStderr(), Odbc_Reconnect(&foreign, nullptr)), testing::ExitedWithCode(1), mismatch);
    OdbcRequest* created = nullptr;
    EXPECT_EXIT((AbortToStderr(), Odbc_CreateRequest(&created, &foreign, 0, 0)), testing::ExitedWithCode(1), mismatch);
}

// ---- execution -------------------------------------------------------------

TEST_F(OdbcTest, ExecuteWithoutLoginMakesNoCall) {
    ASSERT_EQ(Odbc_Create(&connection), 1);
    Odbc_CreateRequest(&request, connection, 0, 0);
    // The count is taken after the creation, which makes driver calls itself; comparing it
    // afterwards proves that the refusal never touches the driver.
    int before = FakeOdbc_CallCount();
    int result = -1;
    std::string out = Captured([&] { result = Odbc_Execute(request, "select 1"); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "Cannot execute, not connected\n");
    EXPECT_EQ(FakeOdbc_CallCount(), before);
}

// The first execution pays for the allocation and the two options. The second keeps the statement
// and closes its old result, without setting options that did not change. Changing one of them
// makes both be set again, the unchanged 30 together with the new 5.
TEST_F(OdbcTest, FirstExecutionAllocatesAndSetsTheOptionsLaterOnesCancelAndCloseTheSameStatement) {
    Open(1, 0);
    request->queryTimeout = 30;
    request->rowLimit = 100;
    int from = FakeOdbc_CallCount();
    ASSERT_EQ(Odbc_Execute(request, "update t"), 1);
    EXPECT_STREQ(FakeOdbc_Sequence(from),
                 "SQLAllocStmt SQLSetStmtOption SQLSetStmtOption SQLExecDirect SQLNumResultCols");
    void* statement = request->statement;
    EXPECT_EQ(statement, FakeOdbc_NthCall("SQLAllocStmt", 1)->outHandle);
    EXPECT_EQ(FakeOdbc_NthCall("SQLAllocStmt", 1)->handle, connection->connection);
    const FakeCall* timeout = FakeOdbc_NthCall("SQLSetStmtOption", 1);
    const FakeCall* limit = FakeOdbc_NthCall("SQLSetStmtOption", 2);
    ASSERT_NE(timeout, nullptr);
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(timeout->number[0], 0);
    EXPECT_EQ(timeout->number[1], 30);
    EXPECT_EQ(limit->number[0], 1);
    EXPECT_EQ(limit->number[1], 100);
    const FakeCall* exec = FakeOdbc_NthCall("SQLExecDirect", 1);
    ASSERT_NE(exec, nullptr);
    EXPECT_STREQ(exec->text[0], "update t");
    EXPECT_EQ(exec->number[0], SQL_NTS_VALUE);
    EXPECT_EQ(request->columnCount, 0);

    from = FakeOdbc_CallCount();
    ASSERT_EQ(Odbc_Execute(request, "delete from t"), 1);
    EXPECT_STREQ(FakeOdbc_Sequence(from), "SQLFreeStmt SQLExecDirect SQLNumResultCols");
    EXPECT_EQ(FakeOdbc_NthCall("SQLFreeStmt", 1)->handle, statement);
    EXPECT_EQ(FakeOdbc_NthCall("SQLFreeStmt", 1)->number[0], 0);  // SQL_CLOSE
    EXPECT_EQ(request->statement, statement);

    // A changed option is set again, on the same statement.
    request->rowLimit = 5;
    from = FakeOdbc_CallCount();
    ASSERT_EQ(Odbc_Execute(request, "delete from t"), 1);
    EXPECT_STREQ(FakeOdbc_Sequence(from),
                 "SQLFreeStmt SQLSetStmtOption SQLSetStmtOption SQLExecDirect "
                 "SQLNumResultCols");
    EXPECT_EQ(FakeOdbc_NthCall("SQLSetStmtOption", 3)->number[1], 30);
    EXPECT_EQ(FakeOdbc_NthCall("SQLSetStmtOption", 4)->number[1], 5);
    EXPECT_EQ(FakeOdbc_NthCall("SQLSetStmtOption", 4)->handle, statement);
}

// The options are skipped without a report and the commands still run, so the timeout and the row
// limit simply have no effect with such a driver.
TEST_F(OdbcTest, NoStatementOptionsWhenTheDriverLacksThem) {
    FakeOdbc_SetFunction(51, 0);
    Open(1, 0);
    ASSERT_EQ(Odbc_Execute(request, "update t"), 1);
    ASSERT_EQ(Odbc_Execute(request, "update t"), 1);
    EXPECT_EQ(FakeOdbc_CountOf("SQLSetStmtOption"), 0);
}

// The reconnect-always setting would hide an execution that failed on an open cursor by logging in
// again and running it once more. Three executions and no logout therefore show that each of the
// three succeeded at its first pass.
TEST_F(OdbcTest, ResultsStayReusableWhenTheCancelLeavesTheCursorOpen) {
    FakeOdbc_SetCancelCloses(0);
    Open(5, 1);
    FakeOdbc_SetColumns(kTwoColumns, 2);
    std::string out = Captured([&] {
        for (int i = 0; i < 3; i++) EXPECT_EQ(Odbc_Execute(request, "select id, name from t"), 1);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(FakeOdbc_CountOf("SQLExecDirect"), 3);
    EXPECT_EQ(FakeOdbc_CountOf("SQLDisconnect"), 0);
}

TEST_F(OdbcTest, ResultColumnsAreCountedAndDescribed) {
    Open(1, 0);
    FakeOdbc_SetColumns(kTwoColumns, 2);
    ASSERT_EQ(Odbc_Execute(request, "select id, name from t"), 1);
    EXPECT_EQ(request->columnCount, 2);
    EXPECT_EQ(FakeOdbc_CountOf("SQLDescribeCol"), 2);
    EXPECT_STREQ(request->columns[1].name, "name");
}

// The result 1 is success with a warning; taking it for a failure would make a real result look
// like a command without columns.
TEST_F(OdbcTest, ColumnsCountedWithAWarningAreDescribedToo) {
    Open(1, 0);
    FakeOdbc_SetColumns(kTwoColumns, 2);
    FakeOdbc_SetResult("SQLNumResultCols", 0, 1);
    ASSERT_EQ(Odbc_Execute(request, "select id, name from t"), 1);
    EXPECT_EQ(request->columnCount, 2);
    EXPECT_EQ(FakeOdbc_CountOf("SQLDescribeCol"), 2);
}

// The command itself has run by then, so the execution still answers 1; the request just shows no
// columns, and none is described.
TEST_F(OdbcTest, AFailedColumnCountLeavesNoColumns) {
    Open(1, 0);
    FakeOdbc_SetColumns(kTwoColumns, 2);
    FakeOdbc_SetResult("SQLNumResultCols", 0, -1);
    ASSERT_EQ(Odbc_Execute(request, "select id, name from t"), 1);
    EXPECT_EQ(request->columnCount, 0);
    EXPECT_EQ(FakeOdbc_CountOf("SQLDescribeCol"), 0);
}

// The most eager reconnect settings are used on purpose: a failed allocation must not count as a
// lost connection even then. The diagnostic is empty because there is no statement to read it
// from.
TEST_F(OdbcTest, FailedStatementAllocationIsReportedWithoutReconnection) {
    Open(5, 1);
    FakeOdbc_SetResult("SQLAllocStmt", 0, -1);
    int result = -1;
    std::string out = Captured([&] { result = Odbc_Execute(request, "select 1"); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "ERR: (dsn) [] Unable to Alloc Statement\n   : \n");
    EXPECT_EQ(FakeOdbc_CountOf("SQLExecDirect"), 0);
    EXPECT_EQ(FakeOdbc_CountOf("SQLDisconnect"), 0);
}

// Just the first free fails, so the drop at the end of the test works normally. The failed close
// is not fatal: the command is sent anyway, and its own result decides the answer.
TEST_F(OdbcTest, FailedCloseOfTheEarlierResultIsReportedAndTheExecutionGoesOn) {
    Open(1, 0);
    ASSERT_EQ(Odbc_Execute(request, "update t"), 1);
    FakeOdbc_SetResult("SQLFreeStmt", 1, -1);
    FakeOdbc_SetDiag(STMT, "S1010", 0, "the cursor stays open");
    int result = -1;
    std::string out = Captured([&] { result = Odbc_Execute(request, "update t"); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "ERR: (dsn) [S1010] Unable to cancel Statement\n   : the cursor stays open\n");
    EXPECT_EQ(FakeOdbc_CountOf("SQLExecDirect"), 2);
}

// Passes are counted from 0. The forced failure of the first one, together with the
// reconnect-always setting, brings about the second, so both lines appear for a single call.
TEST_F(OdbcTest, TraceShowsEachPass) {
    Open(2, 1);
    connection->executionTrace = 1;
    FakeOdbc_SetResult("SQLExecDirect", 1, -1);
    std::string out = Captured([&] { EXPECT_EQ(Odbc_Execute(request, "select 1"), 1); });
    EXPECT_EQ(out.find("Pass [0] --> select 1\n"), 0u);
    EXPECT_NE(out.find("Pass [1] --> select 1\n"), std::string::npos);
}

// ---- failure and reconnection ----------------------------------------------

struct LossCase {
    const char* state;    // the statement's SQLSTATE
    int native;           // the statement's native error code
    const char* message;  // the statement's message
    int reconnectAlways;  // the connection's setting
    int dead;             // the driver's SQL_ATTR_CONNECTION_DEAD: 1 true, 0 false, -1 no answer
    int lost;             // 1: counts as a lost connection
};

void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.state << " (" << c.native << ") always " << c.reconnectAlways << " dead " << c.dead;
}

class OdbcLoss : public OdbcTest, public testing::WithParamInterface<LossCase> {};

// Both outcomes start with the same report. When the connection counts as lost, the request is
// reset, the login repeated and the command run a second time, so the caller sees success.
// Otherwise the call fails and the session stays untouched.
TEST_P(OdbcLoss, FailureReconnectsOnlyWhenTheConnectionCountsAsLost) {
    const LossCase& c = GetParam();
    Open(3, c.reconnectAlways);
    void* statement = request->statement;
    FakeOdbc_SetResult("SQLExecDirect", 1, -1);
    FakeOdbc_QueueDiag(STMT, c.state, c.native, c.message);
    FakeOdbc_SetConnectionDead(c.dead == 1);
    // Here the question itself fails, which must be taken as "not known to be dead" and not as a
    // loss.
    if (c.dead < 0) FakeOdbc_SetResult("SQLGetConnectAttr", 0, -1);
    int result = -1;
    std::string out = Captured([&] { result = Odbc_Execute(request, "select 1"); });
    std::string report = std::string("select 1\nERR: (dsn) [") + c.state +
                         "] Unable to execute last command\n   : " + c.message + "\n";
    if (c.lost) {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(out, report +
                           "Resetting all active requests (1)\n"
                           "Disconnection detected, reconnecting (1 of 3)...\n"
                           "Connection established, resetting Request handle...\n");
        EXPECT_EQ(FakeOdbc_CountOf("SQLExecDirect"), 2);
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(out, report);
        EXPECT_EQ(FakeOdbc_CountOf("SQLDisconnect"), 0);
        EXPECT_EQ(FakeOdbc_CountOf("SQLExecDirect"), 1);
        // The session goes on: the next command runs on the same statement.
        statement = request->statement;
        ASSERT_EQ(Odbc_Execute(request, "select 2"), 1);
        EXPECT_EQ(request->statement, statement);
        EXPECT_EQ(FakeOdbc_CountOf("SQLConnect"), 1);
    }
    EXPECT_EQ(connection->reconnecting, 0);
}

// A state counts by its class at the front, so 08S01 is a loss and 80S01 is not. Within class 57
// the exact state matters: 57P01 ends the session, 57014 just the command. Native code 2006 counts
// under the general state S1000 but not under 37000. In the last two rows a setting of 1 turns a
// plain syntax error into a loss, while 2 does not.
INSTANTIATE_TEST_SUITE_P(
    States, OdbcLoss,
    testing::Values(
        LossCase{"08S01", 2006, "server has gone away", 0, 0, 1},
        LossCase{"08003", 0, "gone", 0, 0, 1},
        LossCase{"S1000", 0, "tcp/ip sockets error", 0, 0, 1},
        LossCase{"42000", 1064, "syntax error", 0, 0, 0},
        LossCase{"80S01", 0, "not class 08", 0, 0, 0},
        // The first failures of a killed session or a stopped server, before
        // the drivers say class 08.
        LossCase{"57P01", 35, "terminating connection due to administrator command", 0, 0, 1},
        LossCase{"57014", 1, "canceling statement due to user request", 0, 0, 0},
        LossCase{"S1000", 5014, "Write error: Broken pipe (32)", 0, 0, 1},
        LossCase{"HY000", 2013, "Lost connection to server during query", 0, 0, 1},
        LossCase{"S1000", 2006, "Server has gone away", 0, 0, 1},
        LossCase{"S1000", 1, "near \"selec\": syntax error (1)", 0, 0, 0},
        LossCase{"37000", 2006, "the native code of another state", 0, 0, 0},
        // The driver's own word on the connection.
        LossCase{"42000", 0, "anything", 0, 1, 1},
        LossCase{"42000", 0, "anything", 0, -1, 0},
        LossCase{"42000", 1064, "syntax error", 1, 0, 1},
        LossCase{"42000", 1064, "syntax error", 2, 0, 0}));

// The state 42000 says nothing about the connection, so the driver is asked, once. The answer to
// that question must not replace the failed execution's result, which is why lastResult is still
// -1.
TEST_F(OdbcTest, DriverIsAskedWhetherTheConnectionIsDead) {
    Open(3, 0);
    FakeOdbc_SetResult("SQLExecDirect", 1, -1);
    FakeOdbc_SetDiag(STMT, "42000", 1064, "syntax error");
    Captured([&] { EXPECT_EQ(Odbc_Execute(request, "selec 1"), 0); });
    ASSERT_EQ(FakeOdbc_CountOf("SQLGetConnectAttr"), 1);
    const FakeCall* ask = FakeOdbc_NthCall("SQLGetConnectAttr", 1);
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->handle, connection->connection);
    EXPECT_EQ(ask->number[0], 1209);  // SQL_ATTR_CONNECTION_DEAD
    EXPECT_EQ(ask->number[1], 1);
    EXPECT_EQ(connection->lastResult, -1) << "the failure's result stays";
}

// The failed statement belongs to the old session, so it is dropped, and after the new login a new
// one is allocated, given its options and described again. The driver is not asked whether the
// connection is dead, because state 08S01 has already settled it.
TEST_F(OdbcTest, SecondPassRunsOnAFreshStatementOfTheNewLogin) {
    Open(5, 0);
    FakeOdbc_SetColumns(kTwoColumns, 2);
    ASSERT_EQ(Odbc_Execute(request, "select id, name from t"), 1);
    void* before = request->statement;
    FakeOdbc_SetResult("SQLExecDirect", 2, -1);
    FakeOdbc_QueueDiag(STMT, "08S01", 2006, "server has gone away");
    int from = FakeOdbc_CallCount();
    int result = -1;
    Captured([&] { result = Odbc_Execute(request, "select id, name from t"); });
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(FakeOdbc_Sequence(from),
                 "SQLFreeStmt SQLExecDirect "
                 "SQLGetDiagRec SQLFreeStmt SQLDisconnect SQLConnect SQLGetFunctions "
                 "SQLGetFunctions SQLGetFunctions SQLGetInfo SQLAllocStmt SQLSetStmtOption SQLSetStmtOption "
                 "SQLExecDirect SQLNumResultCols SQLFreeStmt SQLDescribeCol "
                 "SQLDescribeCol SQLSetStmtOption SQLBindCol SQLBindCol");
    EXPECT_NE(request->statement, before);
    EXPECT_EQ(request->columnCount, 2);
    const FakeCall* login = FakeOdbc_NthCall("SQLConnect", 2);
    ASSERT_NE(login, nullptr);
    // The logout sets the stored texts back to their markers, so the reconnection has to keep its
    // own copy of the login before it disconnects.
    EXPECT_STREQ(login->text[0], "dsn");
    EXPECT_STREQ(login->text[1], "user");
    EXPECT_STREQ(login->text[2], "secret");
    EXPECT_STREQ(connection->dataSource, "dsn");
}

// A command gets two passes at most. The first failure reconnects and runs it again; the second
// reconnects once more but gives up on the command. That makes 2 executions, 2 logouts and 3
// logins, counting the one made by Open.
TEST_F(OdbcTest, SyntaxErrorWithTheToolSettingsReconnectsTwiceAndAnswersFailure) {
    Open(5, 1);
    FakeOdbc_SetResult("SQLExecDirect", 1, -1);
    FakeOdbc_SetResult("SQLExecDirect", 2, -1);
    FakeOdbc_SetDiag(STMT, "37000", 1064, "You have an error in your SQL syntax");
    int result = -1;
    std::string out = Captured([&] { result = Odbc_Execute(request, "selec 1"); });
    const std::string pass =
        "selec 1\n"
        "ERR: (dsn) [37000] Unable to execute last command\n"
        "   : You have an error in your SQL syntax\n"
        "Resetting all active requests (1)\n"
        "Disconnection detected, reconnecting (1 of 5)...\n"
        "Connection established, resetting Request handle...\n";
    // Both rounds say "1 of 5", because each reconnection counts its attempts from the start. No
    // pause is made, as the first attempt succeeds in both.
    EXPECT_EQ(out, pass + pass);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(request->columnCount, 0);
    EXPECT_EQ(FakeOdbc_CountOf("SQLExecDirect"), 2);
    EXPECT_EQ(FakeOdbc_CountOf("SQLDisconnect"), 2);
    EXPECT_EQ(FakeOdbc_CountOf("SQLConnect"), 3);
    EXPECT_EQ(SysDouble_PauseCount(), 0);
    // The next command finds the fresh connection.
    EXPECT_EQ(Odbc_Execute(request, "select 1"), 1);
    EXPECT_EQ(FakeOdbc_CountOf("SQLDisconnect"), 2);
}

// The request the cancel hook below cancels.
OdbcRequest* g_cancelled = nullptr;

// Cancels the request from inside its first execution, as the prompt's
// canceller does from its own thread while the driver works.
void CancelFirstExecution(int nth) {
    // The hook is a plain function and cannot carry the request with it, hence the global pointer.
    // Acting on the first execution alone leaves the later command of the test uncancelled.
    if (nth == 1) Odbc_Cancel(g_cancelled);
}

// An execution that fails because it was cancelled is reported once and
// fails without a reconnection, even with the tool's reconnect-always
// setting; the next execution runs as any other.
TEST_F(OdbcTest, CancelledExecutionFailsWithoutReconnecting) {
    // With these settings another failure would reconnect and run the command again, which would
    // restart exactly what the user stopped. The cancellation must therefore be noticed before the
    // question of a lost connection.
    Open(5, 1);
    g_cancelled = request;
    FakeOdbc_SetExecuteHook(CancelFirstExecution);
    FakeOdbc_SetResult("SQLExecDirect", 1, -1);
    FakeOdbc_QueueDiag(STMT, "S1008", 0, "Operation canceled");
    int result = -1;
    std::string out = Captured([&] { result = Odbc_Execute(request, "select pg_sleep(30)"); });
    FakeOdbc_SetExecuteHook(nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "select pg_sleep(30)\nERR: (dsn) [S1008] Unable to execute last command\n"
                   "   : Operation canceled\n");
    EXPECT_EQ(FakeOdbc_CountOf("SQLCancel"), 1);
    EXPECT_EQ(FakeOdbc_CountOf("SQLDisconnect"), 0);
    EXPECT_EQ(Odbc_Execute(request, "select 1"), 1);
    EXPECT_EQ(FakeOdbc_CountOf("SQLExecDirect"), 2);
}

// The 3 attempts apply at two levels: the reconnection makes 3 rounds, and the login of each round
// makes 3 tries. Together with the login of Open that is 1 + 3 * 3 = 10 calls.
TEST_F(OdbcTest, ServerThatStaysAwayIsTriedWithGrowingPauses) {
    Open(3, 1);
    FakeOdbc_SetResult("SQLExecDirect", 0, -1);
    FakeOdbc_SetDiag(STMT, "08S01", 0, "lost");
    FakeOdbc_SetResult("SQLConnect", 0, -1);
    FakeOdbc_SetDiag(DBC, "08001", 101, "refused");
    int result = -1;
    std::string out = Captured([&] { result = Odbc_Execute(request, "select 1"); });
    EXPECT_EQ(result, 0);
    std::string expected =
        "select 1\n"
        "ERR: (dsn) [08S01] Unable to execute last command\n"
        "   : lost\n"
        "Resetting all active requests (1)\n";
    for (int k = 1; k <= 3; k++) {
        expected += "Disconnection detected, reconnecting (" + std::to_string(k) + " of 3)...\n"
                    "ERR: Pre-> [08001] refused\n"
                    "ERR: (Disconnected) Unable to Connect (3) to 'dsn'\n"
                    "Unable to connect to database\n";
    }
    EXPECT_EQ(out, expected);
    // The pauses stand between the rounds and grow by 10000 each time. No pause follows the last
    // round, since nothing would come after it: 3 rounds, 2 pauses.
    ASSERT_EQ(SysDouble_PauseCount(), 2);
    EXPECT_EQ(SysDouble_Pause(0), 10000u);
    EXPECT_EQ(SysDouble_Pause(1), 20000u);
    EXPECT_EQ(FakeOdbc_CountOf("SQLConnect"), 1 + 3 * 3);
    EXPECT_EQ(connection->reconnecting, 0);
    // The connection ends up logged out, so the next command is refused without a driver call and
    // does not start another long series of logins.
    EXPECT_EQ(connection->stateFlags, 0u);
    std::string after = Captured([&] { EXPECT_EQ(Odbc_Execute(request, "select 1"), 0); });
    EXPECT_EQ(after, "Cannot execute, not connected\n");
}

// The login of a session that no reconnection restored, kept for
// Odbc_Restore: all bytes of its texts are zero once it is forgotten.
bool LostLoginWiped(const OdbcConnection* c) {
    // The bytes are checked and not the texts, because a text counts as empty once its first byte
    // is zero, while the rest of the password could still lie behind it.
    const char* bytes = reinterpret_cast<const char*>(&c->lost);
    return std::all_of(bytes, bytes + sizeof c->lost, [](char b) { return b == 0; });
}

TEST_F(OdbcTest, RestoreLogsInOnceWithTheLoginTheReconnectionLost) {
    Open(2, 0);
    // On a connection that still holds, the restore answers 1 without a word, so it can be called
    // ahead of a command without a check.
    std::string out = Captured([&] { EXPECT_EQ(Odbc_Restore(connection), 1); });
    EXPECT_EQ(out, "") << "a connection that holds needs nothing";
    FakeOdbc_SetResult("SQLExecDirect", 0, -1);
    FakeOdbc_SetDiag(STMT, "08S01", 0, "lost");
    FakeOdbc_SetResult("SQLConnect", 0, -1);
    FakeOdbc_SetDiag(DBC, "08001", 101, "refused");
    // Login calls are counted over the whole test: 1 from Open, 2 to 5 from the reconnection with
    // its two rounds of two tries, 6 and 7 from the failed restore. Call 8 is thus the first try
    // of the second restore.
    FakeOdbc_SetResult("SQLConnect", 8, 0);  // after the 2 x 2 tries and one failed restore
    Captured([&] { EXPECT_EQ(Odbc_Execute(request, "select 1"), 0); });
    EXPECT_STREQ(connection->lost.password, "secret");
    out = Captured([&] { EXPECT_EQ(Odbc_Restore(connection), 0); });
    EXPECT_EQ(out, "Not connected, logging in again...\n"
                   "ERR: Pre-> [08001] refused\n"
                   "ERR: (Disconnected) Unable to Connect (2) to 'dsn'\n");
    EXPECT_STREQ(connection->lost.password, "secret") << "kept for the next command";
    out = Captured([&] { EXPECT_EQ(Odbc_Restore(connection), 1); });
    EXPECT_EQ(out, "Not connected, logging in again...\n"
                   "Connection established, resetting Request handle...\n");
    const FakeCall* login = FakeOdbc_NthCall("SQLConnect", 8);
    ASSERT_NE(login, nullptr);
    EXPECT_STREQ(login->text[0], "dsn");
    EXPECT_STREQ(login->text[1], "user");
    EXPECT_STREQ(login->text[2], "secret");
    EXPECT_STREQ(connection->password, "secret");
    // Once the login is back in the connection's own texts, the kept copy has no more use, and the
    // password must not remain in memory twice.
    EXPECT_TRUE(LostLoginWiped(connection));
    EXPECT_EQ(FakeOdbc_CountOf("SQLConnect"), 8);
}

// An explicit logout means that the user wants to be out, so the kept login is wiped even though
// the session was already gone. The restore then answers 0 quietly instead of logging in against
// that wish.
TEST_F(OdbcTest, LogoutWipesTheLostLoginAndRestoreThenHasNone) {
    Open(1, 0);
    FakeOdbc_SetResult("SQLExecDirect", 0, -1);
    FakeOdbc_SetDiag(STMT, "57P01", 35, "terminating connection due to administrator command");
    FakeOdbc_SetResult("SQLConnect", 0, -1);
    Captured([&] { EXPECT_EQ(Odbc_Execute(request, "select 1"), 0); });
    // Without this the later check for zero bytes would prove nothing, as the copy might never
    // have been made.
    ASSERT_STREQ(connection->lost.dataSource, "dsn");
    Captured([&] { Odbc_Disconnect(connection); });
    EXPECT_TRUE(LostLoginWiped(connection));
    int logins = FakeOdbc_CountOf("SQLConnect");
    std::string out = Captured([&] { EXPECT_EQ(Odbc_Restore(connection), 0); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(FakeOdbc_CountOf("SQLConnect"), logins);
}

// A refused account stops both loops: the remaining tries of this login and the remaining four
// rounds. One login from Open and one refused make 2 calls, and no time is spent in pauses.
TEST_F(OdbcTest, RefusedPasswordEndsTheReconnectionAtOnce) {
    Open(5, 0);
    FakeOdbc_SetResult("SQLExecDirect", 1, -1);
    FakeOdbc_QueueDiag(STMT, "08S01", 2006, "Server has gone away");
    FakeOdbc_SetResult("SQLConnect", 0, -1);
    FakeOdbc_SetDiag(DBC, "28000", 1045, "Access denied");
    int result = -1;
    std::string out = Captured([&] { result = Odbc_Execute(request, "select 1"); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out,
              "select 1\n"
              "ERR: (dsn) [08S01] Unable to execute last command\n"
              "   : Server has gone away\n"
              "Resetting all active requests (1)\n"
              "Disconnection detected, reconnecting (1 of 5)...\n"
              "ERR: Pre-> [28000] Access denied\n"
              "ERR: (Disconnected) Unable to Connect (1) to 'dsn'\n"
              "Unable to connect to database\n");
    EXPECT_EQ(FakeOdbc_CountOf("SQLConnect"), 2);
    EXPECT_EQ(SysDouble_PauseCount(), 0);
    EXPECT_EQ(connection->reconnecting, 0);
}

TEST_F(OdbcTest, ReconnectRefusesWhileUnderWayOrWithoutAttempts) {
    Open(3, 1);
    // The flag is set by hand to act as a reconnection already running. The nested call is
    // refused, so that a failure during a reconnection cannot start another, and the refusal
    // clears the flag for later calls.
    connection->reconnecting = 1;
    EXPECT_EQ(Odbc_Reconnect(connection, request), 0);
    EXPECT_EQ(connection->reconnecting, 0);
    // With no attempts allowed the reconnection refuses before it logs out; a session that may
    // still work is not thrown away.
    Odbc_SetReconnect(connection, 0, 1);
    EXPECT_EQ(Odbc_Reconnect(connection, request), 0);
    EXPECT_EQ(FakeOdbc_CountOf("SQLDisconnect"), 0);
    EXPECT_EQ(connection->stateFlags & ODBC_CONNECTED, 1u);
}

// The stored texts are the markers here, and the reconnection logs in from them. They must turn
// back into "no text" on the way to the driver and still be stored as markers afterwards.
TEST_F(OdbcTest, ReconnectionKeepsTheSentinelsOfALoginWithoutUser) {
    ASSERT_EQ(Odbc_Create(&connection), 1);
    Odbc_SetReconnect(connection, 2, 1);
    ASSERT_EQ(Odbc_Connect(connection, "dsn", nullptr, nullptr), 1);
    Odbc_CreateRequest(&request, connection, 0, 0);
    std::string out = Captured([&] { EXPECT_EQ(Odbc_Reconnect(connection, request), 1); });
    const FakeCall* login = FakeOdbc_NthCall("SQLConnect", 2);
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->textGiven[1], 0);
    EXPECT_EQ(login->textGiven[2], 0);
    EXPECT_STREQ(connection->user, "No user");
    EXPECT_STREQ(connection->password, "No pass");
}

// ---- fault injection -------------------------------------------------------

// The whole life of a connection as the tool lives it, with a failed command
// and a result in between.
void ToolSession() {
    OdbcConnection* connection = nullptr;
    // A failed creation releases its own parts and leaves the pointer null, so there is nothing to
    // clean up and the session simply ends.
    if (!Odbc_Create(&connection)) return;
    Odbc_SetReconnect(connection, 2, 1);
    if (Odbc_Connect(connection, "dsn", "user", "secret")) {
        OdbcRequest* request = nullptr;
        Odbc_CreateRequest(&request, connection, 0, 0);
        // The same query runs twice so that the second execution also has to close an earlier
        // result, which gives the fault injection more calls to fail.
        Odbc_Execute(request, "select id, name from t");
        Odbc_Execute(request, "select id, name from t");
        Odbc_DestroyRequest(&request);
    }
    // This is outside the login check on purpose: after a failed login it makes no driver call,
    // and the connection is destroyed either way.
    Odbc_Disconnect(connection);
    Odbc_Destroy(&connection);
}

TEST_F(OdbcTest, EveryDriverManagerCallFailingInTurnIsSurvivedWithoutLeaks) {
    int total = 0;
    // Each turn runs the whole session with one more call number chosen to fail. The loop has no
    // fixed end, because a failure can add calls, such as those of a reconnection, and so change
    // the total from one turn to the next.
    for (int n = 1;; n++) {
        FakeOdbc_Reset();
        FakeOdbc_SetColumns(kTwoColumns, 2);
        FakeOdbc_FailCall(n);
        std::string out = Captured([] { ToolSession(); });
        total = FakeOdbc_CallCount();
        // Fewer calls than n means that the failure was never reached: this run was undisturbed,
        // and every earlier position has been tried.
        if (total < n) break;
        // The list of calls counts from 0, so the n-th call has index n - 1. It exists here
        // because the total was just found to be at least n.
        SCOPED_TRACE("failed call " + std::to_string(n) + ": " + FakeOdbc_Call(n - 1)->function);
        EXPECT_EQ(g_mem.blockCount, blocksBefore);
        // Handles remain only where the driver manager itself refused to free them.
        if (FakeOdbc_LiveHandles() != 0) {
            EXPECT_TRUE(out.find("Unable to Disconnect") != std::string::npos ||
                        out.find("Unable to Free") != std::string::npos)
                << out;
        }
    }
    // Guards the test against proving nothing: had the session ended after a few calls, the loop
    // would stop early and pass.
    EXPECT_GT(total, 20);
    FakeOdbc_Reset();
}

}  // namespace

// Connection strings read and written as text: braces hold semicolons and
// doubled closing braces, keys are found in any case and with blanks around
// them, and no password survives the masking.
TEST(OdbcConnectString, KeysValuesPairsAndMasks) {
    struct Case {
        const char* text;
        int hasUser, hasPassword;
        const char* dsn;     // Odbc_KeyValue's buffer for DSN; null: no DSN key
        const char* masked;
    };
    // In the second row the braces keep the semicolon inside the value and "}}" stands for one
    // brace, so DSN reads "a;b}c". Masking replaces the braced password whole and keeps the blanks
    // around its key. PWDX is another key and stays readable, while a bare PWD counts as present
    // but has nothing to hide. An unclosed brace takes in the rest of the text, so all of it is
    // masked.
    const Case kCases[] = {
        {"DSN=a;UID=u;PWD=p", 1, 1, "a", "DSN=a;UID=u;PWD=***"},
        {"dsn={a;b}}c};  pwd ={x;y}};z};user=u", 1, 1, "a;b}c", "dsn={a;b}}c};  pwd =***;user=u"},
        {"DRIVER={D};Password=s;;PWD=t;", 0, 1, nullptr, "DRIVER={D};Password=***;;PWD=***;"},
        {"DRIVER=D;USERNAME=u;PWDX=1;PWD", 1, 1, nullptr, "DRIVER=D;USERNAME=u;PWDX=1;PWD"},
        {"PWD={unclosed;rest", 0, 1, nullptr, "PWD=***"},
        {"", 0, 0, nullptr, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Odbc_HasKey(c.text, ODBC_KEY_USER), c.hasUser);
        EXPECT_EQ(Odbc_HasKey(c.text, ODBC_KEY_PASSWORD), c.hasPassword);
        char dsn[8];
        // Without the key the answer is 0 and the buffer becomes an empty text, so a caller may
        // print it without looking at the answer.
        EXPECT_EQ(Odbc_KeyValue(c.text, "DSN", dsn, sizeof dsn), c.dsn != nullptr ? 1 : 0);
        EXPECT_STREQ(dsn, c.dsn != nullptr ? c.dsn : "");
        EXPECT_EQ(Odbc_KeyValue(c.text, "Dsn", dsn, sizeof dsn), c.dsn != nullptr ? 1 : 0);
        char shown[64];
        Odbc_MaskPasswords(c.text, shown, sizeof shown);
        EXPECT_STREQ(shown, c.masked);
    }
    char cut[8];
    // Eight bytes hold seven characters and the terminator, so the text is cut to "DSN=abc" and
    // still ends properly.
    Odbc_MaskPasswords("DSN=abcdefghij", cut, sizeof cut);
    EXPECT_STREQ(cut, "DSN=abc");
}

TEST(OdbcConnectString, AppendedPairsReadBackAsGiven) {
    char text[32] = "DSN=a";
    EXPECT_EQ(Odbc_AppendPair(text, sizeof text, "UID", "u"), 1);
    EXPECT_EQ(Odbc_AppendPair(text, sizeof text, "PWD", " p;}q"), 1);
    // The value " p;}q" starts with a blank and holds a semicolon and a brace, so it is put in
    // braces and its own brace is doubled; read back without them it would end at the semicolon.
    // The plain "u" is written as it is.
    EXPECT_STREQ(text, "DSN=a;UID=u;PWD={ p;}}q}");
    char masked[32];
    Odbc_MaskPasswords(text, masked, sizeof masked);
    EXPECT_STREQ(masked, "DSN=a;UID=u;PWD=***");
    EXPECT_EQ(Odbc_AppendPair(text, sizeof text, "X", "12345678"), 0) << "one byte short";
    // A pair is added whole or not at all: after the refusal the text is the same as before, not
    // cut in the middle of a value.
    EXPECT_STREQ(text, "DSN=a;UID=u;PWD={ p;}}q}");
    char ended[16] = "DSN=a;";
    EXPECT_EQ(Odbc_AppendPair(ended, sizeof ended, "X", "1"), 1);
    // The text already ended with a semicolon, so no second one is put in front of the new pair.
    EXPECT_STREQ(ended, "DSN=a;X=1");
}

// A session lost after the texts before it: whether the failed text runs
// again (outside a transaction) or the loss of the transaction is told.
struct TransactionCase {
    std::vector<const char*> before;  // texts that ran on the session, in order
    bool runsAgain;                   // the failed text is run on the new session
};

class OdbcLostTransaction : public OdbcTest, public testing::WithParamInterface<TransactionCase> {};

TEST_P(OdbcLostTransaction, IsNeverHealedSilently) {
    Open(5, 0);
    for (const char* text : GetParam().before) ASSERT_EQ(Odbc_Execute(request, text), 1) << text;
    // The earlier texts have used up some execution numbers, so the one to fail is the next after
    // them: with "begin" and "commit" before it, the third.
    const int failing = FakeOdbc_CountOf("SQLExecDirect") + 1;
    FakeOdbc_SetResult("SQLExecDirect", failing, -1);
    FakeOdbc_QueueDiag(STMT, "57P01", 0, "terminating connection due to administrator command");
    std::string out = Captured([&] {
        EXPECT_EQ(Odbc_Execute(request, "insert into t values ('B')"), GetParam().runsAgain ? 1 : 0);
    });
    EXPECT_EQ(FakeOdbc_CountOf("SQLExecDirect"), failing + (GetParam().runsAgain ? 1 : 0));
    // Only the rerun depends on the transaction. The new session is made in both cases, so that
    // the user can go on working after ending the lost one.
    EXPECT_EQ(FakeOdbc_CountOf("SQLConnect"), 2) << "the session is logged in again either way";
    EXPECT_EQ(out.find("The transaction was lost with the session") != std::string::npos,
              !GetParam().runsAgain) << out;
    EXPECT_EQ(connection->transactionLost, GetParam().runsAgain ? 0 : 1);
}

// Blanks in front, letter case and trailing words do not matter, so "\tAbort" and "rollback work"
// end a transaction, but a rollback to a savepoint leaves it open. "begin not atomic" opens a
// block, not a transaction. With autocommit off a commit does not help, as the next text is again
// inside a transaction; switching it on does. The name autocommit_x must not be taken for
// autocommit.
INSTANTIATE_TEST_SUITE_P(
    Texts, OdbcLostTransaction,
    testing::Values(TransactionCase{{}, true}, TransactionCase{{"select 1"}, true},
                    TransactionCase{{"begin"}, false}, TransactionCase{{"  BEGIN WORK;"}, false},
                    TransactionCase{{"start transaction read only"}, false},
                    TransactionCase{{"begin", "insert into t values ('A')"}, false},
                    TransactionCase{{"begin", "commit"}, true},
                    TransactionCase{{"begin", "end;"}, true},
                    TransactionCase{{"begin", "rollback work"}, true},
                    TransactionCase{{"begin", "\tAbort"}, true},
                    TransactionCase{{"begin", "rollback to savepoint s"}, false},
                    TransactionCase{{"begin not atomic select 1; end"}, true},
                    TransactionCase{{"SET autocommit = 0", "commit"}, false},
                    TransactionCase{{"set @@session.autocommit=OFF", "set autocommit=1"}, true},
                    TransactionCase{{"set autocommit_x = 0"}, true}));

// After the loss every text is refused without a driver call until the
// user ends the transaction: ROLLBACK succeeds, COMMIT fails, both end it.
TEST_F(OdbcTest, LostTransactionRefusesUntilItIsEnded) {
    Open(5, 0);
    ASSERT_EQ(Odbc_Execute(request, "begin"), 1);
    // Execution 1 was the "begin", so number 2 is the insert, whose work could not be rerun alone:
    // what came before it in the transaction is gone.
    FakeOdbc_SetResult("SQLExecDirect", 2, -1);
    FakeOdbc_QueueDiag(STMT, "08S01", 0, "lost");
    Captured([&] { EXPECT_EQ(Odbc_Execute(request, "insert into t values ('B')"), 0); });
    struct Step {
        const char* text;
        int result;
        const char* report;  // the whole output
    };
    const char kRefused[] = "ERR: (dsn) Refused: the transaction was lost with the session; ROLLBACK ends it\n";
    // The steps build on one another. The two refusals leave the lost state as it is, the commit
    // fails but ends it, and thus the last query runs. A commit answered with success would claim
    // that lost work was saved.
    const Step kSteps[] = {
        {"select 1", 0, kRefused},
        {"\\tables", 0, kRefused},
        {"commit", 0, "ERR: (dsn) Not committed: the transaction was lost with the session\n"},
        {"select 2", 1, ""},
    };
    int calls = FakeOdbc_CountOf("SQLExecDirect") + FakeOdbc_CountOf("SQLTables");
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.text);
        std::string out = Captured([&] {
            // A leading backslash sends the step through the catalog call, because a refusal
            // limited to Odbc_Execute would still let catalog queries through.
            int result = s.text[0] == '\\' ? Odbc_ListCatalog(request, ODBC_CATALOG_TABLES, "", s.text)
                                            : Odbc_Execute(request, s.text);
            EXPECT_EQ(result, s.result);
        });
        EXPECT_EQ(out, s.report);
        // A refusal counts as a failed call although the driver was never asked, so a caller who
        // looks here is not shown the state of an earlier command.
        EXPECT_EQ(Odbc_LastCallFailed(request), s.result == 0 ? 1 : 0);
    }
    EXPECT_EQ(FakeOdbc_CountOf("SQLExecDirect") + FakeOdbc_CountOf("SQLTables"), calls + 1)
        << "only the last text reached the driver";

    // The second loss is needed because the commit above has ended the first one. This time
    // ROLLBACK ends it, and it succeeds, since undoing the work is just what the loss has already
    // done.
    ASSERT_EQ(Odbc_Execute(request, "begin"), 1);
    FakeOdbc_SetResult("SQLExecDirect", FakeOdbc_CountOf("SQLExecDirect") + 1, -1);
    FakeOdbc_QueueDiag(STMT, "08S01", 0, "lost");
    Captured([&] { EXPECT_EQ(Odbc_Execute(request, "insert into t values ('C')"), 0); });
    calls = FakeOdbc_CountOf("SQLExecDirect");
    std::string out = Captured([&] { EXPECT_EQ(Odbc_Execute(request, "ROLLBACK;"), 1); });
    EXPECT_EQ(out, "");
    // The request must look like one whose command gave no result, although nothing was executed.
    EXPECT_EQ(request->columnCount, 0);
    EXPECT_EQ(Odbc_LastCallFailed(request), 0);
    EXPECT_EQ(FakeOdbc_CountOf("SQLExecDirect"), calls) << "no round trip";
    EXPECT_EQ(connection->transactionLost, 0);
}

// ---- the names Tab completes -----------------------------------------------

// The names of the tables (SQLTables' third column) and of their columns
// (SQLColumns' fourth), each once, on a statement of their own; what does
// not fit the buffer is left out, and a driver that refuses both calls
// gives none, without a report.
TEST_F(OdbcTest, ListNamesGivesEachTableAndColumnNameOnce) {
    Open(1, 0);
    static const FakeColumn kColumns[] = {{"cat", 12, 10}, {"schem", 12, 10}, {"table", 12, 40}, {"column", 12, 40}};
    FakeOdbc_SetColumns(kColumns, 4);
    // The same rows answer both catalog calls, which read different columns of them. "orders" and
    // "id" come twice to test that repeats are dropped, and the empty table name must not be
    // listed.
    const char* rows[][2] = {{"orders", "id"}, {"orders", "total"}, {"people", "id"}, {"", "name"}};
    for (const auto& row : rows) {
        FakeValue values[] = {FakeOdbc_Null(), FakeOdbc_Null(), FakeOdbc_Text(row[0]), FakeOdbc_Text(row[1])};
        FakeOdbc_AddRow(values);
    }
    // The sizes follow from the names with their terminators: 7 + 7 + 3 + 6 + 5 = 28 for the full
    // list, and 7 + 7 = 14 for a buffer that the two table names fill exactly. The lengths are
    // given because the zero bytes inside would otherwise end the string after "orders".
    const struct {
        int size;          // the buffer's bytes
        int refuse;        // 1: both catalog calls fail
        std::string names; // the names listed, each with its terminator
    } kCases[] = {
        {256, 0, std::string("orders\0people\0id\0total\0name\0", 28)},
        {14, 0, std::string("orders\0people\0", 14)},
        {256, 1, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.size);
        if (c.refuse) {
            // The rule is set for the next call of each kind, because the earlier cases have
            // already used up call numbers.
            FakeOdbc_SetResult("SQLTables", FakeOdbc_CountOf("SQLTables") + 1, -1);
            FakeOdbc_SetResult("SQLColumns", FakeOdbc_CountOf("SQLColumns") + 1, -1);
        }
        // One byte more than the stated size is allocated and filled with 'x'; if it has changed
        // after the call, the list was written past its end.
        std::vector<char> names(static_cast<size_t>(c.size) + 1, 'x');
        int count = -1, result = -1;
        std::string out = Captured([&] { result = Odbc_ListNames(connection, names.data(), c.size, &count); });
        EXPECT_EQ(out, "");
        EXPECT_EQ(result, c.names.empty() ? 0 : 1);
        // Each name ends with one zero byte, so counting them gives the expected number: 5, 2 and
        // 0. As the count starts at -1, the refused case also shows that it is written on failure.
        EXPECT_EQ(count, static_cast<int>(std::count(c.names.begin(), c.names.end(), '\0')));
        EXPECT_EQ(std::string(names.data(), c.names.size()), c.names);
        EXPECT_EQ(names[static_cast<size_t>(c.size)], 'x') << "nothing past the buffer";
    }
    // Completion may be asked for while a command's result is still in use, so the listing must
    // not borrow the request's statement.
    EXPECT_EQ(request->statement, nullptr) << "the request's statement is not used";
}
