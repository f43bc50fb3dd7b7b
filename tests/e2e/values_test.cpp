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
    [](const ::testing::TestParamInfo<BlockCase>& param) {
        std::string name = param.param.variable;
        return name == "QUERIST_SQLITE_DSN" ? std::string("Sqlite")
               : name == "QUERIST_PG_DSN"   ? std::string("PostgreSql")
                                            : std::string("MariaDb");
    });

}  // namespace
