// Integration tests of the ODBC layer's login, execution, statement reuse and
// reconnection against the real driver manager and drivers (SQLite, and the
// PostgreSQL and MariaDB test servers when they run).
#include <gtest/gtest.h>

#include <string>

#include "../unit/core_start.h"
#include "odbc.h"
#include "real-dsn.h"
#include "sys.h"
#include "tarn-internal.h"

namespace {

// One data source of the tests and what differs between their drivers.
struct Driver {
    const char* label;     // name of the test instance
    const char* variable;  // environment variable naming the data source
    const char* kill;      // a statement that ends its own session on the server; null: none
};

const Driver kDrivers[] = {
    {"SQLite", "QUERIST_SQLITE_DSN", nullptr},
    {"PostgreSQL", "QUERIST_PG_DSN", "select pg_terminate_backend(pg_backend_pid())"},
    {"MariaDB", "QUERIST_MY_DSN", "kill connection_id()"},
};
// The drivers with a server whose session a statement can end.
const Driver kServers[] = {kDrivers[1], kDrivers[2]};

void PrintTo(const Driver& driver, std::ostream* os) {
    *os << driver.label;
}

int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        count++;
    }
    return count;
}

class OdbcReal : public testing::TestWithParam<Driver> {
protected:
    void SetUp() override {
        StartCoreOnce("odbc_real_test", 0x7FFFFFFF);
        blocksBefore = g_mem.blockCount;
    }

    // Logs in to the data source with the tool's settings unless told otherwise.
    void Login(const char* dsn, int attempts = 5, int reconnectAlways = 0) {
        ASSERT_EQ(Odbc_Create(&connection), 1);
        Odbc_SetReconnect(connection, attempts, reconnectAlways);
        std::string out;
        int connected = 0;
        out = Captured([&] {
            connected = Odbc_Connect(connection, dsn, RealDsn_User(), RealDsn_Password());
        });
        ASSERT_EQ(connected, 1) << out;
        Odbc_CreateRequest(&request, connection, 0, 0);
    }

    // Executes a text and answers the first column of its first row as text;
    // what the execution printed goes to printed when it is given.
    std::string FirstValue(const char* text, std::string* printed = nullptr) {
        int executed = 0;
        std::string out = Captured([&] { executed = Odbc_Execute(request, text); });
        if (printed != nullptr) *printed = out;
        EXPECT_EQ(executed, 1) << out;
        if (executed != 1 || request->columnCount < 1 || Odbc_Fetch(request) != 1) return "";
        char value[320];
        Odbc_GetText(request, 0, value, sizeof value);
        return value;
    }

    void TearDown() override {
        Captured([&] {
            if (request != nullptr) Odbc_DestroyRequest(&request);
            if (connection != nullptr) {
                Odbc_Disconnect(connection);
                Odbc_Destroy(&connection);
            }
        });
        EXPECT_EQ(g_mem.blockCount, blocksBefore);
    }

    OdbcConnection* connection = nullptr;
    OdbcRequest* request = nullptr;
    int blocksBefore = 0;
};

TEST_P(OdbcReal, LogsInAndExecutes) {
    REAL_DSN_REQUIRE(dsn, GetParam().variable);
    Login(dsn);
    EXPECT_STREQ(connection->dataSource, dsn);
    EXPECT_EQ(connection->stateFlags & ODBC_CONNECTED, 1u);
    EXPECT_EQ(connection->stateFlags & ODBC_STMT_OPTIONS, static_cast<uint32_t>(ODBC_STMT_OPTIONS));
    EXPECT_EQ(FirstValue("select 6*7"), "42");
    EXPECT_EQ(request->columnCount, 1);
}

TEST_P(OdbcReal, RunsCommandsInARowOnOneStatementWithoutReconnection) {
    REAL_DSN_REQUIRE(dsn, GetParam().variable);
    Login(dsn);
    std::string out = Captured([&] {
        EXPECT_EQ(Odbc_Execute(request, "drop table if exists odbc_real_three"), 1);
        EXPECT_EQ(Odbc_Execute(request, "create table odbc_real_three (id integer)"), 1);
        EXPECT_EQ(Odbc_Execute(request, "insert into odbc_real_three values (1), (2), (3)"), 1);
    });
    EXPECT_EQ(out, "");
    void* statement = request->statement;
    // Each result is left open after its first row: the next command must still run.
    EXPECT_EQ(FirstValue("select id from odbc_real_three order by id"), "1");
    EXPECT_EQ(FirstValue("select count(*) from odbc_real_three"), "3");
    EXPECT_EQ(FirstValue("select max(id) from odbc_real_three"), "3");
    EXPECT_EQ(request->statement, statement);
    out = Captured([&] { EXPECT_EQ(Odbc_Execute(request, "drop table odbc_real_three"), 1); });
    EXPECT_EQ(out, "");
}

