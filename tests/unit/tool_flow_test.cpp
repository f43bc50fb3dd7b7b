// The whole run of the tool against the fake driver manager: WinMain with a
// command line, through login, execution, column description, fetching,
// value reading, logout and release. Every driver-manager call of the run is
// made to answer SQL_ERROR, SQL_SUCCESS_WITH_INFO and (where a call can
// answer it) SQL_NO_DATA in turn; each time the run must print the message
// that belongs to the call, end with the right exit code and leave neither a
// memory block nor a handle behind. Pauses come from the sleep double.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fake-odbc.h"
#include "sys-double.h"
#include "sys.h"
#include "tarn-internal.h"

namespace {

// What one run of WinMain left.
struct ToolRun {
    std::string out;  // everything written to standard output
    int exitCode;     // WinMain's result
    int blocks;       // memory blocks still counted after the run
    int handles;      // driver-manager handles still live after the run
    int calls;        // driver-manager calls made
};

// Standard input of one run.
struct Input {
    std::vector<int> keys;  // bytes
    int chunk = 0;          // most bytes a read hands out; 0 = as many as asked
};

// The bytes of text (NUL bytes included) as input keys.
std::vector<int> Keys(const std::string& text) {
    std::vector<int> keys;
    for (char c : text) keys.push_back(static_cast<unsigned char>(c));
    return keys;
}

// Runs WinMain with the arguments after the program name and the input.
// What the prompt left unread is read away after the run.
ToolRun RunTool(const std::vector<std::string>& args, const Input& input = {}) {
    static std::vector<std::string> storage;
    static std::vector<char*> argv;
    storage.assign(1, "querist");
    storage.insert(storage.end(), args.begin(), args.end());
    argv.clear();
    for (std::string& s : storage) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    Sys_SetArgs(static_cast<int>(storage.size()), argv.data());
    setenv("QUERIST_HISTFILE", "", 1);  // no run reads or writes a history file
    SysDouble_Reset();
    SysDouble_SetChunk(input.chunk);
    SysDouble_PushKeys(input.keys.data(), static_cast<int>(input.keys.size()));
    testing::internal::CaptureStdout();
    int code = WinMain(nullptr, nullptr, nullptr, 0);
    Core_Flush();
    char rest[64];
    int restLength = 0;
    while (Sys_ReadLine(rest, sizeof rest, &restLength) == 1) {
    }
    ToolRun run;
    run.out = testing::internal::GetCapturedStdout();
    run.exitCode = code;
    run.blocks = g_mem.blockCount;
    run.handles = FakeOdbc_LiveHandles();
    run.calls = FakeOdbc_CallCount();
    return run;
}

// The result of every run: an integer, a short text and a long text that is
// read with SQLGetData, two rows.
void ScriptResult() {
    static const FakeColumn kColumns[] = {{"id", -5, 19}, {"name", 12, 20}, {"note", -1, 100}};
    FakeOdbc_SetColumns(kColumns, 3);
    FakeValue first[] = {FakeOdbc_Int(1), FakeOdbc_Text("alpha"), FakeOdbc_Text("long one")};
    FakeValue second[] = {FakeOdbc_Int(2), FakeOdbc_Text("beta"), FakeOdbc_Text("long two")};
    FakeOdbc_AddRow(first);
    FakeOdbc_AddRow(second);
}

const std::vector<std::string> kCommandArgs = {"/DB", "fake", "/USER", "u", "/PASS", "p",
                                               "/COMMAND", "select id, name, note from t"};
const std::vector<std::string> kPromptArgs = {"/DB", "fake", "/USER", "u", "/PASS", "p"};
// Two commands at the prompt: the second reuses the request's statement.
const char kPromptKeys[] = "select 1\nselect 2\nQUIT\n";

// 1 when text holds part. An empty part is a fault of the test: every text
// holds it, so a check of it could never fail.
bool Has(const std::string& text, const char* part) {
    EXPECT_NE(part[0], 0) << "a check for an empty text cannot fail";
    return text.find(part) != std::string::npos;
}

// 1 when the output holds a report: a failure the layer reports ("ERR: ...",
// also after the values of a row) or a line the prompt refused.
bool HasReport(const std::string& out) {
    return Has(out, "ERR: ") || Has(out, "; it was not run\n");
}

// The message of an expectation that nothing is reported.
constexpr const char* kNoReport = nullptr;

// Checks that out holds message, or no report at all when message is kNoReport.
void ExpectReport(const std::string& out, const char* message) {
    if (message == kNoReport) {
        EXPECT_FALSE(HasReport(out)) << out;
    } else {
        EXPECT_TRUE(Has(out, message)) << out;
    }
}

// How the run must answer one kind of failure of one call.
struct Expectation {
    const char* function;  // the driver-manager call that fails
    int result;            // what it answers: -1 SQL_ERROR, 1 SQL_SUCCESS_WITH_INFO, 100 SQL_NO_DATA
    const char* message;   // text the output must hold; kNoReport when the call's failure is not reported
    int exitCode;          // WinMain's result: 0 the command succeeded, 1 it did not
};

const Expectation kExpectations[] = {
    {"SQLAllocEnv", -1, "Unable to Alloc Env\n", 1},
    {"SQLAllocEnv", 1, "Unable to Alloc Env\n", 1},
    {"SQLAllocConnect", -1, "Unable to Alloc Connect\n", 1},
    {"SQLAllocConnect", 1, "Unable to Alloc Connect\n", 1},
    // The login timeout is a wish; its refusal is not looked at.
    {"SQLSetConnectOption", -1, kNoReport, 0},
    {"SQLSetConnectOption", 1, kNoReport, 0},
    // The first of five tries fails, the second logs in.
    {"SQLConnect", -1, kNoReport, 0},
    {"SQLConnect", 1, kNoReport, 0},
    // Capability questions: a refusal only leaves the capability off.
    {"SQLGetFunctions", -1, kNoReport, 0},
    {"SQLGetFunctions", 1, kNoReport, 0},
    {"SQLGetInfo", -1, kNoReport, 0},
    {"SQLGetInfo", 1, kNoReport, 0},
    {"SQLAllocStmt", -1, "Unable to Alloc Statement\n", 1},
    {"SQLAllocStmt", 1, "Unable to Alloc Statement\n", 1},
    // The close of the earlier result that readies the statement for the next command.
    {"SQLFreeStmt to close", -1, "Unable to cancel Statement\n", 0},
    {"SQLFreeStmt to close", 1, "Unable to cancel Statement\n", 0},
    {"SQLSetStmtOption", -1, kNoReport, 0},
    {"SQLSetStmtOption", 1, kNoReport, 0},
    // A failed execution that does not tell of a lost session is an ordinary one.
    {"SQLExecDirect", -1, "Unable to execute last command\n", 1},
    {"SQLExecDirect", 1, kNoReport, 0},
    {"SQLExecDirect", 100, "Unable to execute last command\n", 1},
    // No column count: the command ran without a result.
    {"SQLNumResultCols", -1, kNoReport, 0},
    {"SQLNumResultCols", 1, kNoReport, 0},
    {"SQLDescribeCol", -1, "Unable to describe column '", 0},
    // A description that only warns (a cut name) is used as described.
    {"SQLDescribeCol", 1, kNoReport, 0},
    // The unsigned attribute of a BIGINT column: a refusal leaves it signed.
    {"SQLColAttribute", -1, kNoReport, 0},
    {"SQLColAttribute", 1, kNoReport, 0},
    {"SQLBindCol", -1, "Unable to bind column '", 0},
    {"SQLBindCol", 1, kNoReport, 0},
    // A column refused its place in a block of rows: the rows come one by one.
    {"SQLBindCol to a block", -1, kNoReport, 0},
    {"SQLBindCol to a block", 1, kNoReport, 0},
    {"SQLFetch", -1, "Unable to fetch column\n", 1},
    // A fetch that only warns brought a row: it is listed and the rows go on.
    {"SQLFetch", 1, kNoReport, 0},
    {"SQLFetch", 100, kNoReport, 0},
    {"SQLExtendedFetch", -1, "Unable to fetch column\n", 1},
    {"SQLExtendedFetch", 1, kNoReport, 0},
    {"SQLExtendedFetch", 100, kNoReport, 0},
    // After the rows, the command's further results are asked for.
    {"SQLMoreResults", -1, "Unable to get more results\n", 1},
    {"SQLMoreResults", 1, kNoReport, 0},
    {"SQLMoreResults", 100, kNoReport, 0},
    {"SQLGetData", -1, "ERR: (fake) [S1000] Unable to", 0},
    // A long read that does not end in success leaves its value empty.
    {"SQLGetData", 1, "Unable to get long char data\n", 0},
    {"SQLGetData", 100, "Unable to get long char data\n", 0},
    // Closing the cursor before the next command: the driver closes it anyway.
    {"SQLFreeStmt", -1, kNoReport, 0},
    {"SQLFreeStmt", 1, kNoReport, 0},
    {"SQLFreeStmt to drop", -1, "Unable to Free Statement\n", 0},
    {"SQLFreeStmt to drop", 1, "Unable to Free Statement\n", 0},
    {"SQLDisconnect", -1, "Unable to Disconnect\n", 0},
    {"SQLDisconnect", 1, "Unable to Disconnect\n", 0},
    {"SQLFreeConnect", -1, "Unable to Free Connect\n", 0},
    {"SQLFreeConnect", 1, "Unable to Free Connect\n", 0},
    {"SQLFreeEnv", -1, "Unable to Free Env\n", 0},
    {"SQLFreeEnv", 1, "Unable to Free Env\n", 0},
};

const Expectation* ExpectationOf(const char* function, int result) {
    for (const Expectation& e : kExpectations) {
        if (std::strcmp(e.function, function) == 0 && e.result == result) return &e;
    }
    return nullptr;
}

// The calls that can answer SQL_NO_DATA.
bool CanAnswerNoData(const char* function) {
    return ExpectationOf(function, 100) != nullptr;
}

// The scripted result with a second result of its first two columns, so
// that the command's SQLMoreResults finds one.
void ScriptTwoResults() {
    ScriptResult();
    static const int kShapes[] = {3, 2};
    FakeOdbc_SetResultShapes(kShapes, 2);
}

// One flow of the tool and the calls it makes when nothing fails.
struct Flow {
    const char* name;                        // for the failure trace
    const std::vector<std::string>* args;    // the command line
    const char* keys;                        // keys for the prompt, or null
    void (*script)();                        // what the fake answers
};

// Makes the nth call of the run answer result: SQL_ERROR through the fake's
// fault injection (which also posts a diagnostic), the other answers through
// a rule for that call of its function.
void Inject(int nth, const char* function, int perFunction, int result) {
    if (result == -1) {
        FakeOdbc_FailCall(nth);
    } else {
        FakeOdbc_SetResult(function, perFunction, result);
    }
}

// The statement option SQL_ROWSET_SIZE.
constexpr int64_t kRowsetSize = 9;
// SQLFreeStmt's options SQL_CLOSE and SQL_DROP.
constexpr int64_t kClose = 0;
constexpr int64_t kDrop = 1;

// One call of a clean run: its function and the name its expectation has.
struct CleanCall {
    std::string function;  // the driver-manager call
    std::string role;      // the function, or "SQLBindCol to a block" for a column's
                           // binding to a block of rows (after the rowset size is set),
                           // "SQLFreeStmt to drop" for the statement's release,
                           // "SQLFreeStmt to close" for the close of its result
};

// The calls a run makes when nothing fails.
std::vector<CleanCall> CleanCalls(const Flow& flow) {
    FakeOdbc_Reset();
    flow.script();
    ToolRun run = RunTool(*flow.args, {flow.keys != nullptr ? Keys(flow.keys) : std::vector<int>{}});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.blocks, 0);
    EXPECT_EQ(run.handles, 0);
    std::vector<CleanCall> calls;
    bool blockSet = false;  // a rowset size above 1 was set since the last execution or result
    for (int i = 0; i < run.calls; i++) {
        const FakeCall* call = FakeOdbc_Call(i);
        std::string function = call->function;
        if (function == "SQLSetStmtOption" || function == "SQLExecDirect" ||
            function == "SQLMoreResults") {
            blockSet = function == "SQLSetStmtOption" && call->number[0] == kRowsetSize &&
                       call->number[1] > 1;
        }
        std::string role = function;
        if (blockSet && function == "SQLBindCol") role = "SQLBindCol to a block";
        if (function == "SQLFreeStmt" && call->number[0] == kDrop) role = "SQLFreeStmt to drop";
        if (function == "SQLFreeStmt" && call->number[0] == kClose) role = "SQLFreeStmt to close";
        calls.push_back({function, role});
    }
    return calls;
}

