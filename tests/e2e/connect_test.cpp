// The querist binary logging in the ways people do, on the real drivers:
// the data source's own account, a password asked for at the terminal, a
// connection string in place of a data source name (with its reconnection
// and its password masked everywhere), and the catalog commands.
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool-run.h"

namespace {

constexpr size_t npos = std::string::npos;

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != npos; at = text.find(what, at + what.size())) n++;
    return n;
}

// The KEY=value lines of each section of an odbc.ini file, in order.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> ReadIni(const std::string& path) {
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> sections;
    std::ifstream in(path);
    std::string line, section;
    while (std::getline(in, line)) {
        if (line.size() > 2 && line[0] == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
        } else if (size_t eq = line.find('='); eq != npos && !section.empty()) {
            sections[section].emplace_back(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    return sections;
}

// One engine of the test servers.
struct Engine {
    const char* name;
    const char* section;      // its data source in the servers' odbc.ini
    const char* userKey;      // the data source key of the account
    const char* passwordKey;  // the data source key of the password
    const char* whoAmI;       // a query for the account logged in as
    const char* sessionId;    // a query for the session's own id
    const char* kill;         // the administrator's command that ends session %ID%
};

void PrintTo(const Engine& e, std::ostream* os) { *os << e.name; }

const Engine kSqlite{"SQLite", "querist_sqlite", nullptr, nullptr, nullptr, nullptr, nullptr};
const Engine kPg{"PostgreSQL", "querist_pg", "Username", "Password", "select current_user",
                 "select pg_backend_pid()",
                 "$QUERIST_PG_ADMIN -At -c 'select pg_terminate_backend(%ID%)'"};
const Engine kMy{"MariaDB", "querist_my", "UID", "PWD", "select current_user()",
                 "select connection_id()", "$QUERIST_MY_ADMIN -N -e 'kill %ID%'"};

std::string EngineName(const ::testing::TestParamInfo<Engine>& p) { return p.param.name; }

// Data sources of the test servers' engines made for these tests, in an
// odbc.ini of the test's own: NAME_account with the account and password
// in the data source, NAME_nopw with neither.
class Connect : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        const std::string ini = EnvOr("ODBCINI");
        sections_ = ReadIni(ini);
        if (sections_.count(GetParam().section) == 0) {
            if (EnvOr("CI") == "true") FAIL() << GetParam().section << " is not configured";
            GTEST_SKIP() << GetParam().section << " is not configured";
        }
        user_ = EnvOr("QUERIST_TEST_USER");
        password_ = EnvOr("QUERIST_TEST_PASSWORD");
        dir_ = TempDir();
        ASSERT_FALSE(dir_.empty());
        std::ofstream out(dir_ + "/odbc.ini");
        out << std::ifstream(ini).rdbuf() << "\n";
        if (GetParam().userKey != nullptr) {
            Section(out, "_account") << GetParam().userKey << "=" << user_ << "\n"
                                     << GetParam().passwordKey << "=" << password_ << "\n\n";
            Section(out, "_nopw") << "\n";
        }
        env_ = {"ODBCINI=" + dir_ + "/odbc.ini", "ODBCSYSINI=" + EnvOr("ODBCSYSINI")};
        table_ = "ct_" + std::to_string(getpid());
    }
    void TearDown() override {
        if (!dir_.empty()) Shell("rm -rf '" + dir_ + "'");
    }
    // Writes a copy of the engine's data source under the name section + suffix.
    std::ofstream& Section(std::ofstream& out, const char* suffix) {
        out << "[" << GetParam().section << suffix << "]\n";
        for (const auto& kv : sections_[GetParam().section]) out << kv.first << "=" << kv.second << "\n";
        return out;
    }
    // The engine's data source as a connection string without a data source
    // name: every key of its section, the driver's name in braces.
    std::string DsnLess() {
        std::string text;
        for (const auto& kv : sections_[GetParam().section]) {
            const bool driver = kv.first == "Driver";
            text += (driver ? "DRIVER={" + kv.second + "}" : kv.first + "=" + kv.second) + ";";
        }
        return text;
    }
    ToolRun Run(std::vector<std::string> args, const std::string& input = "") {
        return RunTool(args, input, env_);
    }
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> sections_;
    std::string dir_, user_, password_, table_;
    std::vector<std::string> env_;
};

