// The querist binary as its users meet it: options and usage, the command
// report byte for byte, the results log on disk, reconnection after failures,
// the prompt on a terminal and on piped input, signals, terminal controls
// in data, and exit codes.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tool-run.h"

namespace {

const char kHeader[] = "                     Name      Index      Width Type  XLT Description\n";

// One line of a column listing, built with the C library's printf.
std::string ColumnLine(const char* name, int i, int n, int width, int type, int xlt,
                       const char* description) {
    char line[400];
    snprintf(line, sizeof line, "%25s [%2d of %2d] %10d %4d %4d %s\n", name, i, n, width, type, xlt,
             description);
    return line;
}

std::string Frame(const std::string& sql) {
    return "\n:CMD BEGIN:\n" + sql + "\n:CMD END:\n";
}

const char kTiming[] = "\n:CMD PROCESSED IN T SECS:\n";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// What a data source's Driver line names for the SQLite driver here: found
// as the test servers' script finds it (the name odbcinst knows it by, else
// the path of its library); empty when it is not installed.
const std::string& SqliteDriver() {
    static const std::string driver = [] {
        std::string found = Shell("bash -c '. " QUERIST_SOURCE_DIR "/scripts/odbc-drivers.sh && "
                                  "odbc_driver sqlite'");
        if (!found.empty() && found.back() == '\n') found.pop_back();
        return found;
    }();
    return driver;
}

// A private SQLite data source in a fresh directory.
class SqliteTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(SqliteDriver().empty()) << "the SQLite ODBC driver is not installed";
        dir_ = TempDir();
        ASSERT_FALSE(dir_.empty());
        std::ofstream(dir_ + "/odbc.ini") << "[e2e]\nDriver = " << SqliteDriver() << "\nDatabase = "
                                          << dir_ << "/e2e.db\nStepAPI = 1\n";
        env_ = {"ODBCINI=" + dir_ + "/odbc.ini"};
    }
    void TearDown() override {
        std::string cleanup = "rm -rf '" + dir_ + "'";
        (void)!system(cleanup.c_str());
    }
    ToolRun Run(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"/DB", "e2e"});
        return RunTool(args, input, env_);
    }
    std::string dir_;
    std::vector<std::string> env_;
};

const char kBanner[] = "Kestrova QUERIST version " QUERIST_VERSION " (Release)\n";
const std::string kUsage = std::string("\n") + kBanner +
                           "The latest version can always be found at https://querist.example.org/\n"
                           "\nUsage:   QUERIST [options]\n"
                           "Options: /USER [name]          Username to login as\n"
                           "         /PASS [password]      Password for username\n"
                           "         /DB [database]        Name of ODBC connection to use\n"
                           "         /LOG [filename]       Log results to file\n"
                           "         /APPEND               Append results to file\n"
                           "         /SILENT               Do not decode results\n"
                           "         /COMMAND [cmd]        SQL command to execute\n"
                           "         /CONNECT [string]     ODBC connection string to use instead of /DB\n"
                           "         /MULTILINE            Commands end at ; or GO, not at line end\n"
                           "         /STOPONERROR          Stop at the first failed command\n"
                           "         /MAXVALUE [bytes]     Buffer of a value shown (320; 0: whole values)\n"
                           "Without /PASS the password comes from QUERIST_PASSWORD, or is asked for "
                           "at the terminal\n";
const char kNoDataSource[] = "No data source given: /DB names the ODBC data source to log in to\n";