class ToolFlow : public testing::Test {};

TEST_F(ToolFlow, EveryCallFailingInTurnGivesItsMessageAndLeavesNothingBehind) {
    const Flow kFlows[] = {{"command", &kCommandArgs, nullptr, ScriptResult},
                           {"prompt", &kPromptArgs, kPromptKeys, ScriptResult},
                           {"two results", &kCommandArgs, nullptr, ScriptTwoResults}};
    std::set<const Expectation*> taken;
    for (const Flow& flow : kFlows) {
        std::vector<CleanCall> calls = CleanCalls(flow);
        ASSERT_GT(calls.size(), 20u);
        // At the prompt the exit code follows the second command: a failure
        // within the first command (from its statement's allocation up to the
        // second command's close of the first one's result) leaves it at 0.
        size_t firstStart = calls.size(), secondStart = calls.size();
        for (size_t k = calls.size(); k-- > 0;) {
            if (calls[k].function == "SQLAllocStmt") firstStart = k;
            if (calls[k].role == "SQLFreeStmt to close") secondStart = k;
        }
        auto inFirst = [&](size_t i) {
            return flow.keys != nullptr && i >= firstStart && i < secondStart;
        };
        for (size_t i = 0; i < calls.size(); i++) {
            const char* function = calls[i].function.c_str();
            const char* role = calls[i].role.c_str();
            int perFunction = 0;
            for (size_t k = 0; k <= i; k++) perFunction += calls[k].function == function ? 1 : 0;
            for (int result : {-1, 1, 100}) {
                if (result == 100 && !CanAnswerNoData(role)) continue;
                const Expectation* e = ExpectationOf(role, result);
                SCOPED_TRACE(std::string(flow.name) + ": call " + std::to_string(i + 1) + " " +
                             role + " #" + std::to_string(perFunction) + " answers " +
                             std::to_string(result));
                ASSERT_NE(e, nullptr) << "no expectation for this call";
                FakeOdbc_Reset();
                flow.script();
                Inject(static_cast<int>(i + 1), function, perFunction, result);
                ToolRun run = RunTool(*flow.args, {flow.keys != nullptr ? Keys(flow.keys) : std::vector<int>{}});
                // A script cannot turn a natural SQL_NO_DATA into another
                // answer; such a call keeps only the checks of what is left.
                const bool answered = FakeOdbc_Call(static_cast<int>(i))->result == result;
                if (answered) {
                    taken.insert(e);
                    ExpectReport(run.out, e->message);
                    EXPECT_EQ(run.exitCode, inFirst(i) ? 0 : e->exitCode) << run.out;
                }
                EXPECT_EQ(run.blocks, 0) << run.out;
                EXPECT_FALSE(Has(run.out, "Not all memory was free'd")) << run.out;
                // A handle stays only where the driver manager refused to free it.
                bool refused = result == -1 && (std::strcmp(function, "SQLFreeConnect") == 0 ||
                                                std::strcmp(function, "SQLFreeEnv") == 0 ||
                                                std::strcmp(function, "SQLDisconnect") == 0);
                if (!refused) {
                    EXPECT_EQ(run.handles, 0) << run.out;
                }
                EXPECT_TRUE(Has(run.out, "Logging into 'fake' using account 'u'...\n")) << run.out;
                EXPECT_FALSE(Has(run.out, "'p'")) << "the password was printed";
            }
        }
    }
    // Every row of the table was the answer of at least one call and had
    // its message and exit code checked.
    for (const Expectation& e : kExpectations) {
        EXPECT_EQ(taken.count(&e), 1u) << e.function << " answering " << e.result << " never ran";
    }
}