using ServerConnect = Connect;

}  // namespace

// Without /USER no account is passed: the data source's own account and
// password serve, on MariaDB as on PostgreSQL.
TEST_P(ServerConnect, DataSourceAccountServesWithoutUser) {
    const std::string dsn = std::string(GetParam().section) + "_account";
    ToolRun run = Run({"/DB", dsn, "/COMMAND", GetParam().whoAmI});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out.rfind("Logging into '" + dsn + "' using account ''...\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\n'" + user_), npos) << run.out;
}

// At a terminal, a login refused for want of a password asks for it once,
// without echo, and logs in with it; the terminal gets its echo back.
TEST_P(ServerConnect, MissingPasswordIsAskedForOnceAtTheTerminal) {
    PtyRun run = StartOnPty({"/DB", std::string(GetParam().section) + "_nopw", "/USER", user_}, env_);
    ASSERT_TRUE(PtyWaitFor(run, "Password for " + user_ + ": ")) << run.screen;
    struct termios asking;
    ASSERT_EQ(tcgetattr(run.master, &asking), 0);
    EXPECT_EQ(asking.c_lflag & ECHO, 0u) << "no echo while the password is typed";
    size_t mark = run.screen.size();
    PtyType(run, password_ + "\r");
    ASSERT_TRUE(PtyWaitFor(run, "CMD> ", mark)) << run.screen;
    PtyType(run, std::string(GetParam().whoAmI) + "\r");
    ASSERT_TRUE(PtyWaitFor(run, "\r\n'" + user_, mark)) << run.screen;
    PtyType(run, "quit\r");
    EXPECT_EQ(PtyFinish(run), 0) << run.screen;
    EXPECT_EQ(run.screen.find(password_), npos) << run.screen;
    EXPECT_EQ(Occurrences(run.screen, "Password for"), 1u) << run.screen;
    PtyClose(run);
}

// A wrong password typed ends the login after that second try; Ctrl-C at
// the question ends the tool with the terminal's echo back.
TEST_P(ServerConnect, WrongPasswordEndsAndCtrlCRestoresTheTerminal) {
    const std::vector<std::string> args = {"/DB", std::string(GetParam().section) + "_nopw",
                                           "/USER", user_};
    PtyRun run = StartOnPty(args, env_);
    ASSERT_TRUE(PtyWaitFor(run, "Password for ")) << run.screen;
    PtyType(run, "wrong-" + password_ + "\r");
    EXPECT_EQ(PtyFinish(run), 1) << run.screen;
    EXPECT_EQ(Occurrences(run.screen, "Password for"), 1u) << run.screen;
    EXPECT_EQ(Occurrences(run.screen, "Unable to Connect (1) to"), 2u) << run.screen;
    EXPECT_EQ(run.screen.find(password_), npos) << run.screen;
    PtyClose(run);

    run = StartOnPty(args, env_);
    ASSERT_TRUE(PtyWaitFor(run, "Password for ")) << run.screen;
    PtyType(run, "\x03");
    EXPECT_EQ(PtyFinish(run), 130) << run.screen;
    struct termios after;
    ASSERT_EQ(tcgetattr(run.master, &after), 0);
    EXPECT_NE(after.c_lflag & ECHO, 0u) << "the echo is back";
    PtyClose(run);
}

// Piped input is never asked a password: the refusal ends the run.
TEST_P(ServerConnect, PipedRunIsNeverAsked) {
    ToolRun run = Run({"/DB", std::string(GetParam().section) + "_nopw", "/USER", user_}, "select 1\n");
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_EQ(run.out.find("Password"), npos) << run.out;
    EXPECT_EQ(run.err.find("Password"), npos) << run.err;
    EXPECT_EQ(run.out.find(":CMD BEGIN:"), npos) << run.out;
}

