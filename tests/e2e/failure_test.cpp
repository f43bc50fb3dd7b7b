// The querist binary under real failures: its server session ended during a
// long fetch or between commands, its server stopped and started again while
// it reconnects or after its tries ran out, a failed statement inside a
// transaction or under session settings, a refused password and a server
// that never answers a login; its results log on a full device, held by
// another process or not to be opened; its standard output cut off, full or
// closed; long results and long sessions without memory growth; and the
// password kept out of everything the tool shows, leaves behind or keeps in
// its memory.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tool-run.h"

#ifndef QUERIST_SOURCE_DIR
#error QUERIST_SOURCE_DIR must name the source tree, where the test-server script lives
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t npos = std::string::npos;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Text in single quotes for the shell.
std::string Quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The last n bytes of text, or all of it.
std::string Tail(const std::string& text, size_t n = 2000) {
    return text.substr(text.size() > n ? text.size() - n : 0);
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != npos; at = text.find(what, at + what.size())) n++;
    return n;
}

// The number of row lines "'1' ", "'2' ", ... in text (console or results
// log), or -1 when a row line is missing, repeated or out of order.
long CountedRows(const std::string& text) {
    static const std::regex kRow("^'([0-9]+)' \r?$");
    long rows = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == npos) end = text.size();
        std::smatch m;
        std::string line = text.substr(start, end - start);
        if (std::regex_match(line, m, kRow)) {
            if (std::stol(m[1]) != rows + 1) return -1;
            rows++;
        }
        start = end + 1;
    }
    return rows;
}

// A query of n numbered rows that SQLite makes up as it goes.
std::string NumberedRows(long n) {
    return "with recursive c(x) as (select 1 union all select x + 1 from c where x < " +
           std::to_string(n) + ") select x from c";
}

// PostgreSQL and MariaDB servers of the test's own, from the project's
// test-server script, so that stopping them or ending their sessions disturbs
// no other test. The tool logs in to the PostgreSQL one unless told otherwise.
class PrivateServers : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DSN(EnvOr("QUERIST_PG_DSN"), "QUERIST_PG_DSN");
        dir_ = TempDir();
        ASSERT_FALSE(dir_.empty());
        Shell("bash " QUERIST_SOURCE_DIR "/scripts/test-servers.sh start " + dir_ + " >" + dir_ +
              "/start.log 2>&1");
        ASSERT_FALSE(Var("QUERIST_PG_DSN").empty()) << ReadFile(dir_ + "/start.log");
        env_ = {"ODBCINI=" + Var("ODBCINI"), "ODBCSYSINI=" + Var("ODBCSYSINI")};
        user_ = Var("QUERIST_TEST_USER");
        password_ = Var("QUERIST_TEST_PASSWORD");
        args_ = {"/DB", Var("QUERIST_PG_DSN"), "/USER", user_, "/PASS", password_};
    }
    void TearDown() override {
        if (dir_.empty()) return;
        Shell("bash " QUERIST_SOURCE_DIR "/scripts/test-servers.sh stop " + dir_ + " >/dev/null 2>&1");
        Shell("rm -rf " + Quoted(dir_));
    }
    // Runs a shell command with the variables of the servers' environment
    // file alone, so that a server missing there is not found in the
    // shared servers' variables this process inherited.
    std::string InServerEnv(const std::string& command) {
        return Shell("env -i PATH=\"$PATH\" sh -c " + Quoted(". " + dir_ + "/env && " + command));
    }
    // A variable of the server's environment file.
    std::string Var(const char* name) { return InServerEnv("printf %s \"$" + std::string(name) + "\""); }
    // Runs SQL as the PostgreSQL administrator; returns the unaligned result.
    std::string Admin(const std::string& sql) {
        return InServerEnv("$QUERIST_PG_ADMIN -At -c " + Quoted(sql) + " 2>&1");
    }
    // Runs a command with the servers' environment, such as
    // "$QUERIST_PG_CTL start".
    void Control(const std::string& command) { InServerEnv(command + " >/dev/null 2>&1"); }
    // Starts the tests' copy of the tool on a terminal, with its pauses
    // divided by pauseDivisor, stops the server with the stop command once
    // the prompt shows and types the command; returns where the screen stood
    // before it.
    size_t RunWithServerStopped(PtyRun& run, const std::string& command, int pauseDivisor,
                                const std::string& stop = "$QUERIST_PG_CTL -m fast stop") {
        std::vector<std::string> env = env_;
        env.push_back("QUERIST_TEST_PAUSE_DIVISOR=" + std::to_string(pauseDivisor));
        run = StartProgramOnPty(QUERIST_SHORT_PAUSES_BINARY, args_, env);
        EXPECT_TRUE(PtyWaitFor(run, "CMD> ")) << run.screen;
        Control(stop);
        size_t mark = run.screen.size();
        PtyType(run, command + "\r");
        return mark;
    }
    // Ends the tool at its prompt: it succeeds and never showed the password.
    void Quit(PtyRun& run) {
        PtyType(run, "quit\r");
        EXPECT_EQ(PtyFinish(run), 0) << run.screen;
        PtyClose(run);
        EXPECT_EQ(run.screen.find(password_), npos);
    }
    std::string dir_, user_, password_;
    std::vector<std::string> env_, args_;
};

}  // namespace

// ---- the server session ended while the tool fetches -------------------------