// Diagnostics are read only after a failure, so the table above cannot
// reach them: here a failed close (the prompt's second command readying the
// statement) is reported while reading its diagnostic answers in turn. The
// report keeps its message, with the record's texts only when one was read,
// and the run its outcome.
TEST_F(ToolFlow, AReportWhoseDiagnosticCannotBeReadKeepsItsMessage) {
    const struct {
        int result;          // what SQLGetDiagRec answers
        const char* report;  // the report of the failed close
    } cases[] = {
        {-1, "ERR: (fake) [] Unable to cancel Statement\n   : \n"},
        {1, "ERR: (fake) [HY010] Unable to cancel Statement\n   : close refused\n"},
        {100, "ERR: (fake) [] Unable to cancel Statement\n   : \n"},
    };
    const Flow flow{"prompt", &kPromptArgs, kPromptKeys, ScriptResult};
    int close = 0;  // the close's place among the SQLFreeStmt calls, counted from 1
    for (const CleanCall& call : CleanCalls(flow)) {
        if (call.function == "SQLFreeStmt") close++;
        if (call.role == "SQLFreeStmt to close") break;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE("SQLGetDiagRec answers " + std::to_string(c.result));
        FakeOdbc_Reset();
        ScriptResult();
        FakeOdbc_SetResult("SQLFreeStmt", close, -1);
        if (c.result != 100) FakeOdbc_QueueDiag(3, "HY010", 0, "close refused");
        FakeOdbc_SetResult("SQLGetDiagRec", 1, c.result);
        ToolRun run = RunTool(kPromptArgs, {Keys(kPromptKeys)});
        ASSERT_NE(FakeOdbc_NthCall("SQLGetDiagRec", 1), nullptr);
        EXPECT_EQ(FakeOdbc_NthCall("SQLGetDiagRec", 1)->result, c.result);
        EXPECT_TRUE(Has(run.out, c.report)) << run.out;
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_EQ(run.blocks, 0) << run.out;
        EXPECT_EQ(run.handles, 0) << run.out;
    }
}

