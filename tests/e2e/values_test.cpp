// Values, rows and results as they come from the real drivers: the querist
// binary against the driver whose answers each case depends on.
// The sanitizer build runs these same tests with its own binary, so the
// stale-binding sequence of MariaDB runs under the address sanitizer too.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool-run.h"

namespace {

const char kHeader[] = "                     Name      Index      Width Type  XLT Description\n";

// One line of a column listing, built with the C library's printf.
std::string ColumnLine(const std::string& name, int i, int n, int width, int type, int xlt,
                       const char* description) {
    char line[400];
    snprintf(line, sizeof line, "%25s [%2d of %2d] %10d %4d %4d %s\n", name.c_str(), i, n, width,
             type, xlt, description);
    return line;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A data source of the test servers, with the test account.
class Values : public ::testing::Test {
protected:
    // Runs the commands, one a line, on the data source the variable names.
    ToolRun Run(const char* variable, const std::string& lines) {
        dsn_ = EnvOr(variable);
        if (dsn_.empty()) return ToolRun{};
        return RunTool({"/DB", dsn_, "/USER", EnvOr("QUERIST_TEST_USER"), "/PASS",
                        EnvOr("QUERIST_TEST_PASSWORD")},
                       lines);
    }
    std::string dsn_;
};

#define RUN_ON(run, variable, lines)           \
    ToolRun run = Run(variable, lines);        \
    REQUIRE_DSN(dsn_, variable);

// MariaDB warns (01004) on the 79-character alias. A column left bound to a
// buffer that the larger column array released would have the fetch write
// into freed memory; the column is described, bound and shown instead.
TEST_F(Values, MariaDbLongAliasAfterAShorterResultIsShownAndWritesNothingStale) {
    const std::string alias(79, 'n');
    const std::string wide(300, 'y');
    RUN_ON(run, "QUERIST_MY_DSN",
           "select 1 as a, 2 as b, 'x' as c\n"
           "select 1 as a, 2 as b, 3 as " + alias + ", 4 as d, 5 as e\n"
           "select 'x' as a\n"
           "select repeat('y', 300) as a, repeat('y', 300) as b, 3 as " + alias +
               ", repeat('y', 300) as d, 5 as e\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_FALSE(Has(run.out, "Unable to describe")) << run.out;
    EXPECT_TRUE(Has(run.out, ColumnLine(std::string(78, 'n'), 3, 5, 11, 4, 3, "Integer"))) << run.out;
    EXPECT_TRUE(Has(run.out, "'1' '2' '3' '4' '5' \n")) << run.out;
    EXPECT_TRUE(Has(run.out, "'" + wide + "' '" + wide + "' '3' '" + wide + "' '5' \n")) << run.out;
}

// Integers of every width carry their true value.
TEST_F(Values, SqliteIntegersBeyond32BitsKeepTheirValue) {
    RUN_ON(run, "QUERIST_SQLITE_DSN",
           "drop table if exists vals_int\n"
           "create table vals_int (k integer)\n"
           "insert into vals_int values (2147483648), (1766400000123), (-2147483649), (-7)\n"
           "select k from vals_int order by rowid\n"
           "select sum(k) as s from vals_int\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Has(run.out, ColumnLine("k", 1, 1, 11, 4, 3, "Integer"))) << run.out;
    EXPECT_TRUE(Has(run.out, "'2147483648' \n'1766400000123' \n'-2147483649' \n'-7' \n")) << run.out;
    EXPECT_TRUE(Has(run.out, "'1766400000115' \n")) << run.out;
}

TEST_F(Values, MariaDbUnsignedIntegersKeepTheirValue) {
    RUN_ON(run, "QUERIST_MY_DSN",
           "drop table if exists vals_uns\n"
           "create table vals_uns (i int unsigned, b bigint unsigned, s int)\n"
           "insert into vals_uns values (4294967295, 18446744073709551615, -1)\n"
           "select i, b, s from vals_uns\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Has(run.out, "'4294967295' '18446744073709551615' '-1' \n")) << run.out;
}

TEST_F(Values, PostgreSqlOidKeepsItsValue) {
    RUN_ON(run, "QUERIST_PG_DSN", "select 4294967295::oid as o, -2147483648 as m\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Has(run.out, "'4294967295' '-2147483648' \n")) << run.out;
}

// The stored year, also before 1900; from 1900 on the text of before.
TEST_F(Values, PostgreSqlYearsBefore1900AreTheStoredYear) {
    RUN_ON(run, "QUERIST_PG_DSN",
           "select date '1850-06-15' as a, date '0001-01-01' as b, "
           "timestamp '1899-12-31 23:59:59' as c, date '2004-02-29' as d, date '1900-01-01' as e\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Has(run.out, "'6/15/1850 00:00:00' '1/1/1 00:00:00' '12/31/1899 23:59:59' "
                             "'2/29/2004 00:00:00' '1/1/1900 00:00:00' \n"))
        << run.out;
}

TEST_F(Values, MariaDbSmallestDateIsTheStoredYear) {
    RUN_ON(run, "QUERIST_MY_DSN", "select date '1000-01-01' as a\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Has(run.out, "'1/1/1000 00:00:00' \n")) << run.out;
}

// A value longer than its buffer shows the notice; its row and
// every later one are listed, and the command succeeds.
TEST_F(Values, PostgreSqlLongValuesKeepEveryRow) {
    std::string emoji;
    for (int i = 0; i < 129; i++) emoji += "\xF0\x9F\x98\x80";
    RUN_ON(run, "QUERIST_PG_DSN",
           "drop table if exists vals_long\n"
           "create table vals_long (k int, s varchar(200))\n"
           "insert into vals_long values (1, '" + emoji + "'), (2, 'after')\n"
           "select s, k from vals_long order by k\n"
           "select ('\"' || repeat('x', 600) || '\"')::json as j, 5 as k\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Has(run.out, "'** Too Large (802: 516 > 320)' '1' \n'after' '2' \n")) << run.out;
    EXPECT_TRUE(Has(run.out, "' '5' \n")) << run.out;
    EXPECT_TRUE(Has(run.out, ": 602 > 320)' '5' \n")) << run.out;
    EXPECT_FALSE(Has(run.out, "Unable to fetch")) << run.out;
}

TEST_F(Values, SqliteLongBlobKeepsEveryRow) {
    RUN_ON(run, "QUERIST_SQLITE_DSN",
           "drop table if exists vals_blob\n"
           "create table vals_blob (k integer, b blob)\n"
           "insert into vals_blob values (1, zeroblob(600)), (2, x'01')\n"
           "select k, b from vals_blob order by k\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Has(run.out, "'1' '** Too Large (513: 1200 > 320)' \n'2' '01' \n")) << run.out;
}

// MariaDB TIME with a fraction, outside a day and negative.
TEST_F(Values, MariaDbTimesShowTheirTrueHoursMinutesAndSeconds) {
    RUN_ON(run, "QUERIST_MY_DSN",
           "drop table if exists vals_time\n"
           "create table vals_time (k int, t time(1))\n"
           "insert into vals_time values (1, '10:11:12.5'), (2, '838:59:59'), (3, '-01:02:03'), "
           "(4, '24:00:00'), (5, '07:08:09'), (6, null)\n"
           "select t from vals_time order by k\n"
           "select timediff('2020-01-02 00:00:00', '2020-01-01 00:00:00') as d\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Has(run.out, ColumnLine("t", 1, 1, 8, 10, 7, "Time"))) << run.out;
    EXPECT_TRUE(Has(run.out, "'1/0/1900 10:11:12' \n'1/0/1900 838:59:59' \n'1/0/1900 -01:02:03' \n"
                             "'1/0/1900 24:00:00' \n'1/0/1900 07:08:09' \n'1/0/1900 00:00:00' \n"))
        << run.out;
    EXPECT_TRUE(Has(run.out, "'1/0/1900 24:00:00' \n\n:CMD PROCESSED")) << run.out;
}

// MariaDB writes no indicator for BIT(1); every row's is its own.
TEST_F(Values, MariaDbBitIsThisRowsValue) {
    RUN_ON(run, "QUERIST_MY_DSN",
           "drop table if exists vals_bit\n"
           "create table vals_bit (k int, b bit(1))\n"
           "insert into vals_bit values (1, b'1'), (2, null), (3, b'1'), (4, b'0')\n"
           "select repeat('z', 400) as t\n"
           "select b from vals_bit order by k\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Has(run.out, "'1' \n'0' \n'1' \n'0' \n")) << run.out;
    EXPECT_FALSE(Has(run.out, "400 > 320)' \n'")) << run.out;
}

// Finite doubles of every magnitude show their digits.
TEST_F(Values, PostgreSqlLargeDoublesShowTheirDigits) {
    RUN_ON(run, "QUERIST_PG_DSN",
           "select 1e20::float8 as a, 6.02e23::float8 as b, 'Infinity'::float8 as c, "
           "3.4028235e38::real as d, 2.5::float8 as e\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Has(run.out, "'100000000000000000000.0000' '601999999999999995805696.0000' "
                             "'1.#INF00' '340282346638528859811704183484516925440.0000' "
                             "'2.5000' \n"))
        << run.out;
}

// A uuid shows the digits of its own text.
TEST_F(Values, PostgreSqlUuidShowsItsCanonicalDigits) {
    RUN_ON(run, "QUERIST_PG_DSN", "select 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid as u\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Has(run.out, "'A0EEBC999C0B4EF8BB6D6BB9BD380A11' \n")) << run.out;
}

// Every result with columns is listed in the same report.
TEST_F(Values, PostgreSqlListsEveryResultInOneReport) {
    RUN_ON(run, "QUERIST_PG_DSN",
           "drop table if exists vals_more\n"
           "create table vals_more (k int)\n"
           "insert into vals_more values (7); select count(*) from vals_more\n"
           "select 1 as first; select 2 as second\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    const std::string count = ColumnLine("count", 1, 1, 20, -5, 4, "Big Integer");
    EXPECT_TRUE(Has(run.out, "insert into vals_more values (7); select count(*) from vals_more\n"
                             ":CMD END:\n" + std::string(kHeader) + kHeader + kHeader + count +
                                 kHeader + count + "'1' \n\n:CMD PROCESSED IN "))
        << run.out;
    const std::string first = ColumnLine("first", 1, 1, 11, 4, 3, "Integer");
    const std::string second = ColumnLine("second", 1, 1, 11, 4, 3, "Integer");
    EXPECT_TRUE(Has(run.out, "select 1 as first; select 2 as second\n:CMD END:\n" +
                                 std::string(kHeader) + first + kHeader + first + "'1' \n" +
                                 kHeader + second + kHeader + second + "'2' \n\n:CMD PROCESSED IN "))
        << run.out;
}

// The test name suffix of a table row for the driver of a data source variable.
std::string DriverName(const std::string& variable) {
    return variable == "QUERIST_SQLITE_DSN" ? "Sqlite"
           : variable == "QUERIST_PG_DSN"   ? "PostgreSql"
                                            : "MariaDb";
}

// Bindings stay with the statement from one execution to the next: a run of
// results of the same columns, in blocks and row by row (a long column),
// after fewer columns and after more, shows each command's own values.
class SameColumns : public Values, public ::testing::WithParamInterface<const char*> {};

TEST_P(SameColumns, EachCommandShowsItsOwnValues) {
    const std::string variable = GetParam();
    const char* longType = variable == "QUERIST_SQLITE_DSN" ? "varchar(400)"
                           : variable == "QUERIST_PG_DSN"   ? "text"
                                                            : "longtext";
    RUN_ON(run, GetParam(),
           std::string("drop table if exists vals_same\n") +
               "create table vals_same (k integer, t varchar(20), l " + longType + ")\n" +
               "insert into vals_same values (1, 'a', 'la'), (2, 'b', 'lb'), (3, 'c', 'lc')\n" +
               "select k, t, l from vals_same where k = 2\n"
               "select k, t from vals_same where k = 1\n"
               "select k, t from vals_same where k = 2\n"
               "select k from vals_same where k = 3\n"
               "select k, t from vals_same where k >= 2 order by k\n"
               "select k, t, l from vals_same where k = 1\n"
               "select k, t, l from vals_same where k = 3\n"
               "select k, t from vals_same where k = 1\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    const char* const reports[] = {"'2' 'b' 'lb' \n\n", "'1' 'a' \n\n", "'2' 'b' \n\n",
                                   "'3' \n\n", "'2' 'b' \n'3' 'c' \n\n", "'1' 'a' 'la' \n\n",
                                   "'3' 'c' 'lc' \n\n", "'1' 'a' \n\n"};
    size_t at = run.out.find("select k, t, l from vals_same where k = 2\n:CMD END:");
    ASSERT_NE(at, std::string::npos) << run.out;
    for (const char* rows : reports) {
        // The rows follow the second listing's last line.
        at = run.out.find(kHeader, at);
        at = run.out.find(kHeader, at + 1);
        ASSERT_NE(at, std::string::npos) << run.out;
        const size_t end = run.out.find(":CMD PROCESSED IN ", at);
        const size_t first = run.out.find("\n'", at);
        ASSERT_LT(first, end) << run.out.substr(at);
        EXPECT_EQ(run.out.substr(first + 1, end - first - 1), rows) << run.out.substr(at);
        at = end;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryDriver, SameColumns,
                         ::testing::Values("QUERIST_SQLITE_DSN", "QUERIST_PG_DSN",
                                           "QUERIST_MY_DSN"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return DriverName(param.param);
                         });

// Rows that come in blocks of 100 are each listed with their own values on
// every driver: typed values packed in the driver's arrays, texts a buffer
// apart, each row's NULL, over two whole blocks and a part one.
struct BlockCase {
    const char* variable;  // the data source
    const char* fill;      // statements that make vals_blocks with rows 1 to 250
};

class BlockRows : public Values, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BlockRows, EveryRowShowsItsOwnValues) {
    RUN_ON(run, GetParam().variable,
           std::string("drop table if exists vals_blocks\n"
                       "create table vals_blocks (k integer, b bigint, d double precision, "
                       "t timestamp, v varchar(20))\n") +
               GetParam().fill + "select k, b, d, t, v from vals_blocks order by k\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    std::string rows;
    for (int k = 1; k <= 250; k++) {
        char line[200];
        snprintf(line, sizeof line, "'%d' '%lld' '%d.2500' '2/29/2004 13:05:09' '%s' \n", k,
                 static_cast<long long>(k) * 1000003LL, k,
                 k % 10 == 0 ? "" : ("v" + std::to_string(k)).c_str());
        rows += line;
    }
    EXPECT_TRUE(Has(run.out, "Char\n" + rows + "\n:CMD PROCESSED IN ")) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    EveryDriver, BlockRows,
    ::testing::Values(
        BlockCase{"QUERIST_SQLITE_DSN",
                  "insert into vals_blocks with recursive s(i) as (select 1 union all select i + 1 "
                  "from s where i < 250) select i, i * 1000003, i + 0.25, '2004-02-29 13:05:09', "
                  "case when i % 10 = 0 then null else 'v' || i end from s\n"},
        BlockCase{"QUERIST_PG_DSN",
                  "insert into vals_blocks select i, i * 1000003, i + 0.25, "
                  "'2004-02-29 13:05:09', case when i % 10 = 0 then null else 'v' || i end "
                  "from generate_series(1, 250) as i\n"},
        BlockCase{"QUERIST_MY_DSN",
                  "insert into vals_blocks with recursive s(i) as (select 1 union all select i + 1 "
                  "from s where i < 250) select i, i * 1000003, i + 0.25, '2004-02-29 13:05:09', "
                  "case when i % 10 = 0 then null else concat('v', i) end from s\n"}),
    [](const ::testing::TestParamInfo<BlockCase>& param) { return DriverName(param.param.variable); });

// Every column type the type table maps, 250 rows of distinct non-NULL
// values: listed in blocks (no long column) and row by row (a long column
// added last), both listings are the same value for value. A C type a
// driver places at another element size than the tool reads shows here.
struct TypesCase {
    const char* variable;  // the data source
    const char* create;    // makes vals_types with k and the typed columns, then lt (long text)
    const char* fill;      // fills rows 1 to 250
    const char* columns;   // the typed columns, for the select
};

class EveryTypeBothWays : public Values, public ::testing::WithParamInterface<TypesCase> {};

// The rows of a listing: every line that starts with a quote.
std::vector<std::string> RowLines(const std::string& out, size_t from, size_t to) {
    std::vector<std::string> rows;
    size_t at = from;
    while (at < to) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos || end > to) break;
        if (out[at] == '\'') rows.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    return rows;
}

TEST_P(EveryTypeBothWays, BlocksAndRowByRowShowTheSameValues) {
    const TypesCase& c = GetParam();
    const std::string columns = c.columns;
    RUN_ON(run, c.variable,
           std::string("drop table if exists vals_types\n") + c.create + "\n" + c.fill + "\n" +
               "select k, " + columns + " from vals_types order by k\n" + "select k, " + columns +
               ", lt from vals_types order by k\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    const size_t second = run.out.find("select k, " + columns + ", lt from");
    ASSERT_NE(second, std::string::npos) << run.out;
    const std::vector<std::string> blocks = RowLines(run.out, 0, second);
    const std::vector<std::string> single = RowLines(run.out, second, run.out.size());
    ASSERT_EQ(blocks.size(), 250u) << run.out;
    ASSERT_EQ(single.size(), 250u) << run.out;
    for (size_t i = 0; i < blocks.size(); i++) {
        // Row by row, the same values and then the long one.
        EXPECT_EQ(single[i], blocks[i] + "'x" + std::to_string(i + 1) + "' ") << "row " << i + 1;
        EXPECT_EQ(blocks[i].rfind("'" + std::to_string(i + 1) + "' ", 0), 0u) << blocks[i];
    }
    EXPECT_FALSE(Has(run.out, "Fetch Error")) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    EveryDriver, EveryTypeBothWays,
    ::testing::Values(
        TypesCase{"QUERIST_SQLITE_DSN",
                  "create table vals_types (k integer, ti tinyint, si smallint, i integer, "
                  "bi bigint, bt bit, r real, f float, d double, n numeric(10,2), dt date, "
                  "tm time, ts timestamp, v varchar(20), lt text)",
                  "insert into vals_types with recursive s(i) as (select 1 union all select i + 1 "
                  "from s where i < 250) select i, i % 100, i * 7, i * 1000, i * 10000000000, "
                  "i % 2, i / 8.0, i / 16.0, i / 3.0, i + 0.25, "
                  "printf('2004-%02d-%02d', i % 12 + 1, i % 28 + 1), "
                  "printf('%02d:%02d:07', i % 24, i % 60), "
                  "printf('1999-%02d-%02d 10:%02d:%02d', i % 12 + 1, i % 28 + 1, i % 60, i % 59), "
                  "'v' || i, 'x' || i from s",
                  "ti, si, i, bi, bt, r, f, d, n, dt, tm, ts, v"},
        TypesCase{"QUERIST_PG_DSN",
                  "create table vals_types (k integer, si smallint, i integer, bi bigint, "
                  "r real, d double precision, n numeric(10,2), dt date, tm time, "
                  "ts timestamp, v varchar(20), u uuid, b boolean, lt text)",
                  "insert into vals_types select i, i * 7, i * 1000, i * 10000000000, i / 8.0, "
                  "i / 3.0, i + 0.25, date '2004-01-01' + i, time '00:00:07' + i * interval "
                  "'61 seconds', timestamp '1999-01-01 10:00:00' + i * interval '1 day 1 minute', "
                  "'v' || i, md5(i::text)::uuid, i % 2 = 0, 'x' || i from generate_series(1, 250) i",
                  "si, i, bi, r, d, n, dt, tm, ts, v, u, b"},
        TypesCase{"QUERIST_MY_DSN",
                  "create table vals_types (k int, ti tinyint, tu tinyint unsigned, si smallint, "
                  "su smallint unsigned, i int, iu int unsigned, bi bigint, bu bigint unsigned, "
                  "bt bit(1), f float, d double, n decimal(10,2), dt date, tm time, ts datetime, "
                  "v varchar(20), lt text)",
                  "insert into vals_types select seq, seq % 100, seq, seq * 7, seq * 200, "
                  "seq * 1000, seq * 17000000, seq * 10000000000, seq * 73786976294838206, "
                  "seq % 2, seq / 8, seq / 3, seq + 0.25, date '2004-01-01' + interval seq day, "
                  "sec_to_time(seq * 61), timestamp '1999-01-01 10:00:00' + interval seq minute, "
                  "concat('v', seq), concat('x', seq) from seq_1_to_250",
                  "ti, tu, si, su, i, iu, bi, bu, bt, f, d, n, dt, tm, ts, v"}),
    [](const ::testing::TestParamInfo<TypesCase>& param) { return DriverName(param.param.variable); });

// Rows wider than the tool's row buffer (16384 bytes, 50 values of 319
// characters and their quotes): at the buffer's size and one value either
// side, and two and three buffers' worth, each row byte for byte with its
// own values, three rows a result.
struct WideCase {
    const char* variable;  // the data source
    const char* value;     // a bounded text of 319 characters: the number r * 1000 + %N%,
                           // zero-padded, in row r of 1 to 3
    const char* rows;      // the from clause that gives r the values 1, 2 and 3
};

void PrintTo(const WideCase& c, std::ostream* os) { *os << c.variable; }

class WideRows : public Values, public ::testing::WithParamInterface<WideCase> {};

TEST_P(WideRows, AreShownWholeByteForByte) {
    const int kCounts[] = {49, 50, 51, 100, 101, 150, 151};
    std::string lines;
    for (int count : kCounts) {
        std::string select = "select ";
        for (int n = 0; n < count; n++) {
            std::string value = GetParam().value;
            value.replace(value.find("%N%"), 3, std::to_string(n));
            select += (n > 0 ? "," : "") + value + " c" + std::to_string(n);
        }
        lines += select + " " + GetParam().rows + " order by r\n";
    }
    RUN_ON(run, GetParam().variable, lines);
    EXPECT_EQ(run.exitCode, 0) << run.out.substr(0, 2000);
    size_t from = 0;
    for (int count : kCounts) {
        SCOPED_TRACE(count);
        std::string rows;
        for (int r = 1; r <= 3; r++) {
            for (int n = 0; n < count; n++) {
                char value[320];
                snprintf(value, sizeof value, "%0319d", r * 1000 + n);
                rows += "'" + std::string(value) + "' ";
            }
            rows += "\n";
        }
        // The rows follow the last line of the second column listing.
        const std::string last = "[" + std::to_string(count) + " of " + std::to_string(count) + "]";
        size_t listed = run.out.find(last, run.out.find(last, from) + 1);
        ASSERT_NE(listed, std::string::npos) << run.out.substr(from, 2000);
        size_t start = run.out.find('\n', listed) + 1;
        EXPECT_EQ(run.out.compare(start, rows.size() + 19, rows + "\n:CMD PROCESSED IN "), 0)
            << run.out.substr(start, 2000);
        from = start;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryDriver, WideRows,
    ::testing::Values(
        WideCase{"QUERIST_SQLITE_DSN", "printf('%0319d',r*1000+%N%)",
                 "from (with recursive s(r) as (select 1 union all select r + 1 from s where r < 3) "
                 "select r from s)"},
        WideCase{"QUERIST_PG_DSN", "lpad((r*1000+%N%)::text,319,'0')::varchar(319)",
                 "from generate_series(1, 3) as s(r)"},
        WideCase{"QUERIST_MY_DSN", "lpad(r*1000+%N%,319,'0')",
                 "from (select 1 as r union all select 2 union all select 3) as s"}),
    [](const ::testing::TestParamInfo<WideCase>& param) { return DriverName(param.param.variable); });

// MariaDB's FLOAT in blocks: every row its own value (the driver places a
// 4-byte real 8 bytes apart).
TEST_F(Values, MariaDbFloatsInBlocksAreTrueOnEveryRow) {
    RUN_ON(run, "QUERIST_MY_DSN", "select seq, cast(seq/8 as float) as f from seq_1_to_250\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    std::string rows;
    for (int k = 1; k <= 250; k++) {
        char line[80];
        snprintf(line, sizeof line, "'%d' '%.4f' \n", k, k / 8.0);
        rows += line;
    }
    EXPECT_TRUE(Has(run.out, "Real\n" + rows + "\n:CMD PROCESSED IN ")) << run.out;
}

// A server's error raised while rows are fetched fails the command after
// the rows before it, in blocks and row by row, whatever its class; it is
// never a value, and the session takes the next command.
TEST_F(Values, PostgreSqlErrorDuringTheFetchFailsTheCommandAndTheSessionGoesOn) {
    const struct {
        const char* query;
        const char* state;    // the report's SQLSTATE
        const char* lastRow;  // the row before the report
        const char* nextRow;  // a row that must not be shown
    } cases[] = {
        {"select case when g=15000 then 'abc' else g::text end::int as x from generate_series(1,20000) g",
         "22P02", "'10000' \n", "'10001' \n"},
        {"select 1/(g-15000) as y from generate_series(1,20000) g", "22012", "'0' \n", "'-1' \n"},
        {"select g, 1/(g-15000) as y, repeat('l', 3)::text as l from generate_series(1,20000) g",
         "22012", "'10000' '0' 'lll' \n", "'10001' "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        RUN_ON(run, "QUERIST_PG_DSN", std::string(c.query) + "\nselect 1 as one\n" + c.query + "\n");
        EXPECT_EQ(run.exitCode, 1) << run.err;
        const std::string report =
            std::string(c.lastRow) + "ERR: (querist_pg) [" + c.state + "] Unable to fetch column\n";
        const size_t at = run.out.find(report);
        ASSERT_NE(at, std::string::npos) << run.out.substr(run.out.size() - 2000);
        EXPECT_FALSE(Has(run.out.substr(0, at), c.nextRow));
        EXPECT_FALSE(Has(run.out, "Fetch Error")) << run.out.substr(at, 2000);
        EXPECT_TRUE(Has(run.out, "one [ 1 of  1]         11    4    3 Integer\n'1' \n"))
            << run.out.substr(at, 2000);
        EXPECT_FALSE(Has(run.out, "25P02")) << run.out.substr(at, 2000);
    }
}

// A driver cache smaller than a block of rows loses no row before a
// failure, whether the data source or the connection string sets it.
TEST_F(Values, PostgreSqlSmallCacheShowsEveryRowBeforeTheFailure) {
    const std::string small = EnvOr("QUERIST_PG_CACHE37_DSN");
    const std::string large = EnvOr("QUERIST_PG_DSN");
    REQUIRE_DSN(small, "QUERIST_PG_CACHE37_DSN");
    const std::string account =
        ";UID=" + EnvOr("QUERIST_TEST_USER") + ";PWD=" + EnvOr("QUERIST_TEST_PASSWORD");
    const std::vector<std::vector<std::string>> logins = {
        {"/DB", small, "/USER", EnvOr("QUERIST_TEST_USER"), "/PASS", EnvOr("QUERIST_TEST_PASSWORD")},
        {"/CONNECT", "DSN=" + small + account},
        {"/CONNECT", "DSN=" + large + ";Fetch=37" + account},
    };
    std::string rows;
    for (int g = 1; g <= 74; g++) rows += "'" + std::to_string(g) + "' '1' \n";
    for (const auto& login : logins) {
        SCOPED_TRACE(login[1]);
        ToolRun run = RunTool(login, "select g, (select 1 union all select 2 where g=80) as x "
                                     "from generate_series(1,300) g\n");
        EXPECT_EQ(run.exitCode, 1) << run.out;
        const size_t at = run.out.find("Integer\n" + rows + "ERR: (");
        ASSERT_NE(at, std::string::npos) << run.out;
        EXPECT_NE(run.out.find("[21000] Unable to fetch column\n", at), std::string::npos) << run.out;
    }
}

// Dates no date record holds are shown as the driver's text, never as
// another date (the driver gives today's date for infinity and the year
// 1000 for 10000); the dates a record holds show as before.
TEST_F(Values, PostgreSqlDatesNoRecordHoldsShowTheDriversText) {
    RUN_ON(run, "QUERIST_PG_DSN",
           "select 'infinity'::date as a, '10000-01-01'::date as b, '2024-01-02'::date as c, "
           "'0001-01-01'::date as d, null::date as e, '0044-03-15 12:00:00 BC'::timestamp as f\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Has(run.out, ColumnLine("a", 1, 6, 12, 9, 7, "Date"))) << run.out;
    EXPECT_TRUE(Has(run.out, "'0000-00-00' '1000-00-00' '1/2/2024 00:00:00' '1/1/1 00:00:00' "
                             "'1/0/1900 00:00:00' '3/15/-44 12:00:00' \n"))
        << run.out;
}

// A text holding a zero byte is shown to its length: kept in a pipe, and
// escaped on a terminal like every control byte.
TEST_F(Values, MariaDbTextWithAZeroByteIsShownWhole) {
    const char* query = "select concat('a', char(0 using utf8mb4), 'b') as v\n";
    RUN_ON(run, "QUERIST_MY_DSN", query);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Has(run.out, std::string("Char\n'a\0b' \n", 12))) << run.out;
    PtyRun pty = StartOnPty({"/DB", dsn_, "/USER", EnvOr("QUERIST_TEST_USER"), "/PASS",
                             EnvOr("QUERIST_TEST_PASSWORD")});
    ASSERT_TRUE(PtyWaitFor(pty, "CMD> ")) << pty.screen;
    PtyType(pty, query);
    EXPECT_TRUE(PtyWaitFor(pty, "'a\\x00b' ")) << pty.screen;
    PtyType(pty, "QUIT\r");
    EXPECT_EQ(PtyFinish(pty), 0) << pty.screen;
    PtyClose(pty);
}

// /MAXVALUE: the buffer a value is shown from. A long value comes from the
// driver in pieces and is written as they come, whole with 0; one that does
// not fit a buffer of n bytes shows the notice with n; by default every
// report is as before.
struct BigCase {
    const char* variable;  // the data source
    const char* fill;      // makes vals_big (k, t long text of 100,000 characters "abab...",
                           // b long bytes 0x41 0x42 30,000 times or NULL, s a text of 999 characters)
    bool bytes;            // b is a long byte column (SQLite's BLOB is a bound one of 255 bytes)
};

class LongValues : public Values, public ::testing::WithParamInterface<BigCase> {};

TEST_P(LongValues, MaxValueShowsLongValuesWholeOrUpToItsBuffer) {
    const BigCase& c = GetParam();
    RUN_ON(setup, c.variable, std::string("drop table if exists vals_big\n") + c.fill);
    ASSERT_EQ(setup.exitCode, 0) << setup.out;
    std::string text, digits;
    for (int i = 0; i < 50000; i++) text += "ab";
    for (int i = 0; i < 30000; i++) digits += "4142";
    const std::string select = "select k, t, b, s from vals_big order by k\n";
    const std::vector<std::string> account = {"/DB", dsn_, "/USER", EnvOr("QUERIST_TEST_USER"),
                                              "/PASS", EnvOr("QUERIST_TEST_PASSWORD")};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = account;
        args.insert(args.end(), extra.begin(), extra.end());
        return RunTool(args, select);
    };
    const std::string s999(999, 's');
    ToolRun whole = with({"/MAXVALUE", "0"});
    EXPECT_EQ(whole.exitCode, 0) << whole.out.substr(0, 2000);
    if (c.bytes) {
        EXPECT_TRUE(Has(whole.out, "\n'1' '" + text + "' '" + digits + "' '" + s999 + "' \n'2' '' '' '' \n"))
            << whole.out.substr(0, 2000);
    } else {
        EXPECT_TRUE(Has(whole.out, "\n'1' '" + text + "' '")) << whole.out.substr(0, 2000);
    }
    ToolRun thousand = with({"--max-value", "1000"});
    EXPECT_EQ(thousand.exitCode, 0) << thousand.out;
    EXPECT_TRUE(Has(thousand.out, "\n'1' '** Too Large (1000: 100000 > 1000)' '" +
                                      std::string(c.bytes ? "** Too Large (1000: 120000 > 1000)" : "")))
        << thousand.out;
    EXPECT_TRUE(Has(thousand.out, "' '" + s999 + "' \n'2' '' ")) << thousand.out;
    ToolRun plain = with({});
    EXPECT_EQ(plain.exitCode, 0) << plain.out;
    EXPECT_TRUE(Has(plain.out, "\n'1' '** Too Large (320: 100000 > 320)' '")) << plain.out;
    EXPECT_TRUE(Has(plain.out, "** Too Large (")) << plain.out;
    EXPECT_FALSE(Has(plain.out, s999)) << plain.out;
}

INSTANTIATE_TEST_SUITE_P(
    EveryDriver, LongValues,
    ::testing::Values(
        BigCase{"QUERIST_SQLITE_DSN",
                "create table vals_big (k integer, t text, b blob, s text)\n"
                "insert into vals_big values (1, replace(hex(zeroblob(50000)), '00', 'ab'), "
                "x'4142', substr(replace(hex(zeroblob(500)), '00', 'ss'), 1, 999)), (2, '', null, '')\n",
                false},
        BigCase{"QUERIST_PG_DSN",
                "create table vals_big (k integer, t text, b bytea, s text)\n"
                "insert into vals_big values (1, repeat('ab', 50000), decode(repeat('4142', 30000), "
                "'hex'), repeat('s', 999)), (2, '', null, '')\n",
                true},
        BigCase{"QUERIST_MY_DSN",
                "create table vals_big (k int, t mediumtext, b mediumblob, s text)\n"
                "insert into vals_big values (1, repeat('ab', 50000), unhex(repeat('4142', 30000)), "
                "repeat('s', 999)), (2, '', null, '')\n",
                true}),
    [](const ::testing::TestParamInfo<BigCase>& param) {
        std::string name = param.param.variable;
        return name == "QUERIST_SQLITE_DSN" ? std::string("Sqlite")
               : name == "QUERIST_PG_DSN"   ? std::string("PostgreSql")
                                            : std::string("MariaDb");
    });

}  // namespace