struct CutCase {
    const char* name;
    const char* after;  // input after the long query
    int exitCode;
    const char* err;    // the run's count of failed commands on standard error
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class KilledFetch : public PrivateServers, public ::testing::WithParamInterface<CutCase> {};

TEST_P(KilledFetch, ReportsTheCutAndTheNextCommandLogsInAgain) {
    const std::string log = dir_ + "/results.log";
    const std::string ours = "from pg_stat_activity where usename = '" + user_ + "'";
    std::atomic<bool> killed{false};
    // The rows come in blocks of the data source's Fetch size; the session is
    // ended once the tool has asked for a further block.
    std::thread killer([&] {
        for (auto start = Clock::now(); SecondsSince(start) < 60;) {
            if (Admin("select count(*) " + ours + " and query like 'fetch%'") == "1\n") {
                killed = Admin("select pg_terminate_backend(pid) " + ours) == "t\n";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::vector<std::string> args = args_;
    args.insert(args.end(), {"/LOG", log});
    ToolRun run = RunTool(args, std::string("select x from generate_series(1, 5000000) x\n") +
                                    GetParam().after, env_);
    killer.join();
    ASSERT_TRUE(killed) << run.out.substr(0, 2000);
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << Tail(run.out);
    EXPECT_EQ(run.err, GetParam().err);

    size_t cut = run.out.find("] Unable to fetch column\n");
    ASSERT_NE(cut, npos) << Tail(run.out);
    size_t reportEnd = run.out.find("\n:CMD PROCESSED IN ", cut);
    ASSERT_NE(reportEnd, npos) << "the cut report keeps its timing line";
    long rows = CountedRows(run.out.substr(0, reportEnd));
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, 5000000);
    std::string logged = ReadFile(log);
    EXPECT_EQ(CountedRows(logged.substr(0, logged.find(":CMD PROCESSED IN "))), rows)
        << "the results log holds every row the console showed";
    // The log's cut report ends with the error of the fetch, as the console's does.
    size_t logEnd = logged.find("\r\n:CMD PROCESSED IN ");
    ASSERT_NE(logEnd, npos) << Tail(logged);
    EXPECT_NE(logged.rfind("] Unable to fetch column\r\n   : ", logEnd), npos) << Tail(logged.substr(0, logEnd));
    EXPECT_GT(logged.rfind("] Unable to fetch column\r\n   : ", logEnd), logged.rfind("' \r\n", logEnd))
        << "after the last row";
    std::printf("rows shown before the session was ended: %ld\n", rows);

    std::string rest = run.out.substr(reportEnd);
    if (GetParam().after[0] != 0) {
        EXPECT_NE(rest.find("Disconnection detected, reconnecting (1 of 5)...\n"
                            "Connection established, resetting Request handle...\n"),
                  npos) << rest;
        EXPECT_NE(rest.find("'42' \n"), npos) << rest;
        EXPECT_NE(logged.find("'42' \r\n"), npos);
        EXPECT_NE(logged.find("Disconnection detected, reconnecting (1 of 5)...\r\n"
                              "Connection established, resetting Request handle...\r\n"),
                  npos) << Tail(logged);
    }
    EXPECT_EQ(run.out.find(password_), npos);
    EXPECT_EQ(logged.find(password_), npos);
}

INSTANTIATE_TEST_SUITE_P(
    PostgreSQL, KilledFetch,
    ::testing::Values(CutCase{"ThenAQuery", "select 42\n", 0, "1 of 2 commands failed\n"},
                      CutCase{"AsTheLastCommand", "", 1, "1 of 1 command failed\n"}),
    [](const ::testing::TestParamInfo<CutCase>& p) { return std::string(p.param.name); });

// ---- the server stopped during the reconnection pauses -----------------------

// The pauses before the tries are 0, 10, 20, 30 and 40 seconds (the unit
// tests of the layer pin them); here they are a fifth as long, which leaves
// the server time to start during the first.
TEST_F(PrivateServers, ServerStartedDuringThePauseTakesTheNextTry) {
    constexpr int kDivisor = 5;
    constexpr double kPause = 10.0 / kDivisor;
    PtyRun run;
    size_t mark = RunWithServerStopped(run, "select 42", kDivisor);
    ASSERT_TRUE(PtyWaitFor(run, "Unable to connect to database", mark, 20000)) << run.screen;
    auto firstFailed = Clock::now();
    Control("$QUERIST_PG_CTL start");
    double started = SecondsSince(firstFailed);
    ASSERT_LT(started, kPause * 0.9) << "the server took too long to start again";
    ASSERT_TRUE(PtyWaitFor(run, "reconnecting (2 of 5)", mark, 20000)) << run.screen;
    double pause = SecondsSince(firstFailed);
    ASSERT_TRUE(PtyWaitFor(run, ":CMD PROCESSED IN", mark, 20000)) << run.screen;
    std::printf("server back after %.2f s; second try after %.2f s\n", started, pause);
    EXPECT_GT(pause, kPause * 0.95);
    std::string screen = run.screen.substr(mark);
    EXPECT_NE(screen.find("Disconnection detected, reconnecting (2 of 5)...\r\n"
                          "Connection established, resetting Request handle...\r\n"),
              npos) << screen;
    EXPECT_NE(screen.find("'42' \r\n"), npos) << screen;
    EXPECT_EQ(Occurrences(screen, "Unable to connect to database"), 1u) << screen;
    EXPECT_EQ(screen.find("(3 of 5)"), npos) << screen;
    Quit(run);
}

namespace {

// A server of the private pair that a test stops and starts again.
struct StoppedServer {
    const char* name;
    const char* dsnVariable;  // its data source's variable in the env file
    const char* stop;         // the command that stops it
    const char* start;        // the command that starts it again on its port
};

void PrintTo(const StoppedServer& s, std::ostream* os) { *os << s.name; }

class PrivateServer : public PrivateServers, public ::testing::WithParamInterface<StoppedServer> {
protected:
    void SetUp() override {
        PrivateServers::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        args_[1] = Var(GetParam().dsnVariable);
        ASSERT_FALSE(args_[1].empty()) << ReadFile(dir_ + "/start.log");
    }
};

}  // namespace

// After the tries ran out the session stays lost only until the next
// command, which logs in afresh once the server is back.
TEST_P(PrivateServer, LostSessionIsLoggedInAgainByTheNextCommandAfterTheTriesRanOut) {
    // Five tries with pauses of 0, 10, 20, 30 and 40 seconds, here a
    // hundredth as long.
    constexpr int kDivisor = 100;
    PtyRun run;
    size_t mark = RunWithServerStopped(run, "select 42", kDivisor, GetParam().stop);
    ASSERT_TRUE(PtyWaitFor(run, "reconnecting (1 of 5)", mark, 20000)) << run.screen;
    auto firstTry = Clock::now();
    ASSERT_TRUE(PtyWaitFor(run, "reconnecting (5 of 5)", mark, 20000)) << run.screen;
    EXPECT_GT(SecondsSince(firstTry), 100.0 / kDivisor * 0.95) << "the tries paused";
    ASSERT_TRUE(PtyWaitFor(run, "CMD> ", mark, 20000)) << run.screen;
    Control(GetParam().start);
    size_t next = run.screen.size();
    PtyType(run, "select 43\r");
    ASSERT_TRUE(PtyWaitFor(run, ":CMD PROCESSED IN", next, 20000)) << run.screen;
    std::string screen = run.screen.substr(next);
    EXPECT_NE(screen.find(":CMD END:\r\nNot connected, logging in again...\r\n"
                          "Connection established, resetting Request handle...\r\n"),
              npos) << screen;
    EXPECT_NE(screen.find("'43' \r\n"), npos) << screen;
    EXPECT_EQ(screen.find("Cannot execute"), npos) << screen;
    Quit(run);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, PrivateServer,
    ::testing::Values(StoppedServer{"PostgreSQL", "QUERIST_PG_DSN", "$QUERIST_PG_CTL -m fast stop",
                                    "$QUERIST_PG_CTL start"},
                      StoppedServer{"MariaDB", "QUERIST_MY_DSN", "$QUERIST_MY_CTL stop",
                                    "$QUERIST_MY_CTL start"}),
    [](const ::testing::TestParamInfo<StoppedServer>& p) { return std::string(p.param.name); });

// ---- sessions of the shared test servers -------------------------------------

namespace {

// A data source of the test-server script and, for a server, how its
// administrator ends a session and manages an account of its own. The
// administrator's SQL holds %ID% for a session id, %U% for an account and %P%
// for its password.
struct Server {
    const char* name;
    const char* dsnVariable;  // the data source's environment variable
    const char* admin;        // the administrator's client, given one SQL text
    const char* sessionId;    // a query for the session's own id
    const char* kill;         // ends session %ID%
    const char* addUser;      // creates account %U% with password %P%, allowed to log in
    const char* setPassword;  // gives account %U% the password %P%
    const char* dropUser;     // removes account %U%
};

void PrintTo(const Server& s, std::ostream* os) { *os << s.name; }

const Server kSqlite{"SQLite", "QUERIST_SQLITE_DSN", nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr};
const Server kPg{"PostgreSQL", "QUERIST_PG_DSN", "$QUERIST_PG_ADMIN -At -c",
                 "select pg_backend_pid()", "select pg_terminate_backend(%ID%)",
                 "create role %U% login password '%P%'", "alter role %U% password '%P%'",
                 "drop role if exists %U%"};
// The PostgreSQL data source that leaves an aborted transaction to the server.
const Server kPgTx{"PostgreSQL", "QUERIST_PG_TX_DSN", kPg.admin, kPg.sessionId, kPg.kill,
                   kPg.addUser, kPg.setPassword, kPg.dropUser};
const Server kMy{"MariaDB", "QUERIST_MY_DSN", "$QUERIST_MY_ADMIN -N -e",
                 "select connection_id()", "kill %ID%",
                 "create user '%U%'@'%' identified by '%P%'; grant select on querist.* to '%U%'@'%'",
                 "alter user '%U%'@'%' identified by '%P%'", "drop user if exists '%U%'@'%'"};

std::string ServerName(const ::testing::TestParamInfo<Server>& p) { return p.param.name; }

// text with every %KEY% of the table replaced by its value.
std::string Filled(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& v : values) {
        for (size_t at = text.find(v.first); at != npos; at = text.find(v.first, at + v.second.size()))
            text.replace(at, v.first.size(), v.second);
    }
    return text;
}

class SharedServer : public ::testing::TestWithParam<Server> {
protected:
    void SetUp() override {
        dsn_ = EnvOr(GetParam().dsnVariable);
        REQUIRE_DSN(dsn_, GetParam().dsnVariable);
        args_ = {"/DB", dsn_, "/USER", EnvOr("QUERIST_TEST_USER"), "/PASS",
                 EnvOr("QUERIST_TEST_PASSWORD")};
        table_ = "session_" + std::to_string(getpid());
    }
    // Runs SQL as the server's administrator; returns what the client printed.
    std::string Admin(const char* sql, const std::vector<std::pair<std::string, std::string>>& values) {
        return Shell(std::string(GetParam().admin) + " " + Quoted(Filled(sql, values)) + " 2>&1");
    }
    // Asks the tool at its prompt for its session id, then ends that session
    // as the administrator.
    void EndSession(PtyRun& run) {
        size_t mark = run.screen.size();
        PtyType(run, std::string(GetParam().sessionId) + "\r");
        ASSERT_TRUE(PtyWaitFor(run, ":CMD PROCESSED IN", mark)) << run.screen;
        std::smatch id;
        std::string shown = run.screen.substr(mark);
        ASSERT_TRUE(std::regex_search(shown, id, std::regex("\n'([0-9]+)' \r\n"))) << shown;
        Admin(GetParam().kill, {{"%ID%", id[1].str()}});
        ASSERT_TRUE(PtyWaitFor(run, "CMD> ", mark)) << run.screen;
    }
    // Runs the lines of input as one session of the tool.
    ToolRun Session(const std::string& input) { return RunTool(args_, input); }
    // The row lines of a query's report.
    std::string Rows(const std::string& query) {
        ToolRun run = Session(query + "\n");
        std::string rows;
        size_t start = run.out.find("\n'", run.out.find(":CMD END:"));
        if (start != npos) start++;
        size_t end = run.out.find("\n\n:CMD PROCESSED IN ", start == npos ? 0 : start);
        if (start != npos && end != npos) rows = run.out.substr(start, end - start + 1);
        return rows;
    }
    std::string dsn_, table_;
    std::vector<std::string> args_;
};

}  // namespace

// The test data sources of every driver; only the servers have sessions that
// an administrator can end.
using EveryDriver = SharedServer;

// A query that fails outside a transaction leaves the session as it was:
// the next query runs.
TEST_P(EveryDriver, FailedQueryLeavesTheSessionUsable) {
    ToolRun run = Session("select v from no_such_table_" + std::to_string(getpid()) + "\nselect 3\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(Occurrences(run.out, "ERR:"), 1u) << run.out;
    EXPECT_NE(run.out.find("\n'3' \n\n:CMD PROCESSED IN "), npos) << run.out;
}

// The next command runs on the same statement after a result read to its
// end (one row, several rows) and after one cut by an error raised while
// its rows are fetched (where the driver fetches rows as they come); the
// cancelled command's successor is the cancel test's.
TEST_P(EveryDriver, NextCommandRunsAfterAResultReadToItsEndOrCut) {
    const std::string name = GetParam().name;
    const char* cut = name == "SQLite"
                          ? "with recursive c(x) as (select 1 union all select x + 1 from c where x < 5) "
                            "select case when x < 3 then x else abs(-9223372036854775807 - 1) end as v from c\n"
                      : name == "PostgreSQL" ? "select 1/(g-15000) as v from generate_series(1,20000) g\n"
                                             : "";
    ToolRun run = Session(std::string("select 1 as a\nselect 2\nselect 4 as b union all select 5\n") + cut +
                          "select 3\n");
    EXPECT_EQ(Occurrences(run.out, "] Unable to fetch column\n"), cut[0] != 0 ? 1u : 0u) << run.out;
    EXPECT_EQ(Occurrences(run.out, "ERR:"), cut[0] != 0 ? 1u : 0u) << run.out;
    for (const char* rows : {"\n'1' \n\n:CMD", "\n'2' \n\n:CMD", "\n'4' \n'5' \n\n:CMD", "\n'3' \n\n:CMD"}) {
        EXPECT_NE(run.out.find(rows), npos) << rows << run.out;
    }
    EXPECT_EQ(run.exitCode, 0) << run.out;
}

// The data sources whose driver leaves a transaction that a statement
// failed in to the server, as the PostgreSQL one does only when told to.
using TransactionDriver = SharedServer;

// The statements around a typo stay in the user's transaction, and the
// user's rollback undoes them.
TEST_P(TransactionDriver, TypoInATransactionKeepsTheTransaction) {
    const std::string t = table_;
    ToolRun setup = Session("drop table if exists " + t + "\ncreate table " + t +
                            " (id integer primary key, bal integer)\ninsert into " + t +
                            " values (1, 100), (2, 100)\n");
    ASSERT_EQ(setup.exitCode, 0) << setup.out;
    ToolRun run = Session("begin\nupdate " + t + " set bal = bal - 50 where id = 1\nselec typo\n"
                          "update " + t + " set bal = bal + 50 where id = 2\nrollback\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("selec typo\nERR: (" + dsn_ + ") ["), npos) << run.out;
    EXPECT_EQ(run.out.find("Disconnection detected"), npos) << run.out;
    EXPECT_EQ(Rows("select bal from " + t + " order by id"), "'100' \n'100' \n");
    Session("drop table " + t + "\n");
}

// A failed statement is not run again on a new session with other settings.
TEST(MariaDbSession, FailedInsertKeepsTheSessionSettingsAndIsNotRunAgain) {
    const std::string dsn = EnvOr("QUERIST_MY_DSN");
    REQUIRE_DSN(dsn, "QUERIST_MY_DSN");
    const std::string t = "strict_" + std::to_string(getpid());
    ToolRun run = RunTool({"/DB", dsn, "/USER", EnvOr("QUERIST_TEST_USER"), "/PASS",
                           EnvOr("QUERIST_TEST_PASSWORD")},
                          "drop table if exists " + t + "\ncreate table " + t +
                              " (a int not null) engine=MyISAM\n"
                              "set session sql_mode = 'STRICT_ALL_TABLES'\n"
                              "insert into " + t + " values (1),(2),(NULL)\n"
                              "select a from " + t + " order by a\ndrop table " + t + "\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("insert into " + t + " values (1),(2),(NULL)\nERR: (" + dsn + ") [23000]"),
              npos) << run.out;
    EXPECT_EQ(Occurrences(run.out, "ERR:"), 1u) << run.out;
    EXPECT_EQ(run.out.find("Disconnection detected"), npos) << run.out;
    EXPECT_NE(run.out.find("\n'1' \n'2' \n\n:CMD PROCESSED IN "), npos) << run.out;
}

// A session that the administrator ended is noticed at the first failure,
// which logs in again and runs the command.
TEST_P(SharedServer, KilledSessionIsLoggedInAgainAtItsFirstFailure) {
    PtyRun run = StartOnPty(args_);
    ASSERT_TRUE(PtyWaitFor(run, "CMD> ")) << run.screen;
    ASSERT_NO_FATAL_FAILURE(EndSession(run));
    size_t mark = run.screen.size();
    PtyType(run, "select 42\r");
    ASSERT_TRUE(PtyWaitFor(run, ":CMD PROCESSED IN", mark)) << run.screen;
    std::string screen = run.screen.substr(mark);
    EXPECT_EQ(Occurrences(screen, "] Unable to execute last command"), 1u) << screen;
    EXPECT_NE(screen.find("Disconnection detected, reconnecting (1 of 5)...\r\n"
                          "Connection established, resetting Request handle...\r\n"),
              npos) << screen;
    EXPECT_NE(screen.find("'42' \r\n"), npos) << screen;
    PtyType(run, "quit\r");
    EXPECT_EQ(PtyFinish(run), 0) << run.screen;
    PtyClose(run);
}

// A session lost inside a transaction is never healed silently: the
// failed insert is not run again, later statements are refused until the
// transaction is ended, and nothing of it is stored. A ROLLBACK ends it
// without a round trip and the new session serves after it; a COMMIT is
// refused, since nothing was committed.
TEST_P(SharedServer, LostTransactionStoresNothingAndIsTold) {
    const std::string t = table_;
    ASSERT_EQ(Session("create table " + t + " (v varchar(5))\n").exitCode, 0);
    struct Ending {
        const char* text;        // what the user sends after the refused select
        int exitCode;            // of the run that ends with it and quit
        const char* rows;        // the table's rows afterwards
    };
    const Ending kEndings[] = {{"commit", 1, "'0' \n"}, {"rollback", 0, "'1' \n"}};
    for (const Ending& e : kEndings) {
        SCOPED_TRACE(e.text);
        PtyRun run = StartOnPty(args_);
        ASSERT_TRUE(PtyWaitFor(run, "CMD> ")) << run.screen;
        for (const std::string& line : {std::string("begin"), "insert into " + t + " values ('A')"}) {
            size_t mark = run.screen.size();
            PtyType(run, line + "\r");
            ASSERT_TRUE(PtyWaitFor(run, "CMD> ", mark + line.size())) << run.screen;
        }
        ASSERT_NO_FATAL_FAILURE(EndSession(run));
        size_t mark = run.screen.size();
        PtyType(run, "insert into " + t + " values ('B')\rselect 1\r" + e.text + "\r");
        if (std::string(e.text) == "rollback") PtyType(run, "insert into " + t + " values ('C')\r");
        PtyType(run, "quit\r");
        EXPECT_EQ(PtyFinish(run), e.exitCode) << run.screen.substr(mark);
        std::string screen = run.screen.substr(mark);
        EXPECT_NE(screen.find("The transaction was lost with the session"), npos) << screen;
        EXPECT_NE(screen.find("Refused: the transaction was lost with the session"), npos) << screen;
        EXPECT_EQ(Occurrences(screen, "] Unable to execute last command"), 1u) << screen;
        EXPECT_EQ(Rows("select count(*) from " + t), e.rows);
        PtyClose(run);
    }
    Session("drop table " + t + "\n");
}

// A password that no longer holds when the session is lost ends the
// reconnection at its first login, which makes one try: a lock-out policy
// counts one failure, and no pause follows. The next command logs in once.
TEST_P(SharedServer, ChangedPasswordEndsTheReconnectionAfterOneTry) {
    const std::string account = "lockout_" + std::to_string(getpid());
    const std::string password = "First-pw-" + std::to_string(getpid());
    Admin(GetParam().dropUser, {{"%U%", account}});
    Admin(GetParam().addUser, {{"%U%", account}, {"%P%", password}});
    PtyRun run = StartOnPty({"/DB", dsn_, "/USER", account, "/PASS", password});
    ASSERT_TRUE(PtyWaitFor(run, "CMD> ")) << run.screen;
    Admin(GetParam().setPassword, {{"%U%", account}, {"%P%", "Second-pw-" + password}});
    ASSERT_NO_FATAL_FAILURE(EndSession(run));
    const std::string refused = "ERR: (Disconnected) Unable to Connect (1) to '" + dsn_ + "'\r\n";
    size_t mark = run.screen.size();
    auto start = Clock::now();
    PtyType(run, "select 42\r");
    ASSERT_TRUE(PtyWaitFor(run, ":CMD PROCESSED IN", mark)) << run.screen;
    double took = SecondsSince(start);
    std::string screen = run.screen.substr(mark);
    EXPECT_NE(screen.find("Disconnection detected, reconnecting (1 of 5)...\r\nERR: Pre-> ["), npos)
        << screen;
    EXPECT_NE(screen.find(refused + "Unable to connect to database\r\n"), npos) << screen;
    EXPECT_EQ(screen.find("(2 of 5)"), npos) << screen;
    EXPECT_LT(took, 5.0) << "no pause after a refused password";
    ASSERT_TRUE(PtyWaitFor(run, "CMD> ", mark)) << run.screen;
    mark = run.screen.size();
    PtyType(run, "select 43\r");
    ASSERT_TRUE(PtyWaitFor(run, ":CMD PROCESSED IN", mark)) << run.screen;
    screen = run.screen.substr(mark);
    EXPECT_NE(screen.find(":CMD END:\r\nNot connected, logging in again...\r\nERR: Pre-> ["), npos)
        << screen;
    EXPECT_NE(screen.find(refused + "Cannot execute, not connected\r\n"), npos) << screen;
    PtyType(run, "quit\r");
    EXPECT_EQ(PtyFinish(run), 1) << run.screen;
    PtyClose(run);
    Admin(GetParam().dropUser, {{"%U%", account}});
}

namespace {

// A TCP port on loopback that takes connections into its backlog and never
// answers on them; closed with the object.
struct SilentListener {
    int fd = -1;
    int port = 0;
    SilentListener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(fd, 16) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port = ntohs(address.sin_port);
    }
    ~SilentListener() {
        if (fd >= 0) close(fd);
    }
};

// The test data sources with every port moved to port.
std::string WithPort(const std::string& ini, int port) {
    static const std::regex kPort("port[ \t]*=.*", std::regex::icase);
    std::string moved, line;
    std::istringstream lines(ini);
    while (std::getline(lines, line)) {
        moved += std::regex_match(line, kPort) ? "Port=" + std::to_string(port) : line;
        moved += "\n";
    }
    return moved;
}

}  // namespace

// A server that takes the connection and never greets: each login of the
// test data sources gives up after its timeout, tried twice.
TEST_P(SharedServer, LoginToASilentServerEndsWithinTenSeconds) {
    SilentListener silent;
    ASSERT_GT(silent.port, 0);
    const std::string dir = TempDir();
    const std::string ini = dir + "/odbc.ini";
    std::FILE* f = std::fopen(ini.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(WithPort(ReadFile(EnvOr("ODBCINI")), silent.port).c_str(), f);
    std::fclose(f);
    auto start = Clock::now();
    ToolRun run = RunTool(args_, "select 1\n", {"ODBCINI=" + ini});
    double took = SecondsSince(start);
    std::printf("%s: login to a silent server ended after %.2f s\n", GetParam().name, took);
    EXPECT_LT(took, 10.0);
    EXPECT_GT(took, 1.0) << "the login waited";
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("ERR: (Disconnected) Unable to Connect (2) to '" + dsn_ + "'\n"), npos)
        << run.out << ReadFile(ini);
    Shell("rm -rf " + Quoted(dir));
}

INSTANTIATE_TEST_SUITE_P(Drivers, EveryDriver, ::testing::Values(kSqlite, kPg, kMy), ServerName);
INSTANTIATE_TEST_SUITE_P(Drivers, TransactionDriver, ::testing::Values(kSqlite, kPgTx, kMy),
                         ServerName);
INSTANTIATE_TEST_SUITE_P(Servers, SharedServer, ::testing::Values(kPg, kMy), ServerName);

// ---- the results log ---------------------------------------------------------

const char kFullLog[] = "Unable to write the results log [/dev/full]: No space left on device\n";

// /dev/full opens like a file, and every write-out to it fails: the first
// failure is told once, and the run goes on without the log.
TEST(ResultsLog, FullDeviceIsReportedOnceAndTheConsoleKeepsEveryRow) {
    const std::string dsn = EnvOr("QUERIST_SQLITE_DSN");
    REQUIRE_DSN(dsn, "QUERIST_SQLITE_DSN");
    // A short report: its write-out at the end of the command fails, the close tells.
    ToolRun one = RunTool({"/DB", dsn, "/LOG", "/dev/full", "/COMMAND", "select 1 as a"});
    EXPECT_EQ(one.exitCode, 1) << one.out;
    EXPECT_EQ(one.err, "");
    EXPECT_NE(one.out.find("'1' \n\n:CMD PROCESSED IN "), npos) << one.out;
    EXPECT_EQ(one.out.substr(one.out.size() - sizeof kFullLog + 1), kFullLog) << one.out;

    // A long one: the first buffer that fills fails, in the middle of the
    // console's rows, which all still arrive in order.
    const long n = 100000;
    ToolRun many = RunTool({"/DB", dsn, "/LOG", "/dev/full", "/COMMAND", NumberedRows(n)});
    EXPECT_EQ(many.exitCode, 1);
    EXPECT_EQ(many.err, "");
    EXPECT_EQ(Occurrences(many.out, "Unable to write the results log"), 1u);
    size_t at = many.out.find(kFullLog);
    ASSERT_NE(at, npos) << Tail(many.out);
    std::string rows = many.out.erase(at, sizeof kFullLog - 1);
    EXPECT_EQ(CountedRows(rows), n);
    EXPECT_NE(rows.find("\n:CMD PROCESSED IN "), npos);
}

// A write-out that fails before the prompt reads its input (the login
// line's) is told by the next write to the log, in the first command's
// report, not only at the close; and then never again.
TEST(ResultsLog, FailedWriteOutIsToldByTheNextCommand) {
    const std::string dsn = EnvOr("QUERIST_SQLITE_DSN");
    REQUIRE_DSN(dsn, "QUERIST_SQLITE_DSN");
    ToolRun run = RunTool({"/DB", dsn, "/LOG", "/dev/full"}, "select 1\nselect 2\nselect 3\n");
    EXPECT_NE(run.out.find(std::string("\n:CMD BEGIN:\nselect 1\n:CMD END:\n") + kFullLog), npos)
        << run.out;
    EXPECT_EQ(Occurrences(run.out, "Unable to write the results log"), 1u) << run.out;
    EXPECT_EQ(run.exitCode, 1);
}

// A device as the results log is not cut (which would fail) and not locked,
// so that a lock another process holds on it does not keep the tool out.
TEST(ResultsLog, DeviceIsNeitherCutNorLocked) {
    const std::string dsn = EnvOr("QUERIST_SQLITE_DSN");
    REQUIRE_DSN(dsn, "QUERIST_SQLITE_DSN");
    int held = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    ToolRun run = RunTool({"/DB", dsn, "/LOG", "/dev/null", "/COMMAND", "select 1 as a"});
    close(held);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("'1' \n"), npos) << run.out;
    EXPECT_EQ(run.out.find("Unable to"), npos) << run.out;
    EXPECT_EQ(run.out.find("File not opened"), npos) << run.out;
}

namespace {

// Another process holding the results log with flock, as the tool itself
// locks the files it writes.
struct Holder {
    const char* name;
    int lock;           // LOCK_EX (a writer) or LOCK_SH (a reader)
    int holdMs;         // how long it keeps the lock
    bool toolGetsTheLog;
};

void PrintTo(const Holder& h, std::ostream* os) { *os << h.name; }

// Starts a process that locks path and keeps the lock for holdMs; returns
// once the lock is held.
pid_t HoldLock(const std::string& path, int lock, int holdMs) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(path.c_str(), O_RDWR);
        if (fd < 0 || flock(fd, lock) != 0) _exit(1);
        (void)!write(ready[1], "1", 1);
        usleep(static_cast<useconds_t>(holdMs) * 1000);
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    (void)!read(ready[0], &byte, 1);
    close(ready[0]);
    return byte == '1' ? pid : -1;
}

}  // namespace

class HeldLog : public ::testing::TestWithParam<Holder> {};

TEST_P(HeldLog, ToolWaitsThenWritesOrGoesOnWithoutIt) {
    const std::string dsn = EnvOr("QUERIST_SQLITE_DSN");
    REQUIRE_DSN(dsn, "QUERIST_SQLITE_DSN");
    const std::string dir = TempDir();
    const std::string log = dir + "/results.log";
    const std::string before = "held by another program\r\n";
    std::FILE* f = std::fopen(log.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(before.c_str(), f);
    std::fclose(f);
    pid_t holder = HoldLock(log, GetParam().lock, GetParam().holdMs);
    ASSERT_GT(holder, 0);
    auto start = Clock::now();
    ToolRun run = RunTool({"/DB", dsn, "/LOG", log, "/COMMAND", "select 1 as a"});
    double waited = SecondsSince(start);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    std::string logged = ReadFile(log);
    std::printf("%s: the tool took %.2f s\n", GetParam().name, waited);

    EXPECT_EQ(run.exitCode, GetParam().toolGetsTheLog ? 0 : 1) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("'1' \n\n:CMD PROCESSED IN "), npos) << run.out;
    if (GetParam().toolGetsTheLog) {
        EXPECT_EQ(run.out.find("Unable to open"), npos) << run.out;
        EXPECT_EQ(logged.rfind("Logging into '" + dsn + "'", 0), 0u) << logged;
        EXPECT_NE(logged.find("'1' \r\n"), npos) << logged;
        EXPECT_GT(waited, GetParam().holdMs / 1000.0 - 0.1) << "it waited for the lock";
    } else {
        // 20 opens 100 ms apart, then the run goes on without its log and
        // leaves the holder's file as it was.
        EXPECT_EQ(run.out.rfind("Unable to open the results log [" + log +
                                "]: Resource temporarily unavailable\nLogging into '", 0), 0u) << run.out;
        EXPECT_EQ(Occurrences(run.out, "results log"), 1u) << run.out;
        EXPECT_EQ(logged, before);
        EXPECT_GT(waited, 1.9);
        EXPECT_LT(waited, GetParam().holdMs / 1000.0);
    }
    Shell("rm -rf " + Quoted(dir));
}

INSTANTIATE_TEST_SUITE_P(
    Flock, HeldLog,
    ::testing::Values(Holder{"WriterForLong", LOCK_EX, 5000, false},
                      Holder{"ReaderForLong", LOCK_SH, 5000, false},
                      Holder{"WriterBriefly", LOCK_EX, 600, true}),
    [](const ::testing::TestParamInfo<Holder>& p) { return std::string(p.param.name); });

// A results log that cannot be opened is told once, with the system's
// reason, and makes the exit status 1, though the command succeeds and the
// console shows its report.
TEST(ResultsLog, LogThatCannotBeOpenedIsToldOnceAndFailsTheRun) {
    const std::string dsn = EnvOr("QUERIST_SQLITE_DSN");
    REQUIRE_DSN(dsn, "QUERIST_SQLITE_DSN");
    const std::string dir = TempDir();
    ASSERT_EQ(symlink((dir + "/missing/target.log").c_str(), (dir + "/dangling").c_str()), 0);
    const std::string readOnly = dir + "/read-only.log";
    std::FILE* f = std::fopen(readOnly.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    chmod(readOnly.c_str(), 0444);
    // Mode bits do not stop root: as root the tool runs as the unprivileged
    // account nobody, for which the directory is opened to all. The tries
    // to open an existing file pause a hundredth of their 100 ms.
    const bool root = geteuid() == 0;
    if (root) chmod(dir.c_str(), 0755);
    const struct {
        std::string log;
        const char* reason;
    } kCases[] = {
        {dir, "Is a directory"},
        {readOnly, "Permission denied"},
        {dir + "/dangling", "No such file or directory"},
        {"/proc/nope/x.log", "No such file or directory"},
    };
    for (const auto& c : kCases) {
        std::vector<std::string> args = {"/DB", dsn, "/LOG", c.log, "/COMMAND", "select 1 as a"};
        if (root) args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups",
                                             QUERIST_SHORT_PAUSES_BINARY});
        ToolRun run = RunProgram(root ? "/usr/bin/setpriv" : QUERIST_SHORT_PAUSES_BINARY, args, "",
                                 {"QUERIST_TEST_PAUSE_DIVISOR=100"});
        EXPECT_EQ(run.exitCode, 1) << c.log;
        const std::string told = "Unable to open the results log [" + c.log + "]: " + c.reason + "\n";
        EXPECT_EQ(run.out.rfind(told + "Logging into '", 0), 0u) << run.out;
        EXPECT_EQ(Occurrences(run.out, "results log"), 1u) << run.out;
        EXPECT_NE(run.out.find("\nselect 1 as a\n:CMD END:\n"), npos) << run.out;
        EXPECT_NE(run.out.find("'1' \n"), npos) << run.out;
    }
    Shell("rm -rf " + Quoted(dir));
}

// ---- standard output cut off, full or closed -------------------------------

// The SQLite data source and a results log in a fresh directory.
class ConsoleOutput : public ::testing::Test {
protected:
    void SetUp() override {
        dsn_ = EnvOr("QUERIST_SQLITE_DSN");
        REQUIRE_DSN(dsn_, "QUERIST_SQLITE_DSN");
        dir_ = TempDir();
        log_ = dir_ + "/results.log";
    }
    void TearDown() override {
        if (!dir_.empty()) Shell("rm -rf " + Quoted(dir_));
    }
    std::string dsn_, dir_, log_;
};

// A reader that takes 10 bytes and closes the pipe, as `| head -c 10` does:
// the tool ends with 141 (what a shell expects of a pipeline member cut off
// by its reader) and no message, and the results log holds the report up
// to the last whole row it produced.
TEST_F(ConsoleOutput, ClosedPipeEndsTheRunAndKeepsTheLogWhole) {
    const long n = 100000;
    ToolRun run = RunToolOutput({"/DB", dsn_, "/LOG", log_, "/COMMAND", NumberedRows(n)},
                                ToolOutput::CutPipe, 10);
    EXPECT_EQ(run.exitCode, 128 + SIGPIPE);
    EXPECT_EQ(run.out, "Logging in");
    EXPECT_EQ(run.err, "");
    std::string logged = ReadFile(log_);
    long rows = CountedRows(logged);
    std::printf("rows in the results log after the cut: %ld of %ld\n", rows, n);
    EXPECT_EQ(logged.rfind("Logging into '" + dsn_ + "' using account ''...\r\n\r\n:CMD BEGIN:\r\n", 0), 0u);
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, n);
    const std::string lastRow = "\r\n'" + std::to_string(rows) + "' \r\n";
    ASSERT_GT(logged.size(), lastRow.size());
    EXPECT_EQ(logged.substr(logged.size() - lastRow.size()), lastRow) << "the log ends with a whole row";
    EXPECT_EQ(logged.find(":CMD PROCESSED IN "), npos);
}

// A console that takes nothing: the run goes on to its end, the results log
// gets the whole report, and the lost output is named on standard error
// and makes the exit status 1.
TEST_F(ConsoleOutput, LostConsoleOutputIsReportedAndFailsTheRun) {
    const struct {
        ToolOutput output;
        const char* err;
    } cases[] = {
        {ToolOutput::FullDevice, "Unable to write to standard output: No space left on device\n"},
        {ToolOutput::Closed, "Unable to write to standard output: Bad file descriptor\n"},
    };
    for (const auto& c : cases) {
        ToolRun run = RunToolOutput({"/DB", dsn_, "/LOG", log_, "/COMMAND", NumberedRows(3)}, c.output);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, c.err);
        std::string logged = ReadFile(log_);
        EXPECT_EQ(CountedRows(logged), 3) << logged;
        EXPECT_NE(logged.find("'3' \r\n\r\n:CMD PROCESSED IN "), npos) << logged;
        EXPECT_EQ(logged.find("Unable"), npos) << logged;
    }
}