// A typo at the prompt is reported and the next command runs on the same
// session: no logout, no new login, no second execution.
TEST_F(ToolFlow, OrdinaryFailureKeepsTheSession) {
    FakeOdbc_Reset();
    FakeOdbc_SetResult("SQLExecDirect", 1, -1);
    FakeOdbc_SetDiag(3, "42601", 1, "syntax error at or near \"selec\"");
    ToolRun run = RunTool(kPromptArgs, {Keys("selec 1\nselect 2\nQUIT\n")});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Has(run.out, "selec 1\nERR: (fake) [42601] Unable to execute last command\n"))
        << run.out;
    EXPECT_FALSE(Has(run.out, "Disconnection detected")) << run.out;
    EXPECT_EQ(FakeOdbc_CountOf("SQLExecDirect"), 2);
    EXPECT_EQ(FakeOdbc_CountOf("SQLConnect"), 1);
    EXPECT_EQ(FakeOdbc_CountOf("SQLDisconnect"), 1);  // the logout at the end
    EXPECT_EQ(run.blocks, 0);
}

// A lost session whose reconnection tries all failed is logged in afresh by
// the next command, which then runs; while the server stays away, each
// command makes one login and fails.
TEST_F(ToolFlow, NextCommandLogsInAgainAfterTheReconnectionFailed) {
    struct Case {
        int back;          // 1: the server answers the next command's login
        int exitCode;      // the run's exit code
        const char* tail;  // what the next command's report shows
    };
    const Case kCases[] = {
        {1, 0, "Not connected, logging in again...\n"
               "Connection established, resetting Request handle...\n"},
        {0, 1, "Not connected, logging in again...\n"
               "ERR: Pre-> [08001] refused\n"
               "ERR: (Disconnected) Unable to Connect (5) to 'fake'\n"
               "Cannot execute, not connected\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.back);
        FakeOdbc_Reset();
        FakeOdbc_SetResult("SQLExecDirect", 1, -1);
        FakeOdbc_QueueDiag(3, "08S01", 35, "connection lost");
        FakeOdbc_SetDiag(2, "08001", 101, "refused");
        FakeOdbc_SetResult("SQLConnect", 0, -1);
        FakeOdbc_SetResult("SQLConnect", 1, 0);       // the first login
        FakeOdbc_SetResult("SQLConnect", 27, c.back ? 0 : -1);  // after 5 tries of 5 logins
        ToolRun run = RunTool(kPromptArgs, {Keys("select 1\nselect 2\nQUIT\n")});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
        EXPECT_TRUE(Has(run.out, "Disconnection detected, reconnecting (5 of 5)...\n")) << run.out;
        EXPECT_TRUE(Has(run.out, (std::string("\nselect 2\n:CMD END:\n") + c.tail).c_str())) << run.out;
        EXPECT_EQ(SysDouble_PauseCount(), 4);
        EXPECT_EQ(FakeOdbc_CountOf("SQLExecDirect"), 1 + c.back);
        EXPECT_EQ(run.blocks, 0);
        EXPECT_EQ(run.handles, 0) << run.out;
    }
}

// The rows of a clean run reach the output, quoted and in order.
TEST_F(ToolFlow, CleanRunPrintsEveryRow) {
    FakeOdbc_Reset();
    ScriptResult();
    ToolRun run = RunTool(kCommandArgs);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Has(run.out, "'1' 'alpha' 'long one' \n'2' 'beta' 'long two' \n")) << run.out;
}

// Rows that come in blocks are written together, yet a fetch that fails in
// the middle of a block is reported after every row before it, and a value
// that failed alone shows its notice in its row while the rows go on.
TEST_F(ToolFlow, ABlockFailingInItsMiddleIsReportedAfterTheRowsBeforeIt) {
    struct Case {
        const char* state;     // SQLSTATE of the failure of row 150's text
        const char* notice;    // what row 150's text shows, or null: the rows end there
        int exitCode;
    };
    const Case kCases[] = {
        {"08S01", nullptr, 1},
        {"22003", "** Fetch Error (22003)", 0},
    };
    const int kRows = 250;
    const int kFailing = 150;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.state);
        FakeOdbc_Reset();
        static const FakeColumn kColumns[] = {{"id", 4, 10}, {"name", 12, 20}};
        FakeOdbc_SetColumns(kColumns, 2);
        std::vector<std::string> names(kRows);
        for (int i = 0; i < kRows; i++) {
            names[static_cast<size_t>(i)] = "n" + std::to_string(i);
            FakeValue row[] = {FakeOdbc_Int(i), FakeOdbc_Text(names[static_cast<size_t>(i)].c_str())};
            FakeOdbc_AddRow(row);
        }
        FakeOdbc_SetValueError(kFailing, 2, c.state);
        ToolRun run = RunTool(kCommandArgs);
        EXPECT_EQ(run.exitCode, c.exitCode);
        std::string rows;
        for (int i = 0; i < kRows; i++) {
            if (i == kFailing && c.notice == nullptr) break;
            rows += "'" + std::to_string(i) + "' '" +
                    (i == kFailing ? std::string(c.notice) : names[static_cast<size_t>(i)]) + "' \n";
        }
        size_t listed = run.out.find("'0' 'n0' \n");
        ASSERT_NE(listed, std::string::npos) << run.out;
        EXPECT_EQ(run.out.compare(listed, rows.size(), rows), 0) << run.out;
        size_t report = run.out.find("Unable to fetch column\n");
        if (c.notice == nullptr) {
            ASSERT_NE(report, std::string::npos) << run.out;
            EXPECT_GT(report, listed + rows.size()) << run.out;
            EXPECT_EQ(run.out.find("'150' "), std::string::npos) << run.out;
        } else {
            EXPECT_EQ(report, std::string::npos) << run.out;
        }
        EXPECT_EQ(run.blocks, 0);
    }
}