// A session of a connection string that an administrator ended is logged
// in again with the same string, and no report shows the password.
TEST_P(ServerConnect, ReconnectionUsesTheConnectionString) {
    PtyRun run = StartOnPty({"/CONNECT", DsnLess(), "/USER", user_, "/PASS", password_}, env_);
    ASSERT_TRUE(PtyWaitFor(run, "CMD> ")) << run.screen;
    size_t mark = run.screen.size();
    PtyType(run, std::string(GetParam().sessionId) + "\r");
    ASSERT_TRUE(PtyWaitFor(run, "CMD> ", mark + 10)) << run.screen;
    std::smatch id;
    std::string shown = run.screen.substr(mark);
    ASSERT_TRUE(std::regex_search(shown, id, std::regex("\n'([0-9]+)' \r\n"))) << shown;
    std::string kill = GetParam().kill;
    kill.replace(kill.find("%ID%"), 4, id[1].str());
    Shell(kill + " >/dev/null 2>&1");
    mark = run.screen.size();
    PtyType(run, "select 7\r");
    ASSERT_TRUE(PtyWaitFor(run, "\r\n'7' \r\n", mark)) << run.screen;
    EXPECT_NE(run.screen.find("Connection established", mark), npos) << run.screen.substr(mark);
    PtyType(run, "quit\r");
    EXPECT_EQ(PtyFinish(run), 0) << run.screen;
    EXPECT_EQ(run.screen.find(password_), npos) << run.screen;
    PtyClose(run);
}

// A connection string without a data source name logs in on every driver;
// the login line and the results log show its password as ***, never the
// password itself.
TEST_P(Connect, ConnectionStringLogsInAndMasksThePassword) {
    const std::string log = dir_ + "/results.log";
    std::string text = DsnLess();
    std::vector<std::string> args = {"--connect", text + "PWD=" + password_, "/LOG", log,
                                     "/COMMAND", "select 5"};
    if (GetParam().userKey != nullptr) args.insert(args.end(), {"/USER", user_});
    ToolRun run = Run(args);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    const std::string line = "Logging into '" + text + "PWD=***";
    EXPECT_EQ(run.out.rfind(line, 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\n'5' \n"), npos) << run.out;
    std::string logged = ReadFile(log);
    EXPECT_EQ(logged.rfind(line, 0), 0u) << logged;
    EXPECT_EQ(run.out.find(password_), npos);
    EXPECT_EQ(logged.find(password_), npos);
}

// \tables and \columns list the test's tables as command reports; an
// underscore in a pattern stands for any character.
TEST_P(Connect, CatalogCommandsListTheTablesAndColumns) {
    const std::string t = table_, other = "ctx" + table_.substr(3);
    const std::string script = "create table " + t + " (id integer, name varchar(10))\n" +
                               "create table " + other + " (v integer)\n" +
                               "\\tables " + t + "\n" + "\\columns " + t + "\n" + "drop table " + t +
                               "\n" + "drop table " + other + "\n";
    std::vector<std::string> args = {"/DB", GetParam().section};
    if (GetParam().userKey != nullptr) args.insert(args.end(), {"/USER", user_, "/PASS", password_});
    ToolRun run = Run(args, script);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(Occurrences(run.out, ":CMD PROCESSED IN "), 6u) << run.out;
    EXPECT_EQ(run.out.find("ERR:"), npos) << run.out;
    size_t tables = run.out.find("\\tables " + t + "\n:CMD END:\n");
    size_t columns = run.out.find("\\columns " + t + "\n:CMD END:\n");
    ASSERT_NE(tables, npos) << run.out;
    ASSERT_NE(columns, npos) << run.out;
    const std::string listed = run.out.substr(tables, columns - tables);
    EXPECT_NE(listed.find("TABLE_NAME [ 3 of  5]"), npos) << listed;
    EXPECT_NE(listed.find("'" + t + "' 'TABLE' "), npos) << listed;
    EXPECT_NE(listed.find("'" + other + "' 'TABLE' "), npos) << "the _ of ct_ matches x: " << listed;
    const std::string described = run.out.substr(columns);
    EXPECT_NE(described.find("'" + t + "' 'id' "), npos) << described;
    EXPECT_NE(described.find("'" + t + "' 'name' "), npos) << described;
}

INSTANTIATE_TEST_SUITE_P(Drivers, Connect, ::testing::Values(kSqlite, kPg, kMy), EngineName);
INSTANTIATE_TEST_SUITE_P(Servers, ServerConnect, ::testing::Values(kPg, kMy), EngineName);