// ---- no growth over long results and long sessions -------------------------

namespace {

// The full million rows only where the memory tracker tracks every block;
// a shorter run elsewhere keeps the suite quick under the sanitizers.
#ifdef QUERIST_MEMTRACK_BUILD
constexpr long kManyRows = 1000000;
#else
constexpr long kManyRows = 200000;
#endif
constexpr long kMarginKb = 2048;  // what a larger run may add to the peak

// What one piped session of the tool showed.
struct Measured {
    long peakKb = -1;   // peak resident size once every report was out
    int reports = 0;    // ":CMD PROCESSED IN" lines seen
    int exitCode = -1;
    std::string tail;   // the last bytes of its output
};

long PeakKb(int pid) {
    std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmHWM:");
    return at == npos ? -1 : std::stol(status.substr(at + 6));
}

// Runs a session on the SQLite data source with input piped in, waits for
// the given number of reports and reads the peak while the tool waits for
// more input, before its end.
Measured Measure(const std::string& dsn, const std::string& input, int reports) {
    static const std::string kMarker = ":CMD PROCESSED IN ";
    Measured m;
    const std::string dir = TempDir();
    const std::string out = dir + "/out";
    int fd = open(out.c_str(), O_RDONLY | O_CREAT, 0600);
    // The sanitizer's quarantine of freed blocks would count as growth.
    std::string asan = EnvOr("ASAN_OPTIONS");
    PipedRun run = StartPiped({"/DB", dsn}, out,
                              {"ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") +
                               "quarantine_size_mb=0"});
    signal(SIGPIPE, SIG_IGN);
    for (size_t done = 0; done < input.size();) {
        ssize_t n = write(run.input, input.data() + done, input.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    std::string window;
    char buffer[65536];
    for (auto start = Clock::now(); m.reports < reports && SecondsSince(start) < 240;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        window.append(buffer, static_cast<size_t>(n));
        m.reports += static_cast<int>(Occurrences(window, kMarker));
        size_t keep = window.rfind(kMarker);
        window = keep == npos ? Tail(window, 4096) : window.substr(keep + kMarker.size());
    }
    m.peakKb = PeakKb(run.pid);
    m.exitCode = PipedFinish(run);
    close(fd);
    m.tail = Tail(ReadFile(out), 4096);
    Shell("rm -rf " + Quoted(dir));
    return m;
}

// The larger run printed all its reports, ended with lastText in its tail,
// freed everything and peaked at no more than the smaller run plus the margin.
void ExpectFlat(const Measured& few, const Measured& many, int reports, const std::string& lastText) {
    ASSERT_EQ(many.reports, reports);
    EXPECT_NE(many.tail.find(lastText), npos) << many.tail;
    ASSERT_GT(few.peakKb, 0);
    EXPECT_LE(many.peakKb, few.peakKb + kMarginKb);
    EXPECT_EQ(many.exitCode, 0) << many.tail;
    EXPECT_EQ(many.tail.find("Not all memory was free'd"), npos) << many.tail;
}

}  // namespace

TEST(Memory, ManyRowsNeedNoMoreThanTenThousand) {
    const std::string dsn = EnvOr("QUERIST_SQLITE_DSN");
    REQUIRE_DSN(dsn, "QUERIST_SQLITE_DSN");
    Measured few = Measure(dsn, NumberedRows(10000) + "\n", 1);
    auto start = Clock::now();
    Measured many = Measure(dsn, NumberedRows(kManyRows) + "\n", 1);
    std::printf("peak resident: %ld KiB for 10000 rows, %ld KiB for %ld rows (%.2f s)\n",
                few.peakKb, many.peakKb, kManyRows, SecondsSince(start));
    ExpectFlat(few, many, 1, "\n'" + std::to_string(kManyRows) + "' \n\n:CMD PROCESSED IN ");
}

// A failed command is no exception: it keeps the session, so that a long
// run of typos logs in no more than a clean one.
TEST(Memory, TenThousandCommandsNeedNoMoreThanAHundred) {
    const std::string dsn = EnvOr("QUERIST_SQLITE_DSN");
    REQUIRE_DSN(dsn, "QUERIST_SQLITE_DSN");
    struct Case {
        const char* name;
        int typoEvery;  // every n-th command is a typo; 0: none
    };
    for (const Case& c : {Case{"clean", 0}, Case{"every tenth a typo", 10}}) {
        SCOPED_TRACE(c.name);
        auto commands = [&](int n) {
            std::string input;
            for (int i = 1; i <= n; i++)
                input += (c.typoEvery != 0 && i % c.typoEvery == 0 ? "selec " : "select ") +
                         std::to_string(i) + " as n, 'abc'\n";
            return input + "select 0 as n, 'end'\n";
        };
        Measured few = Measure(dsn, commands(100), 101);
        auto start = Clock::now();
        Measured many = Measure(dsn, commands(10000), 10001);
        std::printf("%s: peak resident: %ld KiB for 100 commands, %ld KiB for 10000 (%.2f s)\n",
                    c.name, few.peakKb, many.peakKb, SecondsSince(start));
        ExpectFlat(few, many, 10001, "'0' 'end' \n");
    }
}

// ---- the password ----------------------------------------------------------

// PostgreSQL ending a session idle inside its transaction (25P03) is the
// loss of the transaction too: neither row is stored.
TEST(PgIdleTransaction, TimeoutStoresNothingAndIsTold) {
    const std::string dsn = EnvOr("QUERIST_PG_DSN");
    REQUIRE_DSN(dsn, "QUERIST_PG_DSN");
    const std::vector<std::string> args = {"/DB", dsn, "/USER", EnvOr("QUERIST_TEST_USER"), "/PASS",
                                           EnvOr("QUERIST_TEST_PASSWORD")};
    const std::string t = "idle_" + std::to_string(getpid()), out = TempDir() + "/out";
    ASSERT_EQ(RunTool(args, "create table " + t + " (v varchar(5))\n").exitCode, 0);
    PipedRun run = StartPiped(args, out);
    const std::string first = "set idle_in_transaction_session_timeout = 300\nbegin\ninsert into " +
                              t + " values ('A')\n";
    ASSERT_EQ(write(run.input, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::string then = "insert into " + t + " values ('B')\nselect 1\n";
    ASSERT_EQ(write(run.input, then.data(), then.size()), static_cast<ssize_t>(then.size()));
    EXPECT_EQ(PipedFinish(run), 1);
    std::string text = ReadFile(out);
    EXPECT_NE(text.find("The transaction was lost with the session"), npos) << text;
    EXPECT_NE(text.find("Refused: the transaction was lost with the session"), npos) << text;
    ToolRun count = RunTool(args, "select count(*) from " + t + "\ndrop table " + t + "\n");
    EXPECT_NE(count.out.find("\n'0' \n"), npos) << count.out;
}

// The frame of a command is on the screen while the command waits on the
// server, not only once it ends.
TEST(Frame, IsShownBeforeTheCommandRuns) {
    const std::string dsn = EnvOr("QUERIST_PG_DSN");
    REQUIRE_DSN(dsn, "QUERIST_PG_DSN");
    PtyRun run = StartOnPty({"/DB", dsn, "/USER", EnvOr("QUERIST_TEST_USER"), "/PASS",
                             EnvOr("QUERIST_TEST_PASSWORD")});
    ASSERT_TRUE(PtyWaitFor(run, "CMD> ")) << run.screen;
    size_t mark = run.screen.size();
    PtyType(run, "select pg_sleep(2)\r");
    EXPECT_TRUE(PtyWaitFor(run, ":CMD BEGIN:\r\nselect pg_sleep(2)\r\n:CMD END:\r\n", mark, 500))
        << run.screen.substr(mark);
    EXPECT_EQ(run.screen.find(":CMD PROCESSED IN", mark), npos) << "the command still runs";
    ASSERT_TRUE(PtyWaitFor(run, "CMD> ", mark)) << run.screen.substr(mark);
    PtyType(run, "quit\r");
    EXPECT_EQ(PtyFinish(run), 0) << run.screen;
    PtyClose(run);
}

// What the tool shows on its terminal, what `ps` shows of it while it waits
// at the prompt, and every file it leaves beside itself or in its working
// directory (a copy of the binary in a directory of its own is both), through
// a failed command and a stop by signal.
TEST(Secrets, PasswordIsNotInTheProcessListNorLeftBehindWhenStopped) {
    const std::string dsn = EnvOr("QUERIST_SQLITE_DSN");
    REQUIRE_DSN(dsn, "QUERIST_SQLITE_DSN");
    const std::string secret = "Pw-" + std::to_string(getpid()) + "-q7";
    const std::string dir = TempDir();
    const std::string binary = dir + "/querist";
    Shell("cp " QUERIST_BINARY " " + Quoted(binary));
    char* working = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    PtyRun run = StartProgramOnPty(binary.c_str(), {"/DB", dsn, "/USER", "me", "/PASS", secret});
    ASSERT_EQ(chdir(working), 0);
    std::free(working);
    ASSERT_TRUE(PtyWaitFor(run, "CMD> ")) << run.screen;
    std::string cmdline = ReadFile("/proc/" + std::to_string(run.pid) + "/cmdline");
    std::string ps = Shell("ps -o args= -p " + std::to_string(run.pid));
    EXPECT_NE(cmdline.find(dsn), npos) << "not the tool's own command line";
    EXPECT_NE(ps.find("/PASS"), npos) << ps;
    EXPECT_EQ(cmdline.find(secret), npos);
    EXPECT_EQ(ps.find(secret), npos) << ps;

    size_t mark = run.screen.size();
    PtyType(run, "selec 1\r");
    ASSERT_TRUE(PtyWaitFor(run, ":CMD PROCESSED IN", mark)) << run.screen;
    ASSERT_TRUE(PtyWaitFor(run, "CMD> ", mark)) << run.screen;
    EXPECT_NE(run.screen.find("] Unable to execute last command", mark), npos) << run.screen;
    kill(run.pid, SIGTERM);
    EXPECT_EQ(PtyFinish(run), 128 + SIGTERM);
    PtyClose(run);
    EXPECT_EQ(run.screen.find(secret), npos);

    EXPECT_EQ(Shell("ls -A " + Quoted(dir)), "querist\n") << "the tool left files behind";
    EXPECT_EQ(Shell("grep -rlF -- " + Quoted(secret) + " " + Quoted(dir)), "");
    Shell("rm -rf " + Quoted(dir));
}

namespace {

// Counts the places where text stands in the readable memory of process
// pid, read through /proc/pid/maps and /proc/pid/mem. Mappings larger than
// 1 GiB (the sanitizer's shadow reservations) and those that cannot be read
// are passed over; the count of mappings read goes to *read.
int CountInMemory(int pid, const std::string& text, int* read) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::istringstream maps(ReadFile(proc + "/maps"));
    int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    int found = 0;
    *read = 0;
    std::string line;
    std::vector<char> bytes;
    while (mem >= 0 && std::getline(maps, line)) {
        unsigned long start = 0, end = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &start, &end, perms) != 3) continue;
        if (perms[0] != 'r' || end - start > (1ul << 30)) continue;
        bytes.resize(end - start);
        ssize_t got = pread(mem, bytes.data(), bytes.size(), static_cast<off_t>(start));
        if (got <= 0) continue;
        ++*read;
        std::string_view view(bytes.data(), static_cast<size_t>(got));
        for (size_t at = view.find(text); at != npos; at = view.find(text, at + text.size())) found++;
    }
    if (mem >= 0) close(mem);
    return found;
}

// Where the password comes from.
struct PasswordSource {
    const char* name;            // test name suffix
    bool fromEnvironment;        // QUERIST_PASSWORD instead of /PASS
};

void PrintTo(const PasswordSource& source, std::ostream* os) { *os << source.name; }

class SecretsInMemory : public ::testing::TestWithParam<PasswordSource> {};

}  // namespace