// A long value is read from the driver while its row is listed: the report
// of a failed read stands between the row's values before it and the empty
// value it leaves, and the next row is whole.
TEST_F(ToolFlow, FailedLongReadIsReportedInItsPlaceInTheRow) {
    const Flow flow{"command", &kCommandArgs, nullptr, ScriptResult};
    std::vector<CleanCall> calls = CleanCalls(flow);
    int getData = -1;
    for (int i = 0; i < static_cast<int>(calls.size()) && getData < 0; i++) {
        if (calls[static_cast<size_t>(i)].function == "SQLGetData") getData = i;
    }
    ASSERT_GE(getData, 0);
    FakeOdbc_Reset();
    ScriptResult();
    FakeOdbc_FailCall(getData + 1);  // counted from 1
    ToolRun run = RunTool(kCommandArgs);
    size_t before = run.out.find("'1' 'alpha' ");
    size_t report = run.out.find("Unable to get long char data\n");
    size_t after = run.out.find("'' \n'2' 'beta' 'long two' \n");
    ASSERT_NE(before, std::string::npos) << run.out;
    ASSERT_NE(report, std::string::npos) << run.out;
    ASSERT_NE(after, std::string::npos) << run.out;
    EXPECT_LT(before, report) << run.out;
    EXPECT_LT(report, after) << run.out;
    EXPECT_EQ(run.blocks, 0);
}

// A driver that reports a column size of 2^32 - 1 (or just below, where the
// needed size passes 2^32) still gets its values shown: the buffer must not
// shrink to nothing when the needed size is worked out.
TEST_F(ToolFlow, HugeColumnSizesStillShowTheirValues) {
    const uint64_t kSizes[] = {0xFFFFFFFFULL, 0xFFFFFFFDULL, 0x1FFFFFFFFULL};
    for (uint64_t size : kSizes) {
        SCOPED_TRACE(size);
        FakeOdbc_Reset();
        FakeColumn columns[] = {{"wide", 12, size}, {"num", 2, size}};
        FakeOdbc_SetColumns(columns, 2);
        FakeValue row[] = {FakeOdbc_Text("abc"), FakeOdbc_Text("12.5")};
        FakeOdbc_AddRow(row);
        ToolRun run = RunTool(kCommandArgs);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(Has(run.out, "'abc' '12.5' \n")) << run.out;
        EXPECT_EQ(run.blocks, 0);
    }
}

// The password of the login: /PASS when it is given, even empty, otherwise
// QUERIST_PASSWORD; the variable is wiped and gone once the options are read.
TEST_F(ToolFlow, PasswordComesFromPassOrElseTheEnvironment) {
    struct Case {
        const char* name;      // for the failure trace
        std::vector<std::string> args;
        const char* variable;  // QUERIST_PASSWORD, or null for none
        const char* sent;      // the password SQLConnect receives
    };
    const Case kCases[] = {
        {"variable alone", {"/DB", "fake", "/COMMAND", "select 1"}, "from-env", "from-env"},
        {"/PASS wins", {"/DB", "fake", "/PASS", "from-option", "/COMMAND", "select 1"}, "from-env",
         "from-option"},
        {"/PASS last, empty", {"/DB", "fake", "/COMMAND", "select 1", "/PASS"}, "from-env", ""},
        {"neither", {"/DB", "fake", "/COMMAND", "select 1"}, nullptr, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeOdbc_Reset();
        if (c.variable != nullptr) setenv("QUERIST_PASSWORD", c.variable, 1);
        ToolRun run = RunTool(c.args);
        const FakeCall* connect = FakeOdbc_NthCall("SQLConnect", 1);
        ASSERT_NE(connect, nullptr) << run.out;
        EXPECT_STREQ(connect->text[2], c.sent);
        EXPECT_EQ(getenv("QUERIST_PASSWORD"), nullptr);
        EXPECT_EQ(run.exitCode, 0) << run.out;
    }
}

// The driver manager takes data source names of up to 32 characters; a
// longer one is refused before any call to it.
TEST_F(ToolFlow, DataSourceNameOver32CharactersIsRefusedBeforeAnyCall) {
    const std::string longest(32, 'd'), over(33, 'd');
    FakeOdbc_Reset();
    RunTool({"/DB", longest, "/COMMAND", "select 1"});
    const FakeCall* connect = FakeOdbc_NthCall("SQLConnect", 1);
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(std::string(connect->text[0]), longest);
    FakeOdbc_Reset();
    ToolRun run = RunTool({"/DB", over, "/COMMAND", "select 1"});
    EXPECT_EQ(run.calls, 0);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "The data source name [" + over +
                           "] is too long: a data source name has at most 32 characters\n");
}

// ---- the prompt's input ----------------------------------------------------

// The texts the fake driver manager was asked to execute, in order.
std::vector<std::string> Executed() {
    std::vector<std::string> texts;
    for (int n = 1; n <= FakeOdbc_CountOf("SQLExecDirect"); n++)
        texts.push_back(FakeOdbc_NthCall("SQLExecDirect", n)->text[0]);
    return texts;
}

// Longer than the line buffer: a cut would run "DELETE FROM t" alone.
const std::string kTooLongDelete = "DELETE FROM t" + std::string(10240, ' ') + "WHERE id = 1";