// Waits up to ten seconds for text to appear in the file at path.
bool WaitForFileText(const std::string& path, const std::string& text) {
    for (int i = 0; i < 1000; i++) {
        if (ReadFile(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(ToolOptions, NoArgumentsPrintsTheUsageTextAndFails) {
    ToolRun run = RunTool({});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, kUsage);
    EXPECT_EQ(run.err, "");
}

// The help and version forms, each the one argument: standard output and success.
struct HelpCase {
    const char* arg;
    std::string out;
};

class ToolHelpTable : public ::testing::TestWithParam<HelpCase> {};

TEST_P(ToolHelpTable, PrintsAndSucceeds) {
    ToolRun run = RunTool({GetParam().arg});
    EXPECT_EQ(run.out, GetParam().out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, ToolHelpTable,
                         ::testing::Values(HelpCase{"--help", kUsage}, HelpCase{"-h", kUsage},
                                           HelpCase{"-?", kUsage}, HelpCase{"/?", kUsage},
                                           HelpCase{"--version", kBanner}));

// Option lines that never reach a data source: what is printed on standard
// output and on standard error, and the exit code.
struct OptionCase {
    std::vector<std::string> args;
    std::string out;
    std::string err;
};

class ToolOptionTable : public ::testing::TestWithParam<OptionCase> {};

// Run under the name "querist", which the lengths of the command line count.
TEST_P(ToolOptionTable, PrintsExactlyAndFails) {
    ToolRun run = RunToolNamed("querist", GetParam().args);
    EXPECT_EQ(run.out, GetParam().out);
    EXPECT_EQ(run.err, GetParam().err);
    EXPECT_EQ(run.exitCode, 1);
}

INSTANTIATE_TEST_SUITE_P(
    NoDataSource, ToolOptionTable,
    ::testing::Values(
        OptionCase{{"/DB"}, kUsage, kNoDataSource},
        OptionCase{{"/USER", "x"}, kUsage, kNoDataSource},
        OptionCase{{"/FOO", "bar", "/SILENT"},
                   "Unknown command [/FOO]\nUnknown command [bar]\n" + kUsage, kNoDataSource},
        OptionCase{{"-user", "u", "-append", "x"}, "Unknown command [x]\n" + kUsage, kNoDataSource},
        // An option that needs a value and is followed by another option is
        // refused before anything else: no usage, no login.
        OptionCase{{"/USER", "/PASS", "x"}, "The option /USER needs a value; /PASS is an option, not a value\n", ""},
        OptionCase{{"/DB", "x", "-log", "--multiline"},
                   "The option -log needs a value; --multiline is an option, not a value\n", ""},
        // A help form among other arguments is no help.
        OptionCase{{"--help", "/USER", "x"}, "Unknown command [--help]\n" + kUsage, kNoDataSource},
        OptionCase{{"/PASS", ""},
                   "Argument 2 is empty; an empty value cannot be given on the command line\n", ""},
        // "querist /COMMAND " and the 400 characters.
        OptionCase{{"/COMMAND", std::string(400, 'a')},
                   "The command line is too long (417 characters, at most 319); "
                   "give long commands at the prompt, "
                       "through standard input\n", ""},
        // The driver manager takes 32 characters; the tool refuses more before logging in.
        OptionCase{{"/DB", std::string(33, 'd'), "/COMMAND", "select 1"},
                   "The data source name [" + std::string(33, 'd') +
                       "] is too long: a data source name has at most 32 characters\n", ""}));

TEST(ToolLogin, UnknownDataSourceIsReportedAndFails) {
    ToolRun run = RunTool({"/DB", "no_such_dsn", "/USER", "u", "/COMMAND", "select 1"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out.rfind("Logging into 'no_such_dsn' using account 'u'...\nERR: Pre-> [IM002] ", 0), 0u)
        << run.out;
    // One try, and no report of a logout from a login that never was.
    EXPECT_NE(run.out.find("\nERR: (Disconnected) Unable to Connect (1) to 'no_such_dsn'\n"),
              std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("08003"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Unable to Disconnect"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(":CMD BEGIN:"), std::string::npos);
}

TEST_F(SqliteTool, ReportOfTwoColumnsAndOneRowIsExact) {
    ASSERT_EQ(Run({}, "create table t (a integer, b varchar(10))\ninsert into t values (1, 'x')\n")
                  .exitCode, 0);
    const std::string sql = "select a, b from t";
    ToolRun run = Run({"/USER", "me", "/COMMAND", sql});
    std::string listing = kHeader + ColumnLine("a", 1, 2, 11, 4, 3, "Integer") +
                          ColumnLine("b", 2, 2, 10, 12, 2, "Char");
    EXPECT_EQ(MaskTimes(run.out), "Logging into 'e2e' using account 'me'...\n" + Frame(sql) +
                                      listing + listing + "'1' 'x' \n" + kTiming);
    EXPECT_EQ(run.exitCode, 0);
}

TEST_F(SqliteTool, StatementWithoutResultPrintsBothHeadersOnly) {
    ToolRun run = Run({"/COMMAND", "create table t (a integer)"});
    EXPECT_EQ(MaskTimes(run.out), "Logging into 'e2e' using account ''...\n" +
                                      Frame("create table t (a integer)") + kHeader + kHeader +
                                      kTiming);
    EXPECT_EQ(run.exitCode, 0);
}

TEST_F(SqliteTool, PipedLinesRunInOrderAndEndAtEndOfInput) {
    ToolRun run = Run({}, "create table t (a integer, b varchar(10))\r\n"
                          "insert into t values (5, NULL)\n"
                          "select a, b from t where a > 100\n"
                          "select a, b, '%d' from t");
    std::string out = MaskTimes(run.out);
    EXPECT_EQ(run.exitCode, 0) << out;
    EXPECT_NE(out.find(Frame("create table t (a integer, b varchar(10))")), std::string::npos);
    // A result with columns and no rows: the listings and nothing else.
    std::string noRows = Frame("select a, b from t where a > 100") + kHeader +
                         ColumnLine("a", 1, 2, 11, 4, 3, "Integer") +
                         ColumnLine("b", 2, 2, 10, 12, 2, "Char");
    EXPECT_NE(out.find(noRows + kHeader), std::string::npos) << out;
    EXPECT_NE(out.find(Frame("select a, b, '%d' from t")), std::string::npos);
    EXPECT_NE(out.find("\n'5' '' '%d' \n"), std::string::npos) << out;
    EXPECT_EQ(out.find("CMD> "), std::string::npos) << "piped input shows no prompt";
}

// A script's lines are data: a line too long for the prompt is not run in
// part (the DELETE would have taken every row), control bytes stay in the
// command, a NUL byte refuses its own line only, and blank lines run
// nothing: no report, no reconnection, no failure at the end.
TEST_F(SqliteTool, PipedScriptRunsEveryLineAsItStandsAndNothingElse) {
    const std::string script =
        "create table t (id integer, v varchar(40))\n"
        "insert into t values (1, 'a')\n"
        "DELETE FROM t" + std::string(10240, ' ') + "WHERE id = 1\n"
        "insert into t values (2, 'col1\tcol2\b\x1b\x04\xc3\xa9')\n"
        "select\tcount(*)\tfrom\tt\n" +
        std::string("select 1\0\n", 10) +
        "select hex(v) from t where id = 2\n"
        "\n   \t\r\n";
    ToolRun run = Run({}, script);
    std::string out = MaskTimes(run.out);
    EXPECT_NE(out.find("\nThe line is too long (10265 characters, at most 10230); it was not run\n"),
              std::string::npos) << out.substr(0, 2000);
    EXPECT_EQ(out.find("DELETE"), std::string::npos) << "no part of the long line ran";
    EXPECT_NE(out.find(Frame("select\tcount(*)\tfrom\tt")), std::string::npos) << out;
    EXPECT_NE(out.find("\n'2' \n"), std::string::npos) << "both rows are still there:\n" << out;
    EXPECT_NE(out.find("The line holds a NUL byte after 8 characters; it was not run\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find("\n'636F6C3109636F6C32081B04C3A9' \n"), std::string::npos) << out;
    EXPECT_EQ(out.find("ERR:"), std::string::npos) << out;
    EXPECT_EQ(out.find("reconnecting"), std::string::npos) << out;
    EXPECT_EQ(run.exitCode, 0) << "a blank last line leaves the last command's success";
}

TEST_F(SqliteTool, FailedCommandIsReportedOnceAndFails) {
    ToolRun run = Run({"/COMMAND", "selec 1"});
    const std::string& out = run.out;
    EXPECT_EQ(run.exitCode, 1) << out;
    size_t first = out.find("selec 1\nERR: (e2e) [");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("] Unable to execute last command\n   : ", first), std::string::npos);
    EXPECT_EQ(out.find("selec 1\nERR:", first + 1), std::string::npos) << "run once: " << out;
    EXPECT_EQ(out.find("Disconnection detected"), std::string::npos) << out;
    EXPECT_EQ(out.find(kHeader), std::string::npos) << "a failed command lists no columns";
}

// The results log holds the report of a failure where the console shows
// it, with the log's line ends; the lines around it are those of today.
TEST_F(SqliteTool, FailureReportIsInTheResultsLogInItsPlace) {
    const std::string log = dir_ + "/results.log";
    ToolRun run = Run({"/LOG", log}, "selec 1\nselect 2\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    std::string logged = ReadFile(log);
    const std::string report = "selec 1\r\n:CMD END:\r\nselec 1\r\nERR: (e2e) [";
    ASSERT_NE(logged.find(report), std::string::npos) << logged;
    size_t message = logged.find("] Unable to execute last command\r\n   : ");
    ASSERT_NE(message, std::string::npos) << logged;
    EXPECT_EQ(logged.find("\r\n\r\n:CMD PROCESSED IN ", message), logged.find("\r\n\r\n:CMD PROCESSED IN "))
        << "the report comes before the failed command's timing line: " << logged;
    EXPECT_EQ(Replace(logged.substr(0, logged.find("ERR: (e2e) [")), "\r\n", "\n"),
              "Logging into 'e2e' using account ''...\n" + Frame("selec 1") + "selec 1\n");
}

TEST_F(SqliteTool, LastCommandDecidesTheExitCode) {
    EXPECT_EQ(Run({}, "selec 1\nselect 1\n").exitCode, 0);
    EXPECT_EQ(Run({}, "select 1\nselec 1\n").exitCode, 1);
    EXPECT_EQ(Run({}, "quit\n").exitCode, 1) << "a prompt left without a command fails";
}

TEST_F(SqliteTool, ResultsLogHoldsTheWholeReportWithCrLf) {
    std::string log = dir_ + "/a/b/c/results.log";
    ToolRun run = Run({"/LOG", log, "/COMMAND", "select 1 as a"});
    std::string text = MaskTimes(ReadFile(log));
    std::string expected = "Logging into 'e2e' using account ''...\n" + Frame("select 1 as a") +
                           kHeader + ColumnLine("a", 1, 1, 255, 12, 2, "Char") + "'1' \n" + kTiming;
    EXPECT_EQ(text, Replace(expected, "\n", "\r\n"));
    EXPECT_EQ(run.exitCode, 0);
}

TEST_F(SqliteTool, SilentKeepsOnlyTheLibraryListingOnTheConsole) {
    std::string log = dir_ + "/results.log";
    ToolRun run = Run({"/SILENT", "/LOG", log, "/COMMAND", "select 1 as a"});
    EXPECT_EQ(run.out, kHeader + ColumnLine("a", 1, 1, 255, 12, 2, "Char"));
    EXPECT_NE(ReadFile(log).find("'1' \r\n"), std::string::npos);
    ToolRun quiet = Run({"/SILENT", "/COMMAND", "select 1 as a"});
    EXPECT_EQ(quiet.out, kHeader + ColumnLine("a", 1, 1, 255, 12, 2, "Char"));
}

TEST_F(SqliteTool, LogIsEmptiedUnlessAppending) {
    std::string log = dir_ + "/results.log";
    std::ofstream(log) << "earlier\r\n";
    Run({"/LOG", log, "/APPEND", "/COMMAND", "select 1"});
    std::string appended = ReadFile(log);
    EXPECT_EQ(appended.rfind("earlier\r\nLogging into 'e2e'", 0), 0u) << appended;
    Run({"/LOG", log, "/COMMAND", "select 1"});
    EXPECT_EQ(ReadFile(log).rfind("Logging into 'e2e'", 0), 0u);
}

// Outside an interactive prompt Ctrl-C (SIGINT) ends the tool with 130:
// piped input waiting for its next line, and a runaway /COMMAND, whose
// login line and frame were still held back and are written out first.
TEST_F(SqliteTool, InterruptEndsPipedAndCommandRunsWithTheirOutput) {
    const std::string runaway =
        "with recursive c(x) as (select 1 union all select x + 1 from c where x < 1000000000) "
        "select count(*) from c";
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* input;  // written to standard input, which stays open
        bool awaited;       // the signal waits for shown; else for the query to keep the tool busy
        std::string shown;  // output there after the end
    } kCases[] = {
        {"piped", {"/DB", "e2e"}, "select 7\n", true, "'7' \n\n:CMD PROCESSED IN "},
        {"command", {"/DB", "e2e", "/COMMAND", runaway}, "", false,
         "\n:CMD BEGIN:\n" + runaway + "\n:CMD END:\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir_ + "/out-" + c.name;
        PipedRun run = StartPiped(c.args, out, env_);
        ASSERT_EQ(write(run.input, c.input, strlen(c.input)), static_cast<ssize_t>(strlen(c.input)));
        if (c.awaited) {
            ASSERT_TRUE(WaitForFileText(out, c.shown)) << ReadFile(out);
        } else {
            ASSERT_TRUE(WaitForCpu(run.pid, 300)) << "the runaway query runs";
        }
        kill(run.pid, SIGINT);
        EXPECT_EQ(PipedFinish(run), 128 + SIGINT);
        std::string text = ReadFile(out);
        EXPECT_EQ(text.rfind("Logging into 'e2e' using account ''...\n\n:CMD BEGIN:\n", 0), 0u) << text;
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    }
}

// A forgotten option value is refused before anything is made: no file
// named after the next option, no login.
TEST_F(SqliteTool, OptionFollowedByAnotherOptionIsRefusedAndCreatesNothing) {
    ToolRun run = Run({"/LOG", "/COMMAND", "select 1"});
    EXPECT_EQ(run.out, "The option /LOG needs a value; /COMMAND is an option, not a value\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 1);
    struct stat status = {};
    EXPECT_NE(stat("/COMMAND", &status), 0) << "a file /COMMAND was made";
}

// A command of the statement mode longer than its limit is refused, and
// nothing after it runs.
TEST_F(SqliteTool, StatementOverTheLimitIsRefusedAndEndsTheRun) {
    std::string script = "select 1;\nselect '";
    for (int i = 0; i < 17000; i++) script += std::string(999, 'x') + "\n";
    ToolRun run = Run({"/MULTILINE"}, script + "';\nselect 2;\n");
    EXPECT_NE(run.out.find("\nThe command that starts at line 2 is too long (more than 16777216 "
                           "characters); it was not run, and the input after it is not read\n"),
              std::string::npos) << run.out.substr(0, 500);
    EXPECT_EQ(run.out.find("xxx"), std::string::npos) << "no part of it ran";
    EXPECT_EQ(run.out.find("select 2"), std::string::npos);
    EXPECT_EQ(run.err, "1 of 2 commands failed\n");
    EXPECT_EQ(run.exitCode, 1);
}

TEST_F(SqliteTool, PasswordIsNeverShown) {
    const std::string secret = "Sekr3t-pw";
    std::string log = dir_ + "/results.log";
    ToolRun run = Run({"/USER", "me", "/PASS", secret, "/LOG", log, "/COMMAND", "selec 1"});
    EXPECT_EQ(run.out.find(secret), std::string::npos);
    EXPECT_EQ(run.err.find(secret), std::string::npos);
    const std::string logged = ReadFile(log);
    EXPECT_NE(logged.find("selec 1\r\n:CMD END:\r\n"), std::string::npos) << "the log holds the run";
    EXPECT_EQ(logged.find(secret), std::string::npos);
}

namespace {

// The last 200 bytes of text, or all of it.
std::string Tail(const std::string& text) {
    return text.substr(text.size() > 200 ? text.size() - 200 : 0);
}

}  // namespace

// Started with SIGHUP and SIGINT ignored, as nohup and a shell's background
// job start it, the tool keeps them ignored and runs on.
TEST_F(SqliteTool, InheritedIgnoredHangupAndInterruptDoNotStopTheRun) {
    std::string out = dir_ + "/out";
    signal(SIGHUP, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    PipedRun run = StartPiped({"/DB", "e2e"}, out, env_);
    signal(SIGHUP, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    ASSERT_TRUE(WaitForFileText(out, "Logging into 'e2e'")) << "the tool waits for its input";
    // A signal the tool did not ignore would end it before it reads the
    // input written after the signal was sent.
    kill(run.pid, SIGHUP);
    kill(run.pid, SIGINT);
    std::string input = "select 1\n";
    ASSERT_EQ(write(run.input, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    EXPECT_EQ(PipedFinish(run), 0);
    EXPECT_NE(ReadFile(out).find("'1' \n"), std::string::npos) << ReadFile(out);
}

// An interrupt while rows with long columns (read one value at a time) are
// printed ends the run after a whole row, on the console and in the log.
TEST_F(SqliteTool, InterruptEndsOutputAtARowBoundary) {
    std::string columns, values, pattern;
    for (char c = 'a'; c <= 'h'; c++) {
        columns += std::string(columns.empty() ? "" : ", ") + c;
        values += std::string(values.empty() ? "" : ", ") + "x || '" + c + "'";
        if (c > 'a') pattern += std::string("'\\2") + c + "' ";
    }
    ASSERT_EQ(Run({}, "create table t (" + Replace(columns, ",", " text,") + " text)\n"
                      "insert into t with recursive c(x) as (select 1 union all select x + 1 "
                      "from c where x < 30000) select " + values + " from c\n").exitCode, 0);
    const std::regex kLastRow("(^|\n)'([0-9]+)a' " + pattern + "\r?\n$");
    for (int attempt = 0; attempt < 3; attempt++) {  // the interrupt falls at a new place each time
        std::string out = dir_ + "/out" + std::to_string(attempt);
        std::string log = dir_ + "/results" + std::to_string(attempt) + ".log";
        PipedRun run = StartPiped({"/DB", "e2e", "/LOG", log}, out, env_);
        std::string input = "select " + columns + " from t\n";
        ASSERT_EQ(write(run.input, input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ASSERT_TRUE(WaitForFileText(out, "'3000a' ")) << "rows are being printed";
        kill(run.pid, SIGINT);
        EXPECT_EQ(PipedFinish(run), 128 + SIGINT);
        std::string shown = ReadFile(out), logged = ReadFile(log);
        EXPECT_TRUE(std::regex_search(shown, kLastRow)) << Tail(shown);
        EXPECT_TRUE(std::regex_search(logged, kLastRow)) << Tail(logged);
    }
}

// A value and a command text holding terminal controls: escaped on a
// terminal, every byte as it is through a pipe and in the results log.
TEST_F(SqliteTool, TerminalControlsAreEscapedOnATerminalOnly) {
    const std::string sql = "select 'A' || char(27) || '[2J' || char(27) || '[6n' || char(155) || "
                            "cast(x'9b' as text) || char(7) || '\xc3\xa9\xf0\x9f\x98\x80' as v, "
                            "'\x1b]0;title\x07!' as w";
    const std::string value = "A\x1b[2J\x1b[6n\xc2\x9b\x9b\x07\xc3\xa9\xf0\x9f\x98\x80";
    const std::string escaped =
        "A\\x1B[2J\\x1B[6n\\xC2\\x9B\\x9B\\x07\xc3\xa9\xf0\x9f\x98\x80";
    std::string log = dir_ + "/results.log";
    std::vector<std::string> args = {"/DB", "e2e", "/LOG", log, "/COMMAND", sql};
    PtyRun pty = StartOnPty(args, env_);
    EXPECT_EQ(PtyFinish(pty), 0) << pty.screen;
    PtyClose(pty);
    const std::string title = "\\x1B]0;title\\x07!";
    EXPECT_NE(pty.screen.find("'" + escaped + "' '" + title + "' \r\n"), std::string::npos) << pty.screen;
    EXPECT_NE(pty.screen.find("'" + title + "' as w\r\n:CMD END:"), std::string::npos) << pty.screen;
    for (char control : {'\x1b', '\x07', '\x9b'})
        EXPECT_EQ(pty.screen.find(control), std::string::npos) << static_cast<int>(control);
    const std::string row = "'" + value + "' '\x1b]0;title\x07!' ";
    EXPECT_NE(ReadFile(log).find(row + "\r\n"), std::string::npos);

    ToolRun piped = RunTool(args, "", env_);
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_NE(piped.out.find("\n" + sql + "\n:CMD END:\n"), std::string::npos) << piped.out;
    EXPECT_NE(piped.out.find(row + "\n"), std::string::npos) << piped.out;
    EXPECT_NE(ReadFile(log).find(row + "\r\n"), std::string::npos);
}

// ---- the prompt on a terminal ----------------------------------------------

namespace {

// What the terminal shows for text the tool wrote: each line feed as CR LF.
std::string OnScreen(const std::string& text) { return Replace(text, "\n", "\r\n"); }

// The line editor's end of a line: the cursor goes below it and the next
// prompt follows.
const std::string kNewPrompt = "\r\nCMD> ";

// The terminal modes the tool's side of the pseudo-terminal has now.
struct termios SlaveTermios(int master) {
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    struct termios t = {};
    tcgetattr(slave, &t);
    close(slave);
    return t;
}

std::string Modes(const struct termios& t) {
    return std::to_string(t.c_iflag) + "/" + std::to_string(t.c_oflag) + "/" +
           std::to_string(t.c_lflag);
}

std::string SlaveModes(int master) { return Modes(SlaveTermios(master)); }

// The modes a new pseudo-terminal starts with: those the tool finds on its
// own before it changes them (read from the tool's terminal after the start,
// they could already be the tool's key mode).
std::string FreshModes() {
    int master = -1, slave = -1;
    struct termios t = {};
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
        tcgetattr(slave, &t);
        close(slave);
        close(master);
    }
    return Modes(t);
}

// Types a line at the prompt and waits until its report is done and the
// prompt is back; returns where the report starts on the screen.
size_t RunLine(PtyRun& run, const std::string& line) {
    size_t mark = run.screen.size();
    PtyType(run, line + "\r");
    EXPECT_TRUE(PtyWaitFor(run, ":CMD PROCESSED IN", mark)) << run.screen.substr(mark);
    EXPECT_TRUE(PtyWaitFor(run, "CMD> ", run.screen.find(":CMD PROCESSED IN", mark)));
    return mark;
}

// Types keys and Enter at the prompt and expects command to be the one that
// runs; returns where its report starts on the screen.
size_t ExpectRun(PtyRun& run, const std::string& keys, const std::string& command) {
    size_t mark = RunLine(run, keys);
    EXPECT_NE(run.screen.find(OnScreen(Frame(command)), mark), std::string::npos) << run.screen.substr(mark);
    return mark;
}

// Quits the prompt and expects the tool's exit code.
void QuitWith(PtyRun& run, int exitCode) {
    PtyType(run, "quit\r");
    EXPECT_EQ(PtyFinish(run), exitCode) << run.screen.substr(run.screen.size() > 300 ? run.screen.size() - 300 : 0);
    PtyClose(run);
}

// Waits up to ten seconds for the terminal to leave line mode; true when it did.
bool WaitForKeyMode(int master) {
    for (int i = 0; i < 1000; i++) {
        if (!(SlaveTermios(master).c_lflag & ICANON)) return true;
        usleep(10000);
    }
    return false;
}

}  // namespace

class SqlitePrompt : public SqliteTool {
protected:
    // Starts the tool and waits until its prompt shows and it reads keys one
    // by one: keys typed while the terminal is still in line mode would be
    // echoed and cut to a line by the terminal, not by the tool.
    PtyRun Start(const std::vector<std::string>& options = {}) {
        before_ = FreshModes();
        std::vector<std::string> args = {"/DB", "e2e"};
        args.insert(args.end(), options.begin(), options.end());
        PtyRun run = StartOnPty(args, env_);
        EXPECT_TRUE(PtyWaitFor(run, "CMD> ")) << run.screen;
        EXPECT_TRUE(WaitForKeyMode(run.master));
        return run;
    }
    std::string before_;
};

TEST_F(SqlitePrompt, EditsRecallsAndQuits) {
    PtyRun run = Start();
    PtyType(run, "\x7fselect 1 as ax\x7f\r");
    ASSERT_TRUE(PtyWaitFor(run, ":CMD PROCESSED IN")) << run.screen;
    EXPECT_NE(run.screen.find(OnScreen(Frame("select 1 as a"))), std::string::npos) << run.screen;
    ASSERT_TRUE(PtyWaitFor(run, "CMD> ", run.screen.find(":CMD PROCESSED IN")));
    size_t mark = run.screen.size();
    PtyType(run, "\x1b[A");  // Up: the line just run comes back
    ASSERT_TRUE(PtyWaitFor(run, "select 1 as a", mark)) << run.screen.substr(mark);
    PtyType(run, "\x1b[B\x1b[A\r");  // Down to the fresh line, Up again, Enter
    ASSERT_TRUE(PtyWaitFor(run, ":CMD PROCESSED IN", mark)) << run.screen.substr(mark);
    EXPECT_NE(run.screen.find(OnScreen(Frame("select 1 as a")), mark), std::string::npos);
    ASSERT_TRUE(PtyWaitFor(run, "CMD> ", run.screen.find(":CMD PROCESSED IN", mark)));
    mark = run.screen.size();
    PtyType(run, " \r");  // a blank line runs nothing and shows the prompt again
    ASSERT_TRUE(PtyWaitFor(run, kNewPrompt, mark)) << run.screen.substr(mark);
    PtyType(run, "select hex('\xc3\xa9\x7fx')\r");
    ASSERT_TRUE(PtyWaitFor(run, "'78' ", mark)) << run.screen.substr(mark);
    EXPECT_EQ(run.screen.find(":CMD BEGIN:\r\n \r\n:CMD END:", mark), std::string::npos);
    PtyType(run, "qUiT\r");
    EXPECT_EQ(PtyFinish(run), 0) << run.screen;
    EXPECT_EQ(SlaveModes(run.master), before_);
    PtyClose(run);
}

TEST_F(SqlitePrompt, LongLinesAreRefusedForTheirLengthOnly) {
    const struct {
        std::string keys;  // typed before Enter
        size_t length;     // characters of the line that ends
        std::string told;  // what the end of the line shows
    } kCases[] = {
        // Past the limit and back within it: the line runs.
        {std::string(10241, 'a') + std::string(22, '\x7f'), 10219, ":CMD PROCESSED IN"},
        {std::string(10231, 'b'), 10231,
         "The line is too long (10231 characters, at most 10230); it was not run"},
    };
    PtyRun run = Start();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.length);
        size_t mark = run.screen.size();
        for (size_t at = 0; at < c.keys.size(); at += 1000) PtyType(run, c.keys.substr(at, 1000));
        PtyType(run, "\r");
        ASSERT_TRUE(PtyWaitFor(run, c.told, mark, 60000)) << Tail(run.screen);
        ASSERT_TRUE(PtyWaitFor(run, "CMD> ", run.screen.find(c.told, mark))) << Tail(run.screen);
        const std::string after = run.screen.substr(mark);
        EXPECT_EQ(after.find("NUL"), std::string::npos) << Tail(after);
        EXPECT_EQ(after.find('\a'), std::string::npos) << "no bell for a long line";
        EXPECT_EQ(after.find(OnScreen(Frame(std::string(c.length, 'a')))) != std::string::npos,
                  c.length <= 10230) << Tail(after);
    }
    PtyType(run, "quit\r");
    EXPECT_EQ(PtyFinish(run), 1) << "the refused line was the last command";
    PtyClose(run);
}

// Function keys (the Linux console's among them) change nothing, Esc right
// before Enter still ends the line, and a short line recalled over one
// that wrapped takes its place whole.
TEST_F(SqlitePrompt, FunctionKeysEscEnterAndRecallOverAWrappedLine) {
    PtyRun run = Start();
    PtyType(run, "sel\x1b[[Aect\x1b[[E\x1b[15~\x1bOP\x1b[5~\x1b[1;5A 5\x1b\r");
    ASSERT_TRUE(PtyWaitFor(run, "'5' ")) << run.screen;
    EXPECT_NE(run.screen.find(OnScreen(Frame("select 5"))), std::string::npos) << run.screen;
    ASSERT_TRUE(PtyWaitFor(run, "CMD> ", run.screen.find("'5' ")));
    size_t mark = run.screen.size();
    PtyType(run, std::string(250, 'x') + "\x1b[A\r");  // two rows of the 200 columns
    ASSERT_TRUE(PtyWaitFor(run, "'5' ", mark)) << run.screen.substr(mark);
    PtyType(run, "quit\r");
    EXPECT_EQ(PtyFinish(run), 0) << run.screen;
    PtyClose(run);
}

// Ctrl-D ends the prompt only on an empty line; Ctrl-C at the prompt
// clears the line and the tool stays.
TEST_F(SqlitePrompt, CtrlDAndCtrlCNeverRunAHalfTypedLine) {
    PtyRun run = Start();
    PtyType(run, "delete from t\x04");
    ASSERT_TRUE(PtyWaitFor(run, "CMD> delete from t")) << run.screen;
    size_t typed = run.screen.size();
    PtyType(run, "\x03");
    ASSERT_TRUE(PtyWaitFor(run, kNewPrompt, typed)) << run.screen;
    PtyType(run, "select 8\x04\r");
    ASSERT_TRUE(PtyWaitFor(run, "'8' ")) << run.screen;
    EXPECT_NE(run.screen.find(OnScreen(Frame("select 8"))), std::string::npos) << run.screen;
    EXPECT_EQ(run.screen.find("delete from t", run.screen.find(":CMD BEGIN:")), std::string::npos);
    // Ctrl-D goes to the prompt, not to the terminal's line mode while the
    // report is still written: a Ctrl-D typed ahead there is no key.
    ASSERT_TRUE(PtyWaitFor(run, "SECS:" + kNewPrompt)) << run.screen;
    size_t mark = run.screen.size();
    PtyType(run, "\x04");
    EXPECT_EQ(PtyFinish(run), 0) << run.screen.substr(mark);
    EXPECT_EQ(SlaveModes(run.master), before_);
    PtyClose(run);
}

// The editing keys, as an xterm sends them: what each case types, then
// Enter, and the command that runs.
TEST_F(SqlitePrompt, EditingKeysGiveTheLineTheyShould) {
    const std::string left = "\x1b[D", right = "\x1b[C";
    std::string eightLeft;
    for (int i = 0; i < 8; i++) eightLeft += left;
    const struct {
        const char* name;
        std::string keys;
        const char* runs;
    } kCases[] = {
        {"Left", "select 'ac' as v;" + eightLeft + "b", "select 'abc' as v;"},
        {"Right", "selct 1\x1b[H" + right + right + right + "e", "select 1"},
        {"HomeAndEnd", "elect 1\x1b[Hs\x1b[F" "2", "select 12"},
        {"HomeAndEndOfOtherTerminals", "elect 1\x1b[1~s\x1b[4~" "3\x1bOH\x1bOF", "select 13"},
        {"CtrlAAndCtrlE", "elect 3\x01s\x05" "4", "select 34"},
        {"Delete", "sselect 5\x1b[H\x1b[3~", "select 5"},
        {"CtrlKKillsToTheEnd", "select 6 junk" + left + left + left + left + left + "\x0b", "select 6"},
        {"CtrlUKillsToTheStart", "junk\x15select 7", "select 7"},
        {"CtrlWRubsOutAWord", "select 8 junk\x17", "select 8 "},
        {"AltBAndAltF", "select 1 as v\x1b" "b\x1b" "b\x1b" "b2 + \x1b[H\x1b" "f,0", "select,0 2 + 1 as v"},
        {"CtrlLKeepsTheLine", "select 4\x0c" "2", "select 42"},
        {"TabCompletesAKeyword", "sel\t9 fr\tx", "select 9 from x"},
        {"TabCompletesInTheCaseTyped", "SEL\t10", "SELECT 10"},
    };
    PtyRun run = Start();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ExpectRun(run, c.keys, c.runs);
        if (HasFailure()) break;
    }
    QuitWith(run, 0);
}

// Tab with several matches that share nothing more than what is typed
// lists them below the line, the first hundred and then how many more, a
// control character of a name as ^X, and shows the prompt and the line
// again below the list, where typing goes on.
TEST_F(SqlitePrompt, TabListsTheMatchesItCannotChooseAmong) {
    std::string tables = "create table zq_alpha (a int)\ncreate table zq_beta (b int)\n"
                         "create table \"zx_e\x1b" "c\" (x int)\ncreate table zx_f (f int)\n";
    for (int i = 100; i < 220; i++) tables += "create table zm_" + std::to_string(i) + " (m int)\n";
    ASSERT_EQ(Run({}, tables).exitCode, 0);
    const struct {
        const char* typed;  // before the Tab that lists
        const char* names;  // what the names listed start with
        int listed;         // names listed
        std::string end;    // the list's end
    } kCases[] = {
        {"select 1 from zq\t", "zq_", 2, "\r\nzq_alpha  zq_beta\r\n"},
        {"select 1 from zm_", "zm_", 100, "\r\n(20 more)\r\n"},
        {"select 1 from zx_", "zx_", 2, "\r\nzx_e^[c  zx_f\r\n"},  // a control character as libedit shows it
    };
    PtyRun run = Start();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.typed);
        size_t mark = run.screen.size();
        PtyType(run, std::string(c.typed) + "\t");
        ASSERT_TRUE(PtyWaitFor(run, c.end, mark)) << run.screen.substr(mark);
        size_t end = run.screen.find(c.end, mark) + c.end.size();
        ASSERT_TRUE(PtyWaitFor(run, "CMD> " + Replace(c.typed, "\t", "_"), end)) << run.screen.substr(mark);
        size_t list = run.screen.find("\r\n", mark) + 2;  // the line typed takes one row
        const std::string shown = run.screen.substr(list, end - list);
        int names = 0;
        for (size_t at = shown.find(c.names); at != std::string::npos; at = shown.find(c.names, at + 1)) names++;
        EXPECT_EQ(names, c.listed) << shown;
        ExpectRun(run, "\x15select 3", "select 3");
    }
    QuitWith(run, 0);
}

// A NUL byte never enters a typed line: typed quoted (Ctrl-V Ctrl-@) it
// is refused with a bell, and the line runs without it.
TEST_F(SqlitePrompt, QuotedNulByteNeverEntersTheLine) {
    PtyRun run = Start();
    size_t mark = ExpectRun(run, std::string("select 1\x16\0 as x", 15), "select 1 as x");
    EXPECT_EQ(run.screen.find("NUL", mark), std::string::npos) << run.screen;
    QuitWith(run, 0);
}

// Everything the tool wrote is out before the next prompt shows: with
// standard output a pipe (as under | tee), the report of a command is in
// the pipe once the prompt after it is on the terminal.
TEST_F(SqlitePrompt, ReportIsWrittenOutBeforeTheNextPrompt) {
    const std::string out = dir_ + "/out";
    std::vector<std::string> env = env_;
    PtyRun shell = StartProgramOnPty("/bin/sh", {"-c", std::string(QUERIST_BINARY) + " /DB e2e > " + out}, env);
    ASSERT_TRUE(PtyWaitFor(shell, "CMD> ")) << shell.screen;
    for (int i = 1; i <= 3; i++) {
        size_t mark = shell.screen.size();
        PtyType(shell, "select " + std::to_string(i) + "\r");
        ASSERT_TRUE(PtyWaitFor(shell, "CMD> ", mark)) << shell.screen.substr(mark);
        const std::string written = ReadFile(out);
        EXPECT_NE(written.find("'" + std::to_string(i) + "' \n\n:CMD PROCESSED IN "), std::string::npos)
            << written;
    }
    PtyType(shell, "quit\r");
    EXPECT_EQ(PtyFinish(shell), 0);
    PtyClose(shell);
}

// Keys typed in one burst with Ctrl-C come after it, whenever they are
// read: Up recalls the last line, Ctrl-C clears it, and the quit word typed
// after runs alone.
TEST_F(SqlitePrompt, KeysInTheBurstOfCtrlCComeAfterIt) {
    for (int attempt = 0; attempt < 3; attempt++) {
        SCOPED_TRACE(attempt);
        PtyRun run = Start();
        RunLine(run, "select 5");
        size_t mark = run.screen.size();
        PtyType(run, "\x1b[A\x03quit\r");
        EXPECT_EQ(PtyFinish(run), 0) << run.screen.substr(mark);
        EXPECT_EQ(run.screen.find(":CMD BEGIN:", mark), std::string::npos) << run.screen.substr(mark);
        EXPECT_EQ(SlaveModes(run.master), before_);
        PtyClose(run);
    }
}

// The quit words end the prompt with blanks and a semicolon around them;
// a line with more on it runs as a command.
TEST_F(SqlitePrompt, QuitWordsEndThePromptAndExitOneRuns) {
    PtyRun run = Start();
    RunLine(run, "exit 1");
    EXPECT_NE(run.screen.find(OnScreen(Frame("exit 1") + "exit 1\nERR: (e2e) [")), std::string::npos)
        << run.screen;
    PtyType(run, "  \\Q ; \r");
    EXPECT_EQ(PtyFinish(run), 1) << "the last command failed: " << run.screen;
    EXPECT_EQ(SlaveModes(run.master), before_);
    PtyClose(run);
}

// In the statement mode the further lines of a command show "...> ";
// Ctrl-C there drops the lines gathered; Ctrl-D on a further line ends
// the input with the command unfinished, not run.
TEST_F(SqlitePrompt, StatementModeGathersLinesAndCtrlCDropsThem) {
    PtyRun run = Start({"/MULTILINE"});
    PtyType(run, "delete from t\r");
    ASSERT_TRUE(PtyWaitFor(run, "delete from t\r\n...> ")) << run.screen;
    size_t mark = run.screen.size();
    PtyType(run, "where 1");
    ASSERT_TRUE(PtyWaitFor(run, "where 1", mark)) << run.screen.substr(mark);
    PtyType(run, "\x03");
    ASSERT_TRUE(PtyWaitFor(run, "where 1" + kNewPrompt, mark)) << run.screen.substr(mark);
    mark = run.screen.size();
    PtyType(run, "select 2 as v,\r");
    ASSERT_TRUE(PtyWaitFor(run, "v,\r\n...> ", mark)) << run.screen.substr(mark);
    PtyType(run, "  3 as w;\r");
    ASSERT_TRUE(PtyWaitFor(run, ":CMD PROCESSED IN", mark)) << run.screen.substr(mark);
    EXPECT_NE(run.screen.find(OnScreen(Frame("select 2 as v,\n  3 as w;")), mark), std::string::npos)
        << run.screen.substr(mark);
    EXPECT_NE(run.screen.find("'2' '3' ", mark), std::string::npos) << run.screen.substr(mark);
    EXPECT_EQ(run.screen.find("delete from t\r\n:CMD END:"), std::string::npos) << run.screen;
    ASSERT_TRUE(PtyWaitFor(run, "CMD> ", run.screen.find(":CMD PROCESSED IN", mark)));
    mark = run.screen.size();
    PtyType(run, "select 4\r");
    ASSERT_TRUE(PtyWaitFor(run, "...> ", mark)) << run.screen.substr(mark);
    PtyType(run, "\x04");
    EXPECT_EQ(PtyFinish(run), 1) << run.screen.substr(mark);
    EXPECT_NE(run.screen.find("The input ended inside the command that starts at line 4; it was not run",
                              mark), std::string::npos) << run.screen.substr(mark);
    EXPECT_EQ(SlaveModes(run.master), before_);
    PtyClose(run);
}

// With /STOPONERROR the first failed command at the prompt ends the tool.
TEST_F(SqlitePrompt, StopOnErrorEndsThePromptAtTheFirstFailure) {
    PtyRun run = Start({"/STOPONERROR"});
    RunLine(run, "select 1");
    size_t mark = run.screen.size();
    PtyType(run, "selec 2\r");
    EXPECT_EQ(PtyFinish(run), 1) << run.screen.substr(mark);
    EXPECT_NE(run.screen.find(OnScreen(Frame("selec 2") + "selec 2\nERR: (e2e) ["), mark), std::string::npos)
        << run.screen.substr(mark);
    EXPECT_EQ(run.screen.find("CMD> ", mark), std::string::npos) << "no prompt after the failure";
    EXPECT_EQ(SlaveModes(run.master), before_);
    PtyClose(run);
}

// Keys typed with Ctrl-C among them and no pause, as a fast typist or a
// paste brings them, are taken in their order, 200 times over: each key
// before a Ctrl-C is shown, the Ctrl-C drops the line and shows the prompt
// again below it, and only the line after it runs.
TEST_F(SqlitePrompt, CtrlCAmongKeysTypedWithoutPauseKeepsTheirOrder) {
    const struct {
        const char* keys;    // typed before the line that runs
        std::string screen;  // what they show
    } kRounds[] = {
        {"delete from t\x03", "delete from t" + kNewPrompt},
        {"\x03", kNewPrompt},
        {"x\x03\x03", "x" + kNewPrompt + kNewPrompt},
    };
    PtyRun run = Start();
    for (int i = 0; i < 200; i++) {
        const auto& round = kRounds[i % 3];
        SCOPED_TRACE(i);
        const std::string line = "select " + std::to_string(i);
        size_t mark = run.screen.size();
        PtyType(run, round.keys + line + "\r");
        ASSERT_TRUE(PtyWaitFor(run, ":CMD PROCESSED IN", mark)) << run.screen.substr(mark);
        size_t end = run.screen.find(":CMD PROCESSED IN", mark);
        ASSERT_TRUE(PtyWaitFor(run, "CMD> ", end)) << run.screen.substr(mark);
        const std::string shown = round.screen + line + "\r\n";
        EXPECT_EQ(run.screen.compare(mark, shown.size(), shown), 0) << run.screen.substr(mark);
        const std::string report = run.screen.substr(mark, end - mark);
        EXPECT_NE(report.find(OnScreen(Frame(line))), std::string::npos) << report;
        EXPECT_NE(report.find("\r\n'" + std::to_string(i) + "' \r\n"), std::string::npos) << report;
        if (HasFailure()) break;
    }
    PtyType(run, "quit\r");
    EXPECT_EQ(PtyFinish(run), 0) << run.screen.substr(run.screen.size() > 300 ? run.screen.size() - 300 : 0);
    EXPECT_EQ(SlaveModes(run.master), before_);
    PtyClose(run);
}

namespace {

// The tool at the prompt in a tmux window of 80 columns, on a tmux server
// of its own: keys go in as tmux sends them, and the screen comes back as
// the emulator draws it.
class TmuxPrompt {
public:
    TmuxPrompt(const std::string& odbcIni) : name_("querist-e2e-" + std::to_string(getpid())) {
        Tmux("new-session -d -s " + name_ + " -x 80 -y 10 'env ODBCINI=" + odbcIni +
             " QUERIST_HISTFILE= " + QUERIST_BINARY + " /DB e2e'");
    }
    ~TmuxPrompt() { Tmux("kill-session -t " + name_); }
    // Types text as it is, or a key by its tmux name.
    void Type(const std::string& text) { Tmux("send-keys -t " + name_ + " -l '" + text + "'"); }
    void Key(const std::string& key) { Tmux("send-keys -t " + name_ + " " + key); }
    // The screen as the emulator shows it now, a row a line.
    std::string Screen() { return Tmux("capture-pane -p -t " + name_); }
    // Sets the window's width.
    void Resize(int columns) { Tmux("resize-window -t " + name_ + " -x " + std::to_string(columns)); }
    // Waits up to ten seconds until the rows from row (0 first; -1: the
    // last row that starts with the prompt) of the screen are those of text
    // (rows apart by line feeds) and the rows below them are empty; the
    // screen as last read otherwise.
    std::string WaitForRow(int at, const std::string& text) {
        std::string screen;
        int rows = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        for (int i = 0; i < 1000; i++) {
            screen = Screen();
            int row = at >= 0 ? at : LastPromptRow(screen);
            size_t below = RowStart(screen, row + rows);
            if (below != std::string::npos && screen.compare(RowStart(screen, row), below - RowStart(screen, row),
                                                             text + "\n") == 0 &&
                screen.find_first_not_of('\n', below) == std::string::npos) {
                return "";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return screen;
    }
    // Waits until the tool reads keys one by one on the window's terminal.
    bool WaitForKeyMode() {
        std::string tty = Tmux("display-message -p -t " + name_ + " '#{pane_tty}'");
        tty.erase(tty.find_last_not_of('\n') + 1);
        for (int i = 0; i < 1000; i++) {
            int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY);
            struct termios t = {};
            bool raw = fd >= 0 && tcgetattr(fd, &t) == 0 && !(t.c_lflag & ICANON);
            if (fd >= 0) close(fd);
            if (raw) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    // The last row of the screen that starts with the prompt; 0 for none.
    static int LastPromptRow(const std::string& screen) {
        int last = 0, row = 0;
        for (size_t start = 0; start < screen.size(); row++) {
            if (screen.compare(start, 4, "CMD>") == 0) last = row;
            size_t end = screen.find('\n', start);
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return last;
    }
    // Where row (0 first) of the screen starts, or npos past its end.
    static size_t RowStart(const std::string& screen, int row) {
        size_t start = 0;
        for (int i = 0; i < row && start != std::string::npos; i++) {
            size_t end = screen.find('\n', start);
            start = end == std::string::npos ? end : end + 1;
        }
        return start;
    }
    std::string Tmux(const std::string& arguments) {
        return Shell("tmux -L " + name_ + " " + arguments + " 2>/dev/null");
    }
    std::string name_;
};

}  // namespace

// On a terminal of 80 columns, as its emulator draws it: an 82-character
// line rubbed back to one row leaves no row of it behind, Backspace over a
// wide character rubs out both its columns, a character put in the middle
// of the line pushes the rest on, and a line of wide characters that wraps
// is drawn whole and rubbed back to one row.
TEST_F(SqliteTool, ScreenShowsExactlyTheLineAfterEditing) {
    if (system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
    TmuxPrompt prompt(dir_ + "/odbc.ini");
    ASSERT_EQ(prompt.WaitForRow(1, "CMD>"), "");
    ASSERT_TRUE(prompt.WaitForKeyMode());
    const std::string line = "select 1 as " + std::string(70, 'a');
    prompt.Type(line);
    ASSERT_EQ(prompt.WaitForRow(1, "CMD> " + line.substr(0, 75) + "\n" + line.substr(75)), "");
    for (int i = 0; i < 8; i++) prompt.Key("BSpace");
    EXPECT_EQ(prompt.WaitForRow(1, "CMD> " + line.substr(0, 74)), "");
    prompt.Key("C-c");
    prompt.Type("\xe4\xb8\xad\xe6\x96\x87");
    prompt.Key("BSpace");
    prompt.Type("x");
    EXPECT_EQ(prompt.WaitForRow(2, "CMD> \xe4\xb8\xadx"), "");
    prompt.Key("C-c");
    prompt.Type("select \"ac\" as v");
    for (int i = 0; i < 7; i++) prompt.Key("Left");
    prompt.Type("b");
    EXPECT_EQ(prompt.WaitForRow(3, "CMD> select \"abc\" as v"), "");
    prompt.Key("C-c");
    std::string wide;
    for (int i = 0; i < 40; i++) wide += "\xe4\xb8\xad";
    prompt.Type(wide);  // 85 columns: a wide character that does not fit row 4 starts row 5
    EXPECT_EQ(prompt.WaitForRow(4, "CMD> " + wide.substr(0, 37 * 3) + "\n" + wide.substr(37 * 3)), "");
    for (int i = 0; i < 3; i++) prompt.Key("BSpace");
    EXPECT_EQ(prompt.WaitForRow(4, "CMD> " + wide.substr(0, 37 * 3)), "");
}

// Tab's list of matches under a line that wraps comes right below the
// line's last row, and the line is drawn again whole below the list, with
// typing going on at its end.
TEST_F(SqliteTool, ScreenShowsTheMatchesBetweenTheLineAndItsNewDrawing) {
    if (system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
    TmuxPrompt prompt(dir_ + "/odbc.ini");
    ASSERT_EQ(prompt.WaitForRow(1, "CMD>"), "");
    ASSERT_TRUE(prompt.WaitForKeyMode());
    const std::string line = "select 1 as " + std::string(68, 'a') + ", de";
    const std::string drawn = "CMD> " + line.substr(0, 75) + "\n" + line.substr(75);
    prompt.Type(line);
    ASSERT_EQ(prompt.WaitForRow(1, drawn), "");
    prompt.Key("Tab");
    EXPECT_EQ(prompt.WaitForRow(1, drawn + "\ndefault  delete   desc\n" + drawn), "");
    prompt.Type("sc");
    EXPECT_EQ(prompt.WaitForRow(1, drawn + "\ndefault  delete   desc\n" + drawn + "sc"), "");
}

// A terminal made narrower wraps the line anew: the line is drawn again
// for the new width, whole and once, and editing goes on there.
TEST_F(SqliteTool, ScreenShowsTheLineAgainAfterAResize) {
    if (system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
    TmuxPrompt prompt(dir_ + "/odbc.ini");
    ASSERT_EQ(prompt.WaitForRow(1, "CMD>"), "");
    ASSERT_TRUE(prompt.WaitForKeyMode());
    const std::string line = "select 1 as " + std::string(50, 'a');
    prompt.Type(line);
    ASSERT_EQ(prompt.WaitForRow(1, "CMD> " + line), "");
    prompt.Resize(40);
    EXPECT_EQ(prompt.WaitForRow(-1, "CMD> " + line.substr(0, 35) + "\n" + line.substr(35)), "");
    const std::string screen = prompt.Screen();
    EXPECT_EQ(screen.find("CMD> select"), screen.rfind("CMD> select")) << screen;
    prompt.Type("b");
    EXPECT_EQ(prompt.WaitForRow(-1, "CMD> " + line.substr(0, 35) + "\n" + line.substr(35) + "b"), "");
}

// Ctrl-\\ quits with the system's SIGQUIT status, with the terminal put back.
TEST_F(SqlitePrompt, QuitRestoresTheTerminal) {
    struct rlimit before;
    getrlimit(RLIMIT_CORE, &before);
    struct rlimit noCore = {0, before.rlim_max};
    setrlimit(RLIMIT_CORE, &noCore);  // the tool's core dump is not wanted here
    PtyRun run = Start();
    setrlimit(RLIMIT_CORE, &before);
    PtyType(run, "select");
    ASSERT_TRUE(PtyWaitFor(run, "select"));
    PtyType(run, "\x1c");
    EXPECT_EQ(PtyFinish(run), 128 + SIGQUIT);
    EXPECT_EQ(SlaveModes(run.master), before_);
    PtyClose(run);
}

// Ctrl-Z under a shell with job control stops the tool; fg brings back the
// key mode (no echo by the terminal, keys one by one) and the prompt with
// the line typed so far.
TEST_F(SqlitePrompt, StopAndContinueBringBackTheKeyModeAndTheLine) {
    std::vector<std::string> env = env_;
    env.push_back("PS1=$ ");
    PtyRun shell = StartProgramOnPty("/bin/bash", {"--norc", "--noprofile", "-i"}, env);
    ASSERT_TRUE(PtyWaitFor(shell, "$ ")) << shell.screen;
    PtyType(shell, std::string(QUERIST_BINARY) + " /DB e2e\n");
    ASSERT_TRUE(PtyWaitFor(shell, "CMD> ")) << shell.screen;
    ASSERT_TRUE(WaitForKeyMode(shell.master));
    PtyType(shell, "select 4");
    ASSERT_TRUE(PtyWaitFor(shell, "select 4"));
    PtyType(shell, "\x1a");
    ASSERT_TRUE(PtyWaitFor(shell, "Stopped")) << shell.screen;
    ASSERT_TRUE(PtyWaitFor(shell, "$ ", shell.screen.find("Stopped"))) << shell.screen;
    size_t mark = shell.screen.size();
    PtyType(shell, "fg\n");
    ASSERT_TRUE(PtyWaitFor(shell, "CMD> select 4", mark)) << shell.screen.substr(mark);
    EXPECT_TRUE(WaitForKeyMode(shell.master));
    EXPECT_FALSE(SlaveTermios(shell.master).c_lflag & ECHO);
    mark = shell.screen.size();
    PtyType(shell, "2\r");
    ASSERT_TRUE(PtyWaitFor(shell, "'42' ", mark)) << shell.screen.substr(mark);
    EXPECT_EQ(shell.screen.find("22", mark), std::string::npos) << "a key was shown twice";
    PtyType(shell, "quit\r");
    ASSERT_TRUE(PtyWaitFor(shell, "$ ", shell.screen.find("'42' ", mark))) << shell.screen.substr(mark);
    PtyType(shell, "exit\n");
    EXPECT_EQ(PtyFinish(shell), 0);
    PtyClose(shell);
}

// ---- the prompt's history file ----------------------------------------------

// The prompt with its history file in the test's directory.
class SqliteHistory : public SqlitePrompt {
protected:
    void SetUp() override {
        SqlitePrompt::SetUp();
        history_ = dir_ + "/history";
        env_.push_back("QUERIST_HISTFILE=" + history_);
    }
    // One session that types nothing but quit; returns its exit code.
    int QuitAtOnce() {
        PtyRun run = Start();
        PtyType(run, "quit\r");
        int code = PtyFinish(run);
        PtyClose(run);
        return code;
    }
    std::string history_;
};

// How a session at the prompt ends.
struct Ending {
    const char* name;  // test name suffix
    const char* keys;  // what is typed to end it, or null for a signal
    int exitCode;      // the tool's exit code
};

void PrintTo(const Ending& ending, std::ostream* os) { *os << ending.name; }

class HistoryEnding : public SqliteHistory, public ::testing::WithParamInterface<Ending> {};

// However the session ends, the file holds its lines, oldest first, by the
// rules of the history in memory, and only its owner may read it.
TEST_P(HistoryEnding, WritesTheSessionsLinesReadableByTheOwnerAlone) {
    PtyRun run = Start();
    RunLine(run, "select 1");
    RunLine(run, "select 2");
    RunLine(run, "select 2");  // a repeat of the line before is not kept
    if (GetParam().keys != nullptr) {
        PtyType(run, GetParam().keys);
    } else {
        kill(run.pid, SIGTERM);
    }
    EXPECT_EQ(PtyFinish(run), GetParam().exitCode) << run.screen;
    PtyClose(run);
    EXPECT_EQ(ReadFile(history_), "select 1\nselect 2\n");
    struct stat status = {};
    ASSERT_EQ(stat(history_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, HistoryEnding,
    ::testing::Values(Ending{"Quit", "quit\r", 0}, Ending{"CtrlD", "\x04", 0},
                      Ending{"Sigterm", nullptr, 128 + SIGTERM}),
    [](const ::testing::TestParamInfo<Ending>& p) { return std::string(p.param.name); });

// The next session starts with the lines of the one before: Up recalls them.
TEST_F(SqliteHistory, NextSessionRecallsTheLinesOfTheLast) {
    std::ofstream(history_) << "select 10\nselect 20\n";
    PtyRun run = Start();
    size_t mark = RunLine(run, "\x1b[A\x1b[A");
    EXPECT_NE(run.screen.find("'10' ", mark), std::string::npos) << run.screen.substr(mark);
    PtyType(run, "quit\r");
    EXPECT_EQ(PtyFinish(run), 0);
    PtyClose(run);
    EXPECT_EQ(ReadFile(history_), "select 10\nselect 20\nselect 10\n");
}

// Up and Down (also as Ctrl-P and Ctrl-N, and as terminals in keypad mode
// send them) keep the line being typed, at any length, and the edit made
// to a recalled entry, until the line is entered: Enter runs the line as
// shown, the edits are gone after it, and the file keeps the entries as
// they were entered.
TEST_F(SqliteHistory, UpAndDownKeepTheLineTypedAndTheEditsUntilEnter) {
    const std::string up = "\x1b[A", down = "\x1b[B";
    const std::string longLine = "select '" + std::string(5000, 'x') + "' as v";
    const struct {
        const char* name;
        std::string keys;
        std::string runs;
    } kCases[] = {
        {"line being typed", "select 2" + up + down, "select 2"},
        {"up alone", "select 3" + up + up, "select 1"},
        {"long line being typed", longLine + up + up + down + down, longLine},
        {"edited entry", up + up + "\x7f" "4" + up + down, "select 4"},
        {"edit and line typed", "select 9\x10\x08" "5\x0e\x10", "select 5"},
        {"edits gone after enter", up + "\x1bOA\x1bOA\x1bOA\x1bOA\x1bOB", "select 1"},
    };
    PtyRun run = Start();
    RunLine(run, "select 1");
    std::string file = "select 1\n";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ExpectRun(run, c.keys, c.runs);
        if (HasFailure()) break;
        file += c.runs + "\n";
    }
    QuitWith(run, 0);
    EXPECT_EQ(ReadFile(history_), file);
}

// Ctrl-R searches back through the history, the file's lines among them:
// the newest line holding what is typed is taken, Ctrl-R again goes on to
// an older one, and Enter runs the line found.
TEST_F(SqliteHistory, CtrlRFindsALineOfTheFile) {
    std::ofstream(history_) << "select 'red' as a\nselect 'green' as b\nselect 'dark red' as c\n";
    PtyRun run = Start();
    ExpectRun(run, "\x12red", "select 'dark red' as c");
    ExpectRun(run, "\x12red\x12\x12", "select 'red' as a");
    QuitWith(run, 0);
}

// In the statement mode a command typed over several lines is one entry:
// Up brings the whole command back, Enter runs it again, and the file keeps
// it as one line (its line feeds as 0x01), which the next session recalls
// whole.
TEST_F(SqliteHistory, CommandOverSeveralLinesIsOneEntry) {
    for (int session = 0; session < 2; session++) {
        SCOPED_TRACE(session);
        PtyRun run = Start({"/MULTILINE"});
        if (session == 0) {
            PtyType(run, "select 2 as v,\r");
            ASSERT_TRUE(PtyWaitFor(run, "...> ")) << run.screen;
            RunLine(run, "  3 as w;");
        }
        size_t mark = ExpectRun(run, "\x1b[A", "select 2 as v,\n  3 as w;");
        EXPECT_NE(run.screen.find("'2' '3' ", mark), std::string::npos) << run.screen.substr(mark);
        QuitWith(run, 0);
        EXPECT_EQ(ReadFile(history_), "select 2 as v,\x01  3 as w;\n");
    }
}

// A file is read by the rules of the history in memory (the newest 500
// entries, no blank lines, no repeats, tabs kept as typed) and, when
// damaged, up to the damage.
TEST_F(SqliteHistory, FileIsReadByTheHistoryRulesAndUpToAnyDamage) {
    std::string lines, kept;
    for (int i = 1; i <= 505; i++) {
        std::string line = "select " + std::to_string(i) + "\n";
        lines += line;
        if (i > 5) kept += line;
    }
    const std::string longest(10230, 'x'), tooLong(10231, 'x');
    const struct {
        const char* name;
        std::string file;
        std::string kept;
    } kCases[] = {
        {"newest five hundred", lines, kept},
        {"blank lines and repeat", "a\n\n \t\nb\nb\nc\n", "a\nb\nc\n"},
        {"tab", "select\t1\n", "select\t1\n"},
        {"last line not ended", "a\nb", "a\n"},
        {"control byte", "a\nb\x02\nc\n", "a\n"},
        {"entry over several lines", "a\x01 b\nc\n", "a\x01 b\nc\n"},
        {"longest line", "a\n" + longest + "\n", "a\n" + longest + "\n"},
        {"line too long", "a\n" + tooLong + "\nc\n", "a\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::ofstream(history_, std::ios::binary | std::ios::trunc) << c.file;
        EXPECT_EQ(QuitAtOnce(), 1);
        EXPECT_EQ(ReadFile(history_), c.kept);
    }
}

// Two prompts at once keep the lines of both: a save reads the file again
// and adds its own lines after what another prompt saved meanwhile; a
// signal that ends a prompt adds its lines at the end.
TEST_F(SqliteHistory, TwoPromptsAtOnceKeepTheLinesOfBoth) {
    std::ofstream(history_) << "select 0\n";
    const struct {
        const char* line;    // what the second prompt runs
        const char* ending;  // what ends it; null for SIGTERM
        std::string file;    // the file afterwards
    } kRounds[] = {
        {"select 2", "quit\r", "select 0\nselect 1\nselect 3\nselect 2\n"},
        {"select 4", nullptr, "select 0\nselect 1\nselect 3\nselect 2\nselect 1\nselect 3\nselect 4\n"},
    };
    for (const auto& round : kRounds) {
        PtyRun first = Start();
        PtyRun second = Start();
        RunLine(first, "select 1");
        RunLine(second, round.line);
        RunLine(first, "select 3");
        PtyType(first, "quit\r");
        EXPECT_EQ(PtyFinish(first), 0) << first.screen;
        if (round.ending != nullptr) {
            PtyType(second, round.ending);
        } else {
            kill(second.pid, SIGTERM);
        }
        PtyFinish(second);
        PtyClose(first);
        PtyClose(second);
        EXPECT_EQ(ReadFile(history_), round.file);
    }
}

// Piped input has no history: the file is neither read into it nor written.
TEST_F(SqliteHistory, PipedRunNeverWritesTheFile) {
    EXPECT_EQ(RunTool({"/DB", "e2e"}, "select 1\n", env_).exitCode, 0);
    EXPECT_FALSE(std::ifstream(history_).good()) << "a piped run made the file";
    std::ofstream(history_) << "kept\n";
    EXPECT_EQ(RunTool({"/DB", "e2e"}, "select 1\n", env_).exitCode, 0);
    EXPECT_EQ(ReadFile(history_), "kept\n");
}

// Without QUERIST_HISTFILE the file is ~/.querist_history; an empty value
// switches the file off.
TEST_F(SqliteHistory, HomeHoldsTheFileUnlessTheVariableIsEmpty) {
    const std::string inHome = dir_ + "/.querist_history";
    const std::string odbcIni = env_.front();
    env_ = {odbcIni, "QUERIST_HISTFILE", "HOME=" + dir_};  // a name alone removes the variable
    QuitAtOnce();
    EXPECT_TRUE(std::ifstream(inHome).good()) << "no history file in the home directory";
    unlink(inHome.c_str());
    env_ = {odbcIni, "QUERIST_HISTFILE=", "HOME=" + dir_};
    QuitAtOnce();
    EXPECT_FALSE(std::ifstream(inHome).good()) << "an empty QUERIST_HISTFILE still wrote the file";
}

// A file that cannot be read or written hinders nothing: the prompt runs,
// and only the failed save is reported.
TEST_F(SqliteHistory, UnusableFileIsNoHindrance) {
    env_.back() = "QUERIST_HISTFILE=" + dir_;  // a directory
    PtyRun run = Start();
    RunLine(run, "select 1");
    PtyType(run, "quit\r");
    EXPECT_EQ(PtyFinish(run), 0) << run.screen;
    PtyClose(run);
    EXPECT_NE(run.screen.find("Unable to save the history to [" + dir_ + "]"), std::string::npos)
        << run.screen;
}

// ---- every driver ----------------------------------------------------------

struct Server {
    const char* name;      // test name suffix
    const char* variable;  // environment variable with the data source name
    const char* killSelf;  // statement that ends the own session on the server
};

void PrintTo(const Server& server, std::ostream* os) { *os << server.name; }

class ServerTool : public ::testing::TestWithParam<Server> {
protected:
    void SetUp() override {
        dsn_ = EnvOr(GetParam().variable);
        REQUIRE_DSN(dsn_, GetParam().variable);
        user_ = EnvOr("QUERIST_TEST_USER");
        password_ = EnvOr("QUERIST_TEST_PASSWORD");
    }
    ToolRun Run(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"/DB", dsn_, "/USER", user_, "/PASS", password_});
        return RunTool(args, input);
    }
    std::string dsn_, user_, password_;
};

TEST_P(ServerTool, RunsQueriesOneAfterAnotherOnOneRequest) {
    ToolRun run = Run({}, "select 1\nselect 2\nselect 3\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out.find("ERR:"), std::string::npos) << run.out;
    for (const char* v : {"'1' \n", "'2' \n", "'3' \n"})
        EXPECT_NE(run.out.find(v), std::string::npos) << run.out;
}

TEST_P(ServerTool, WrongPasswordIsRefusedAfterOneTry) {
    ToolRun run = RunTool({"/DB", dsn_, "/USER", user_, "/PASS", "not-the-password", "/COMMAND", "select 1"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("ERR: (Disconnected) Unable to Connect (1) to '" + dsn_ + "'\n"),
              std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("not-the-password"), std::string::npos);
}

TEST_P(ServerTool, KilledSessionIsFollowedByAWorkingCommand) {
    ToolRun run = Run({}, std::string(GetParam().killSelf) + "\nselect 42\n");
    EXPECT_NE(run.out.find("Connection established, resetting Request handle...\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("'42' \n"), std::string::npos) << run.out;
    EXPECT_EQ(run.exitCode, 0) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, ServerTool,
    ::testing::Values(Server{"PostgreSQL", "QUERIST_PG_DSN", "select pg_terminate_backend(pg_backend_pid())"},
                      Server{"MariaDB", "QUERIST_MY_DSN", "kill connection_id()"}),
    [](const ::testing::TestParamInfo<Server>& p) { return std::string(p.param.name); });

// A query that runs far longer than a test waits, and how to tell that a
// later command runs on the same session.
struct Runaway {
    const char* name;      // test name suffix
    const char* variable;  // environment variable with the data source name
    const char* mark;      // statement that marks the session first, or null
    const char* query;     // statement that runs for 30 seconds or more
    const char* session;   // statement whose one value names the own session
    // The administrator's command that prints 1 while session %ID% runs the
    // query, or null where the tool's processor time tells (SQLite, in process).
    const char* running;
};

void PrintTo(const Runaway& runaway, std::ostream* os) { *os << runaway.name; }

class CancelTool : public ::testing::TestWithParam<Runaway> {
protected:
    void SetUp() override {
        dsn_ = EnvOr(GetParam().variable);
        REQUIRE_DSN(dsn_, GetParam().variable);
    }
    std::string dsn_;
};

// Waits up to ten seconds for the runaway query to run on the session.
bool WaitForRunaway(const Runaway& runaway, const PtyRun& run, const std::string& session) {
    if (runaway.running == nullptr) return WaitForCpu(run.pid, 300);
    std::string command = runaway.running;
    command.replace(command.find("%ID%"), 4, session);
    for (int i = 0; i < 200; i++) {
        if (Shell(command + " 2>/dev/null") == "1\n") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The value of the session statement in the report after from.
std::string SessionOf(const std::string& screen, size_t from) {
    size_t quote = screen.find("\r\n'", from);
    if (quote == std::string::npos) return "";
    size_t end = screen.find('\'', quote + 3);
    return end == std::string::npos ? "" : screen.substr(quote + 3, end - quote - 3);
}

// Ctrl-C while a command runs at the prompt cancels it (the report comes
// long before the query would end): the report shows the driver's answer and the timing line, the tool stays
// logged in on the same session, and the command counts as failed. The
// next runaway command is cancelled the same way.
TEST_P(CancelTool, CtrlCCancelsTheRunningCommandAndKeepsTheSession) {
    const Runaway& runaway = GetParam();
    PtyRun run = StartOnPty({"/DB", dsn_, "/USER", EnvOr("QUERIST_TEST_USER"), "/PASS",
                             EnvOr("QUERIST_TEST_PASSWORD")});
    ASSERT_TRUE(PtyWaitFor(run, "CMD> ")) << run.screen;
    if (runaway.mark != nullptr) RunLine(run, runaway.mark);
    std::string before = SessionOf(run.screen, RunLine(run, runaway.session));
    ASSERT_FALSE(before.empty()) << run.screen;
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        size_t mark = run.screen.size();
        PtyType(run, std::string(runaway.query) + "\r");
        ASSERT_TRUE(WaitForRunaway(runaway, run, before)) << run.screen.substr(mark);
        PtyType(run, "\x03");
        ASSERT_TRUE(PtyWaitFor(run, ":CMD PROCESSED IN", mark)) << run.screen.substr(mark);
        ASSERT_TRUE(PtyWaitFor(run, "CMD> ", run.screen.find(":CMD PROCESSED IN", mark)));
        std::string report = run.screen.substr(mark);
        EXPECT_NE(report.find("\r\nERR: (" + dsn_ + ") ["), std::string::npos) << report;
        EXPECT_EQ(report.find("reconnecting"), std::string::npos) << report;
        if (round == 0) {
            EXPECT_EQ(SessionOf(run.screen, RunLine(run, runaway.session)), before)
                << run.screen.substr(mark);
        }
    }
    PtyType(run, "quit\r");
    EXPECT_EQ(PtyFinish(run), 1) << "the cancelled command was the last one";
    PtyClose(run);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, CancelTool,
    ::testing::Values(
        Runaway{"SQLite", "QUERIST_SQLITE_DSN", "create temp table own as select random() as r",
                "with recursive c(x) as (select 1 union all select x + 1 from c where x < 1000000000) "
                "select count(*) from c",
                "select r from own", nullptr},
        Runaway{"PostgreSQL", "QUERIST_PG_DSN", nullptr, "select pg_sleep(30)", "select pg_backend_pid()",
                "$QUERIST_PG_ADMIN -At -c \"select count(*) from pg_stat_activity where pid = %ID% "
                "and state = 'active' and query like '%pg_sleep(30)%'\""},
        Runaway{"MariaDB", "QUERIST_MY_DSN", nullptr, "select sleep(30)", "select connection_id()",
                "$QUERIST_MY_ADMIN -N -e \"select count(*) from information_schema.processlist "
                "where id = %ID% and info = 'select sleep(30)'\""}),
    [](const ::testing::TestParamInfo<Runaway>& p) { return std::string(p.param.name); });


// A table of the test account's data source for the completion tests,
// made by create (when given) before each test and dropped after it.
class CompletionTable : public ::testing::TestWithParam<Server> {
protected:
    CompletionTable(const char* table, const char* create) : table_(table), create_(create) {}
    void SetUp() override {
        dsn_ = EnvOr(GetParam().variable);
        REQUIRE_DSN(dsn_, GetParam().variable);
        args_ = {"/DB", dsn_, "/USER", EnvOr("QUERIST_TEST_USER"), "/PASS", EnvOr("QUERIST_TEST_PASSWORD")};
        ASSERT_EQ(RunTool(args_, "drop table if exists " + table_ + "\n" + create_).exitCode, 0);
    }
    void TearDown() override {
        if (!dsn_.empty()) RunTool(args_, "drop table " + table_ + "\n");
    }
    std::string table_, create_, dsn_;
    std::vector<std::string> args_;
};

// Tab at the prompt completes the names of the data source's tables and
// columns, read at the start: a table made before the prompt starts
// completes, and so does one of its columns.
class CompletionTool : public CompletionTable {
protected:
    CompletionTool() : CompletionTable("zqtab_probe", "create table zqtab_probe (zqcol_value integer)\n") {}
};

TEST_P(CompletionTool, TabCompletesTableAndColumnNames) {
    PtyRun run = StartOnPty(args_);
    ASSERT_TRUE(PtyWaitFor(run, "CMD> ")) << run.screen;
    size_t mark = ExpectRun(run, "select zqc\t from zqt\t", "select zqcol_value  from zqtab_probe ");
    EXPECT_EQ(run.screen.find("ERR:", mark), std::string::npos) << run.screen.substr(mark);
    QuitWith(run, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, CompletionTool,
    ::testing::Values(Server{"SQLite", "QUERIST_SQLITE_DSN", nullptr},
                      Server{"PostgreSQL", "QUERIST_PG_DSN", nullptr},
                      Server{"MariaDB", "QUERIST_MY_DSN", nullptr}),
    [](const ::testing::TestParamInfo<Server>& p) { return std::string(p.param.name); });

// The names are read again at the prompt after a command that logged in
// again: a table made once the prompt had started completes after the
// session ended under the tool and a new login began.
class CompletionAfterLogin : public CompletionTable {
protected:
    CompletionAfterLogin() : CompletionTable("zqtab_later", "") {}
};

TEST_P(CompletionAfterLogin, NamesAreReadAgainAfterALoginAgain) {
    PtyRun run = StartOnPty(args_);
    ASSERT_TRUE(PtyWaitFor(run, "CMD> ")) << run.screen;
    ASSERT_EQ(RunTool(args_, "create table zqtab_later (zqlater_value integer)\n").exitCode, 0);
    size_t mark = RunLine(run, GetParam().killSelf);
    ASSERT_NE(run.screen.find("Connection established", mark), std::string::npos) << run.screen.substr(mark);
    ExpectRun(run, "select zqlater_v\t from zqtab_la\t", "select zqlater_value  from zqtab_later ");
    QuitWith(run, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, CompletionAfterLogin,
    ::testing::Values(Server{"PostgreSQL", "QUERIST_PG_DSN", "select pg_terminate_backend(pg_backend_pid())"},
                      Server{"MariaDB", "QUERIST_MY_DSN", "kill connection_id()"}),
    [](const ::testing::TestParamInfo<Server>& p) { return std::string(p.param.name); });

// ---- scripts: statements over several lines, failures -----------------------

namespace {

// Replaces every %T% in text with the table name.
std::string Tabled(const std::string& text, const std::string& table) {
    return Replace(text, "%T%", table);
}

// A script written the way each engine's own client runs it, 20 commands:
// statements over several lines, comments, a GO line, quotes holding
// semicolons and line feeds, and the engine's own bodies that hold
// semicolons (a SQLite trigger, PostgreSQL dollar-quoted functions, a
// MariaDB trigger). %T% is a table name of the test's own. The SQLite
// driver refuses a semicolon in a "--" comment inside a command ("only one
// SQL statement allowed"), and MariaDB Connector/ODBC 3.1.15 crashes in
// SQLMoreResults after a trigger whose body holds two statements: the
// scripts keep clear of both.
const char kSqliteScript[] =
    "-- a script as the sqlite3 shell runs it\n"
    "create table %T% (\n  id integer primary key,\n  name text\n);\n"
    "create table %T%_log (id integer, note text);\n"
    "CREATE TRIGGER %T%_tr AFTER INSERT ON %T%\nBEGIN\n"
    "  insert into %T%_log values (new.id, 'added');\n"
    "  update %T%_log set note = note || ';' where id = new.id;\nEND;\n"
    "insert into %T% (id, name)\n  values (1, 'one;'),\n         (2, 'two');\n"
    "/* a block comment;\n   over lines */\n"
    "insert into %T% values (3, 'it''s\nthree;');\n"
    "select id,\n       name\n  from %T%\n order by id;\n"
    "select count(*) from %T%_log\nGO\n"
    "select note from %T%_log where id = 1;\n"
    "update %T% set name = \"name\" || '!' where id = 2;\n"
    "select name from %T% where id = 2;\n"
    "delete from %T%\n where id = 3;\n"
    "select count(*) as n from %T%;\n"
    "begin;\n"
    "insert into %T% values (4, 'four');\n"
    "commit;\n"
    "-- a comment between commands; the driver never sees it\n"
    "select 1 as a, -- a comment, not the end\n       2 as b;\n"
    "\n"
    "select 'semi;colon' as s;\n"
    "drop trigger %T%_tr;\n"
    "drop table %T%_log;\n"
    "drop table %T%;\n";

const char kPostgresScript[] =
    "-- a script as psql runs it\n"
    "create table %T% (\n  id int primary key,\n  name text\n);\n"
    "create function %T%_f(n int) returns int as $$\nbegin\n  -- a body; with semicolons\n"
    "  return n * 2;\nend;\n$$ language plpgsql;\n"
    "create function %T%_g() returns text as $body$\n  select 'a;b'::text;\n$body$ language sql;\n"
    "insert into %T% values\n  (1, 'one'),\n  (2, 'two;');\n"
    "/* a block comment;\n   over lines */\n"
    "insert into %T% values (3, 'it''s\nthree');\n"
    "select %T%_f(21) as doubled;\n"
    "select %T%_g() as g;\n"
    "select id,\n       name\n  from %T%\n order by id;\n"
    "select count(*) from %T%\nGO\n"
    "update %T% set name = upper(name)\n where id = 1;\n"
    "select name from %T% where id = 1;\n"
    "do $$\nbegin\n  insert into %T% values (4, 'four');\nend\n$$;\n"
    "select count(*) as n from %T%;\n"
    "delete from %T%\n where id > 2;\n"
    "select 1 as a, -- a comment; not the end\n       2 as b;\n"
    "select \"name\" from %T% where id = 2;\n"
    "select 'x' as \"semi;colon\";\n"
    "drop function %T%_f(int);\n"
    "drop function %T%_g();\n"
    "drop table %T%;\n";

const char kMariadbScript[] =
    "-- a script as the mariadb client runs it\n"
    "create table %T% (\n  id int primary key,\n  name varchar(40)\n);\n"
    "create table %T%_log (id int, note varchar(40));\n"
    "create trigger %T%_tr after insert on %T%\nfor each row\nbegin\n"
    "  insert into %T%_log values (new.id, 'added;');\nend;\n"
    "insert into %T% values\n  (1, 'one'),\n  (2, 'two;');\n"
    "insert into %T% values (3, 'it''s\nthree');\n"
    "select `name`\n  from %T%\n where id = 2;\n"
    "select count(*) from %T%_log\nGO\n"
    "select note from %T%_log where id = 1;\n"
    "update %T% set name = upper(name)\n where id = 1;\n"
    "select name from %T% where id = 1;\n"
    "/* a block comment;\n   over lines */\n"
    "select 1 as a, -- a comment; not the end\n       2 as b;\n"
    "select 'semi;colon' as s;\n"
    "start transaction;\n"
    "insert into %T% values (4, 'four');\n"
    "commit;\n"
    "select count(*) as n from %T%;\n"
    "delete from %T%\n where id > 2;\n"
    "select count(*) from %T%;\n"
    "drop table %T%_log;\n"
    "drop table %T%;\n";

struct ScriptEngine {
    const char* name;                    // test name suffix
    const char* variable;                // environment variable with the data source name
    const char* script;                  // the engine's 20 commands
    std::vector<const char*> values;     // rows the script's report must show
};

void PrintTo(const ScriptEngine& engine, std::ostream* os) { *os << engine.name; }

class ScriptTool : public ::testing::TestWithParam<ScriptEngine> {
protected:
    void SetUp() override {
        dsn_ = EnvOr(GetParam().variable);
        REQUIRE_DSN(dsn_, GetParam().variable);
        table_ = "qs_script_" + std::to_string(getpid());
    }
    ToolRun Run(std::vector<std::string> options, const std::string& input) {
        std::vector<std::string> args = {"/DB", dsn_, "/USER", EnvOr("QUERIST_TEST_USER"), "/PASS",
                                         EnvOr("QUERIST_TEST_PASSWORD")};
        args.insert(args.end(), options.begin(), options.end());
        return RunTool(args, Tabled(input, table_));
    }
    std::string dsn_, table_;
};

}  // namespace

// A statement written over two lines: one line per command runs "delete
// from t" alone and empties the table; the statement mode runs it whole.
TEST_P(ScriptTool, StatementOverTwoLinesDeletesOneRowInTheStatementMode) {
    const std::string script = "create temporary table %T% (id int);\n"
                               "insert into %T% values (1), (2), (3);\n"
                               "delete from %T%\n where id = 1;\n"
                               "select count(*) as rows_left from %T%;\n";
    ToolRun lines = Run({}, script);
    EXPECT_NE(lines.out.find("\n'0' \n"), std::string::npos) << lines.out;
    EXPECT_EQ(lines.exitCode, 0) << "the last line succeeded";
    EXPECT_EQ(lines.err, "1 of 5 commands failed\n");
    ToolRun statements = Run({"/MULTILINE"}, script);
    EXPECT_NE(statements.out.find(Frame(Tabled("delete from %T%\n where id = 1;", table_))),
              std::string::npos) << statements.out;
    EXPECT_NE(statements.out.find("\n'2' \n"), std::string::npos) << statements.out;
    EXPECT_EQ(statements.out.find("ERR:"), std::string::npos) << statements.out;
    EXPECT_EQ(statements.exitCode, 0);
    EXPECT_EQ(statements.err, "");
}

TEST_P(ScriptTool, EngineStyleScriptRunsItsTwentyCommands) {
    ToolRun run = Run({"--multiline"}, GetParam().script);
    std::string out = MaskTimes(run.out);
    size_t frames = 0;
    for (size_t at = out.find(":CMD BEGIN:"); at != std::string::npos; at = out.find(":CMD BEGIN:", at + 1))
        frames++;
    EXPECT_EQ(frames, 20u) << out;
    EXPECT_EQ(out.find("ERR:"), std::string::npos) << out;
    for (const char* value : GetParam().values)
        EXPECT_NE(out.find(std::string("\n") + value + "\n"), std::string::npos) << value << "\n" << out;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
}

// An INSERT of 2 MiB over 20,000 lines is one command.
TEST_P(ScriptTool, InsertOfTwoMebibytesOverTwentyThousandLinesIsOneCommand) {
    std::string insert = "create temporary table %T% (id int, v varchar(100));\ninsert into %T% values\n";
    for (int i = 0; i < 20000; i++)
        insert += "(" + std::to_string(i) + ", '" + std::string(100, 'v') + "')" + (i < 19999 ? ",\n" : ";\n");
    ASSERT_GT(insert.size(), 2u << 20);
    ToolRun run = Run({"/MULTILINE"}, insert + "select count(*) from %T%;\n");
    EXPECT_EQ(run.out.find("ERR:"), std::string::npos) << run.out.substr(0, 2000);
    EXPECT_NE(run.out.find("\n'20000' \n"), std::string::npos) << run.out.substr(run.out.size() - 500);
    EXPECT_EQ(run.exitCode, 0);
}

// The first failed command ends a run with /STOPONERROR; without it the
// run goes on and standard error tells how many failed.
TEST_P(ScriptTool, StopOnErrorEndsAtTheFirstFailureAndOtherRunsCountThem) {
    const std::string script = "select 1 as a;\nselec 2;\nselect 3 as c;\nselec 4;\nselect 5 as e;\n";
    ToolRun on = Run({"/STOPONERROR"}, script);
    EXPECT_EQ(on.exitCode, 1);
    EXPECT_NE(on.out.find(Frame("selec 2;")), std::string::npos) << on.out;
    EXPECT_EQ(on.out.find("select 3"), std::string::npos) << on.out;
    EXPECT_EQ(on.err, "Stopped at the failed command that ends at line 2\n");
    ToolRun off = Run({}, script);
    EXPECT_EQ(off.exitCode, 0);
    EXPECT_NE(off.out.find("'5' \n"), std::string::npos) << off.out;
    EXPECT_EQ(off.err, "2 of 5 commands failed\n");
    ToolRun statements = Run({"--stop-on-error", "--multiline"}, "select\n 1;\nselec\n 2;\nselect 3;\n");
    EXPECT_EQ(statements.exitCode, 1);
    EXPECT_EQ(statements.out.find("select 3"), std::string::npos) << statements.out;
    EXPECT_EQ(statements.err, "Stopped at the failed command that ends at line 4\n");
}

// A byte-order mark at the start of a script is no part of its first command.
TEST_P(ScriptTool, ByteOrderMarkAtTheStartIsDropped) {
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"/MULTILINE"}}) {
        ToolRun run = Run(options, "\xEF\xBB\xBFselect 7 as a;\n");
        EXPECT_NE(run.out.find(Frame("select 7 as a;") + kHeader), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\n'7' \n"), std::string::npos) << run.out;
        EXPECT_EQ(run.exitCode, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, ScriptTool,
    ::testing::Values(
        ScriptEngine{"SQLite", "QUERIST_SQLITE_DSN", kSqliteScript,
                     {"'1' 'one;' ", "'3' ", "'added;' ", "'two!' ", "'2' ", "'1' '2' ", "'semi;colon' "}},
        ScriptEngine{"PostgreSQL", "QUERIST_PG_DSN", kPostgresScript,
                     {"'42' ", "'a;b' ", "'3' ", "'ONE' ", "'4' ", "'1' '2' ", "'two;' ", "'x' "}},
        ScriptEngine{"MariaDB", "QUERIST_MY_DSN", kMariadbScript,
                     {"'two;' ", "'3' ", "'added;' ", "'ONE' ", "'1' '2' ", "'semi;colon' ", "'4' ",
                      "'2' "}}),
    [](const ::testing::TestParamInfo<ScriptEngine>& p) { return std::string(p.param.name); });