// At the prompt after the login, the whole memory of the process holds the
// password once, in the connection's record for reconnection: not in the
// argument list, the environment, the rebuilt command line, its working
// copy or the tool's state.
TEST_P(SecretsInMemory, OnlyTheConnectionKeepsThePassword) {
    const std::string dsn = EnvOr("QUERIST_SQLITE_DSN");
    REQUIRE_DSN(dsn, "QUERIST_SQLITE_DSN");
    const std::string secret = "Pw-" + std::to_string(getpid()) + "-scan-k3";
    std::vector<std::string> args = {"/DB", dsn, "/USER", "me"};
    std::vector<std::string> env;
    if (GetParam().fromEnvironment) {
        env.push_back("QUERIST_PASSWORD=" + secret);
    } else {
        args.insert(args.end(), {"/PASS", secret});
    }
    PtyRun run = StartOnPty(args, env);
    ASSERT_TRUE(PtyWaitFor(run, "CMD> ")) << run.screen;
    const std::string proc = "/proc/" + std::to_string(run.pid);
    // The sanitizer runtime reads the whole environment into a buffer of its
    // own before the program starts: that copy is none of the tool's.
    int copies = 1;
#ifdef QUERIST_SANITIZE_BUILD
    if (GetParam().fromEnvironment) copies = 2;
#endif
    int read = 0;
    EXPECT_EQ(CountInMemory(run.pid, secret, &read), copies);
    EXPECT_GT(read, 10) << "the process's memory could not be read";
    const std::string cmdline = ReadFile(proc + "/cmdline"), environment = ReadFile(proc + "/environ");
    EXPECT_NE(cmdline.find(dsn), npos) << "the command line could not be read";
    EXPECT_NE(environment.find("QUERIST_HISTFILE="), npos) << "the environment could not be read";
    EXPECT_EQ(cmdline.find(secret), npos);
    EXPECT_EQ(environment.find(secret), npos);
    PtyType(run, "quit\r");
    EXPECT_EQ(PtyFinish(run), 1) << run.screen;
    PtyClose(run);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SecretsInMemory,
    ::testing::Values(PasswordSource{"Pass", false}, PasswordSource{"Environment", true}),
    [](const ::testing::TestParamInfo<PasswordSource>& p) { return std::string(p.param.name); });