// Standard input, the commands it must run and what else the run shows.
struct InputCase {
    const char* name;
    std::string input;                  // bytes of standard input
    std::vector<std::string> commands;  // texts executed, in order
    const char* message;                // a text the output must hold; kNoReport for none
    int exitCode;                       // WinMain's result
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

const InputCase kPipedCases[] = {
    {"TooLongLineIsNeverRun", kTooLongDelete + "\nselect 1\n", {"select 1"},
     "The line is too long (10265 characters, at most 10230); it was not run\n", 0},
    {"TooLongLastLineFails", "select 1\n" + kTooLongDelete, {"select 1"}, "it was not run", 1},
    {"LineAtTheLimitRuns", std::string(10230, 'a') + "\n", {std::string(10230, 'a')}, kNoReport, 0},
    {"ControlBytesAreData", "select\tcount(*)\b\x1b\x7f\xc3\xa9 a\rb from t\r\n",
     {"select\tcount(*)\b\x1b\x7f\xc3\xa9 a\rb from t"}, kNoReport, 0},
    {"NulByteRefusesItsLineOnly", std::string("select 1\0\nselect 2\n", 19), {"select 2"},
     "The line holds a NUL byte after 8 characters; it was not run\n", 0},
    {"BlankLinesRunNothing", "\n  \t \r\nselect 1\n\n \n", {"select 1"}, kNoReport, 0},
    {"OnlyBlankLinesRunNothingAndFail", "\n\t\n", {}, kNoReport, 1},
    {"QuitEndsInAnyCase", "qUiT\r\nselect 1\n", {}, kNoReport, 1},
    {"QuitWithANulByteIsRefused", std::string("quit\0x\nselect 1\n", 16), {"select 1"},
     "The line holds a NUL byte after 4 characters; it was not run\n", 0},
    {"QuitWordsEndWithBlanksAndASemicolon", " quit\n", {}, kNoReport, 1},
    {"ExitEnds", "select 1\n\tExit ; \nselect 2\n", {"select 1"}, kNoReport, 0},
    {"BackslashQEnds", "\\Q;\nselect 2\n", {}, kNoReport, 1},
    {"QuitWordWithMoreRuns", "exit 1\nquit;;\nquitx\n", {"exit 1", "quit;;", "quitx"}, kNoReport, 0},
    {"LastLineWithoutLineEndRuns", "select 1\nselect 2", {"select 1", "select 2"}, kNoReport, 0},
    {"ByteOrderMarkAtTheStartIsDropped", "\xEF\xBB\xBFselect 1\n\xEF\xBB\xBFselect 2\n",
     {"select 1", "\xEF\xBB\xBFselect 2"}, kNoReport, 0},
    {"ByteOrderMarkAloneIsABlankLine", "\xEF\xBB\xBF\nquit\n", {}, kNoReport, 1},
};

// Runs the case's input piped with the arguments, read in one block, and
// again a byte and seven bytes a read, so that lines and line ends fall
// across blocks; each time it must run exactly the case's commands.
void ExpectInputRuns(const std::vector<std::string>& args, const InputCase& c) {
    for (int chunk : {0, 1, 7}) {
        SCOPED_TRACE(chunk);
        FakeOdbc_Reset();
        Input input;
        input.keys = Keys(c.input);
        input.chunk = chunk;
        ToolRun run = RunTool(args, input);
        EXPECT_EQ(Executed(), c.commands) << run.out;
        ExpectReport(run.out, c.message);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
        EXPECT_EQ(run.blocks, 0);
    }
}

class PipedInput : public testing::TestWithParam<InputCase> {};

TEST_P(PipedInput, RunsExactlyTheLinesItMust) { ExpectInputRuns(kPromptArgs, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Prompt, PipedInput, testing::ValuesIn(kPipedCases),
                         [](const testing::TestParamInfo<InputCase>& p) { return p.param.name; });

// A PostgreSQL function whose body holds semicolons at line ends.
const char kFunction[] =
    "create function f() returns int as $body$\nbegin\n  return 1; -- $$ not the end\nend;\n"
    "$body$ language plpgsql;";
// A SQLite trigger: its body's statements end at line ends too.
const char kTrigger[] =
    "CREATE TEMP TRIGGER tr AFTER INSERT ON t BEGIN\n  insert into u values (1);\n"
    "  update u set a = 2;\nEND;";

const InputCase kStatementCases[] = {
    {"StatementOverTwoLinesIsOneCommand", "delete from t\n where id = 1;\nselect count(*) from t;\n",
     {"delete from t\n where id = 1;", "select count(*) from t;"}, kNoReport, 0},
    {"SemicolonsWithinALineDoNotSplit", "select 1; select 2;\n", {"select 1; select 2;"}, kNoReport, 0},
    {"CommentsAndBlankLinesBetweenCommandsRunNothing",
     "-- first\n\n/* a block\n over lines */\n  ;\nselect 1;\n-- last\n", {"select 1;"}, kNoReport, 0},
    {"SemicolonsInCommentsAndQuotesDoNotEnd",
     "select 1 -- one;\n, 'a;\nb''c;' /* x;\n*/, \"d;\"\"\", `e;`\n;\n",
     {"select 1 -- one;\n, 'a;\nb''c;' /* x;\n*/, \"d;\"\"\", `e;`\n;"}, kNoReport, 0},
    {"SemicolonBeforeAComment", "select 1; -- done\nselect 2;\n", {"select 1; -- done", "select 2;"},
     kNoReport, 0},
    {"DollarQuotedBodyIsOneCommand", std::string(kFunction) + "\nselect f();\n",
     {kFunction, "select f();"}, kNoReport, 0},
    {"DollarSignsOfParametersAndNamesAreNoQuotes", "select $1, a$b$c from t;\nselect 2;\n",
     {"select $1, a$b$c from t;", "select 2;"}, kNoReport, 0},
    {"TriggerEndsAtItsEnd", std::string(kTrigger) + "\nselect 1;\n", {kTrigger, "select 1;"}, kNoReport, 0},
    {"TriggerWithoutABodyEndsAtItsSemicolon",
     "create trigger tr after insert on t\n for each row execute function f();\nselect 1;\n",
     {"create trigger tr after insert on t\n for each row execute function f();", "select 1;"}, kNoReport, 0},
    {"GoLineEndsTheCommandBeforeIt", "select 1\n  go \nGO\nselect 2\nGo\n", {"select 1", "select 2"},
     kNoReport, 0},
    {"QuitWordsEndOnlyAtTheStartOfACommand", "select\nquit;\nexit\nselect 2;\n",
     {"select\nquit;"}, kNoReport, 0},
    {"UnfinishedCommandAtTheEndIsNotRun", "select 1;\n\nselect 2\n  from t\n", {"select 1;"},
     "The input ended inside the command that starts at line 3; it was not run\n", 1},
    {"OpenCommentAtTheEndIsUnfinished", "select 1;\n/* never closed\n", {"select 1;"},
     "The input ended inside the command that starts at line 2; it was not run\n", 1},
    {"NulByteRefusesItsCommandOnly", std::string("select\0 1\n;\nselect 2;\n", 22), {"select 2;"},
     "The command holds a NUL byte after 6 characters; it was not run\n", 0},
    {"ByteOrderMarkAtTheStartIsDropped", "\xEF\xBB\xBFselect 1;\n", {"select 1;"}, kNoReport, 0},
    {"CrLfLineEndsAreDropped", "select 1,\r\n2;\r\n", {"select 1,\n2;"}, kNoReport, 0},
    {"ToolCommandAtTheStartNeedsNoSemicolon", "\\?\nselect\n\\? 1;\n",
     {"select\n\\? 1;"}, "Commands of the tool", 0},
};

class StatementInput : public testing::TestWithParam<InputCase> {};

TEST_P(StatementInput, RunsExactlyTheStatementsItMust) {
    std::vector<std::string> args = kPromptArgs;
    args.push_back("/MULTILINE");
    ExpectInputRuns(args, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Prompt, StatementInput, testing::ValuesIn(kStatementCases),
                         [](const testing::TestParamInfo<InputCase>& p) { return p.param.name; });

// Lines longer than the line buffer grow the command: a carriage return
// that falls at the end of the buffer's first fill is still dropped before
// its line feed, and the whole command runs.
TEST(StatementInput, LongLinesGrowTheCommandAndKeepEveryByte) {
    const std::string first = "select '" + std::string(10238 - 8, 'x');
    const std::string second = std::string(30000, 'y') + "' as v;";
    for (int chunk : {0, 1, 7}) {
        SCOPED_TRACE(chunk);
        FakeOdbc_Reset();
        Input input;
        input.keys = Keys(first + "\r\n" + second + "\r\nselect 2;\n");
        input.chunk = chunk;
        ToolRun run = RunTool({"/DB", "fake", "/MULTILINE"}, input);
        EXPECT_TRUE(Has(run.out, ("\n:CMD BEGIN:\n" + first + "\n" + second + "\n:CMD END:\n").c_str()));
        EXPECT_EQ(Executed(), (std::vector<std::string>{first + "\n" + second, "select 2;"}));
        EXPECT_EQ(run.blocks, 0);
    }
}

// The command's echo in the frame shows its lines as they were given.
TEST(StatementInput, FrameShowsTheLinesOfTheCommand) {
    FakeOdbc_Reset();
    Input input;
    input.keys = Keys("select 1,\n  2;\n");
    ToolRun run = RunTool({"/DB", "fake", "--multiline"}, input);
    EXPECT_TRUE(Has(run.out, "\n:CMD BEGIN:\nselect 1,\n  2;\n:CMD END:\n")) << run.out;
}

// With /STOPONERROR the first failed command ends the run: nothing after
// it runs; without it every command runs.
TEST(StopOnError, FirstFailedCommandEndsTheRun) {
    const struct {
        std::vector<std::string> options;
        const char* input;
        std::vector<std::string> commands;
        int exitCode;
    } kCases[] = {
        {{}, "select 1\nselect 2\nselect 3\n", {"select 1", "select 2", "select 3"}, 0},
        {{"/STOPONERROR"}, "select 1\nselect 2\nselect 3\n", {"select 1", "select 2"}, 1},
        {{"--stop-on-error", "--multiline"}, "select\n1;\nselect\n2;\nselect 3;\n",
         {"select\n1;", "select\n2;"}, 1},
    };
    for (const auto& c : kCases) {
        FakeOdbc_Reset();
        FakeOdbc_SetResult("SQLExecDirect", 2, -1);
        std::vector<std::string> args = kPromptArgs;
        args.insert(args.end(), c.options.begin(), c.options.end());
        Input input;
        input.keys = Keys(c.input);
        ToolRun run = RunTool(args, input);
        EXPECT_EQ(Executed(), c.commands) << run.out;
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
        EXPECT_EQ(run.blocks, 0);
    }
}

// How an account, a password and a connection string reach the login call.
struct LoginCase {
    const char* name;
    std::vector<std::string> args;  // after /COMMAND
    const char* function;           // the login call made: SQLConnect or SQLDriverConnect
    const char* texts[3];           // its text arguments; null: not given
    std::string loginLine;          // the first line of standard output
};

void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

const LoginCase kLoginCases[] = {
    // Without /USER and /PASS no account is passed: the data source's serves.
    {"NoAccountPassesNone", {"/DB", "fake"}, "SQLConnect", {"fake", nullptr, nullptr},
     "Logging into 'fake' using account ''...\n"},
    {"AccountWithoutPassword", {"/DB", "fake", "/USER", "u"}, "SQLConnect", {"fake", "u", nullptr},
     "Logging into 'fake' using account 'u'...\n"},
    // /USER standing last gives the empty text on purpose.
    {"EmptyAccountIsPassed", {"/DB", "fake", "/PASS", "p", "/USER"}, "SQLConnect", {"fake", "", "p"},
     "Logging into 'fake' using account ''...\n"},
    {"StringGetsUserAndPassword", {"--connect", "DRIVER={D};SERVER=s", "/USER", "u", "/PASS", "p;}"},
     "SQLDriverConnect", {"DRIVER={D};SERVER=s;UID=u;PWD={p;}}}", nullptr, nullptr},
     "Logging into 'DRIVER={D};SERVER=s;UID=u;PWD=***' using account 'u'...\n"},
    {"StringKeepsItsOwnAccount", {"/CONNECT", "DSN=x;uid=a;Password=b", "/USER", "u", "/PASS", "p"},
     "SQLDriverConnect", {"DSN=x;uid=a;Password=b", nullptr, nullptr},
     "Logging into 'DSN=x;uid=a;Password=***' using account 'u'...\n"},
};

class ToolLogin : public testing::TestWithParam<LoginCase> {};

TEST_P(ToolLogin, PassesWhatWasGiven) {
    FakeOdbc_Reset();
    const LoginCase& c = GetParam();
    std::vector<std::string> args = {"/COMMAND", "select 1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), c.loginLine);
    EXPECT_EQ(FakeOdbc_CountOf(Str_Equal(c.function, "SQLConnect") ? "SQLDriverConnect" : "SQLConnect"), 0);
    const FakeCall* login = FakeOdbc_NthCall(c.function, 1);
    ASSERT_NE(login, nullptr) << run.out;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(login->textGiven[i], c.texts[i] != nullptr) << i;
        EXPECT_STREQ(login->text[i], c.texts[i] != nullptr ? c.texts[i] : "") << i;
    }
    if (Str_Equal(c.function, "SQLDriverConnect")) {
        EXPECT_EQ(login->number[1], 0) << "SQL_DRIVER_NOPROMPT";
    } else {
        EXPECT_EQ(login->number[1], c.texts[1] != nullptr ? -3 : 0) << "user length";
        EXPECT_EQ(login->number[2], c.texts[2] != nullptr ? -3 : 0) << "password length";
    }
    EXPECT_EQ(run.exitCode, 0) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Forms, ToolLogin, testing::ValuesIn(kLoginCases),
                         [](const testing::TestParamInfo<LoginCase>& p) { return p.param.name; });

// Refusals before any driver call: the whole output and exit status 1.
TEST(ToolLoginRefused, ConnectionStringRefusalsCallNoDriver) {
    const std::pair<std::vector<std::string>, std::string> kCases[] = {
        {{"/DB", "fake", "/CONNECT", "DSN=fake"},
         "/DB and /CONNECT cannot be given together: /DB names a data source, /CONNECT a "
         "connection string\n"},
        {{"/CONNECT", "DSN={" + std::string(33, 'd') + "};PWD=x"},
         "The data source name [" + std::string(33, 'd') +
             "] is too long: a data source name has at most 32 characters\n"},
    };
    for (const auto& c : kCases) {
        FakeOdbc_Reset();
        ToolRun run = RunTool(c.first);
        EXPECT_EQ(run.out, c.second);
        EXPECT_EQ(run.calls, 0);
        EXPECT_EQ(run.exitCode, 1);
    }
}

// A session of a connection string that was lost logs in again with the
// same string; the reports name it with its password masked.
TEST(ToolLoginString, ReconnectionUsesTheStringAndShowsNoPassword) {
    FakeOdbc_Reset();
    FakeOdbc_SetResult("SQLExecDirect", 1, -1);
    FakeOdbc_SetDiag(3, "08S01", 0, "lost");
    ToolRun run = RunTool({"/CONNECT", "DRIVER=D;PWD=pw1;X=y", "/COMMAND", "select 1"});
    ASSERT_EQ(FakeOdbc_CountOf("SQLDriverConnect"), 2) << run.out;
    EXPECT_STREQ(FakeOdbc_NthCall("SQLDriverConnect", 2)->text[0], "DRIVER=D;PWD=pw1;X=y");
    EXPECT_TRUE(Has(run.out, "ERR: (DRIVER=D;PWD=***;X=y) [08S01] Unable to execute last command\n"))
        << run.out;
    EXPECT_TRUE(Has(run.out, "Connection established")) << run.out;
    EXPECT_FALSE(Has(run.out, "pw1")) << run.out;
    EXPECT_EQ(run.exitCode, 0);
}

// The tool's own commands at the prompt: the catalog function each calls
// with its pattern, and what the output holds.
struct CatalogCase {
    const char* name;
    const char* line;
    const char* function;  // the catalog call; null: none
    const char* pattern;   // its table name argument
    const char* message;   // a text the output must hold
    int exitCode;
    const char* sql;       // the text run as SQL instead; null: none
};

void PrintTo(const CatalogCase& c, std::ostream* os) { *os << c.name; }

const char kListing[] = ":CMD END:\n                     Name      Index      Width Type";

const CatalogCase kCatalogCases[] = {
    {"TablesWithAPattern", "\\tables  t_%\t", "SQLTables", "t_%", ":CMD BEGIN:\n\\tables  t_%\t\n", 0, nullptr},
    {"TablesWithoutOneListsAll", "\\TABLES", "SQLTables", "%", kListing, 0, nullptr},
    {"ColumnsOfATable", "\\columns orders", "SQLColumns", "orders", kListing, 0, nullptr},
    {"ColumnsNeedATable", "\\columns ", nullptr, nullptr, "\\columns needs a table: \\columns TABLE\n", 1,
     nullptr},
    {"HelpListsTheCommands", "\\?", nullptr, nullptr, "  \\columns TABLE       the columns of the table",
     0, nullptr},
    {"OtherBackslashLinesAreSql", "\\tablesx", nullptr, nullptr, kListing, 0, "\\tablesx"},
};

class ToolCatalog : public testing::TestWithParam<CatalogCase> {};

TEST_P(ToolCatalog, CallsTheCatalogFunction) {
    FakeOdbc_Reset();
    const CatalogCase& c = GetParam();
    Input input;
    input.keys = Keys(std::string(c.line) + "\n");
    ToolRun run = RunTool(kPromptArgs, input);
    EXPECT_EQ(FakeOdbc_CountOf("SQLTables") + FakeOdbc_CountOf("SQLColumns"), c.function ? 1 : 0);
    if (c.function != nullptr) {
        const FakeCall* call = FakeOdbc_NthCall(c.function, 1);
        ASSERT_NE(call, nullptr);
        EXPECT_STREQ(call->text[0], c.pattern);
        EXPECT_EQ(call->textGiven[1], 0) << "every type, every column";
    }
    EXPECT_EQ(Executed(), c.sql ? std::vector<std::string>{c.sql} : std::vector<std::string>{});
    EXPECT_TRUE(Has(run.out, c.message)) << run.out;
    EXPECT_TRUE(Has(run.out, ":CMD PROCESSED IN ")) << run.out;
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Commands, ToolCatalog, testing::ValuesIn(kCatalogCases),
                         [](const testing::TestParamInfo<CatalogCase>& p) { return p.param.name; });

}  // namespace