TEST_P(OdbcReal, SyntaxErrorWithTheToolSettingsIsReportedOnceAndKeepsTheSession) {
    REAL_DSN_REQUIRE(dsn, GetParam().variable);
    Login(dsn);
    std::string out = Captured([&] {
        EXPECT_EQ(Odbc_Execute(request, "create temporary table odbc_real_kept (id integer)"), 1);
    });
    ASSERT_EQ(out, "");
    int result = -1;
    out = Captured([&] { result = Odbc_Execute(request, "selec 1"); });
    EXPECT_EQ(result, 0);
    const std::string report = "selec 1\nERR: (" + std::string(dsn) + ") [";
    EXPECT_EQ(out.rfind(report, 0), 0u) << out;
    const std::string sentence = "] Unable to execute last command\n   : ";
    EXPECT_EQ(out.substr(report.size() + 5, sentence.size()), sentence)
        << "a five-character SQLSTATE: " << out;
    EXPECT_EQ(Occurrences(out, report), 1) << out;
    EXPECT_EQ(Occurrences(out, "Disconnection detected"), 0) << out;
    // The session goes on: its temporary table is still there.
    EXPECT_EQ(FirstValue("select count(*) from odbc_real_kept"), "0");
}

TEST_P(OdbcReal, RefusedLoginIsReported) {
    REAL_DSN_REQUIRE(dsn, GetParam().variable);
    ASSERT_EQ(Odbc_Create(&connection), 1);
    Odbc_SetReconnect(connection, 2, 1);
    // An unknown data source is refused by the driver manager, and tried
    // once; an unknown account by the servers (the SQLite driver takes any
    // account).
    std::string name = std::string(dsn) + "_missing";
    int result = -1;
    std::string out = Captured([&] { result = Odbc_Connect(connection, name.c_str(), "u", "p"); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out.rfind("ERR: Pre-> [", 0), 0u) << out;
    EXPECT_NE(out.find("\nERR: (Disconnected) Unable to Connect (1) to '" + name + "'\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(connection->loginRefused, 1) << out;
    if (GetParam().kill != nullptr) {
        // A refused account is tried once.
        for (const char* user : {"nosuchuser", RealDsn_User()}) {
            out = Captured([&] { result = Odbc_Connect(connection, dsn, user, "wrong"); });
            EXPECT_EQ(result, 0);
            EXPECT_EQ(connection->loginRefused, 1) << out;
            EXPECT_NE(out.find("ERR: (Disconnected) Unable to Connect (1) to '" + std::string(dsn) + "'\n"),
                      std::string::npos)
                << out;
        }
    }
    EXPECT_STREQ(connection->dataSource, "Disconnected");
}

using OdbcRealServer = OdbcReal;

TEST_P(OdbcRealServer, KilledSessionWithTheToolSettingsIsReconnectedAtOnce) {
    REAL_DSN_REQUIRE(dsn, GetParam().variable);
    Login(dsn);
    int result = -1;
    // The first failure of a killed session is not of class 08 on either
    // driver, yet counts as lost. The statement ends the new session too, so
    // the second pass fails as well.
    std::string out = Captured([&] { result = Odbc_Execute(request, GetParam().kill); });
    EXPECT_EQ(result, 0) << out;
    EXPECT_EQ(Occurrences(out, "Connection established, resetting Request handle...\n"), 2) << out;
    std::string next;
    EXPECT_EQ(FirstValue("select 3", &next), "3");
    EXPECT_EQ(Occurrences(next, "Disconnection detected"), 0) << next;
}

std::string DriverName(const testing::TestParamInfo<Driver>& param) {
    return param.param.label;
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcReal, testing::ValuesIn(kDrivers), DriverName);
INSTANTIATE_TEST_SUITE_P(Servers, OdbcRealServer, testing::ValuesIn(kServers), DriverName);

}  // namespace
