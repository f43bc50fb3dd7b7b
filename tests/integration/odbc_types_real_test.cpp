// Column types of the real drivers: for every type of one table per driver,
// the SQL type code it is described with, its display width and translated
// type, and the text rendered for a known value and for NULL.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../unit/core_start.h"
#include "odbc.h"
#include "real-dsn.h"
#include "sys.h"
#include "tarn-core.h"

namespace {

// text repeated count times.
std::string Repeat(const char* text, int count) {
    std::string out;
    for (int i = 0; i < count; i++) out += text;
    return out;
}
// 200 bytes: their 400 hexadecimal digits do not fit the tool's 320-byte buffer.
const std::string kLongBytes = "X'" + Repeat("AB", 200) + "'";
// PostgreSQL takes binary values as a quoted text with a leading \x, while SQLite and MariaDB take
// X'...'. The doubled backslash reaches the server as a single one.
const std::string kLongBytea = "'\\x" + Repeat("ab", 200) + "'";

// One column of a driver's table.
struct TypeColumn {
    // The name must end at the first space: the test cuts it there for the SELECT list, so "c_num
    // NUMERIC(10,2)" is selected as c_num.
    const char* declaration;  // column name and type in CREATE TABLE
    // Pasted unchanged into the INSERT, so it carries its own SQL quotes.
    const char* literal;      // the known value in INSERT
    int sqlType;              // SQL type code the driver reports
    int width;                // display width from the column table
    // Follows the type the driver reports, not the declared one: NUMERIC(10,2) is 2 and renders as
    // the text "12.50" on PostgreSQL and MariaDB, but SQLite describes it as 8, which gives 6 and
    // "12.5000".
    int xlt;                  // translated type
    // Date and time columns share one form: a DATE gets the time 00:00:00, a TIME gets the date
    // 1/0/1900, and the half second of 13:05:09.5 is dropped. A value that does not fit gives the
    // notice with the column's bufferSize, the needed length and the caller's size: 200 bytes make
    // 400 digits, hence "400 > 320".
    const char* text;         // rendered known value (320-byte buffer)
    // NULL renders like a zero value in number, date and GUID columns and as an empty text in text
    // and binary ones. A zeroed date prints as 1/0/1900 because the month is shown plus one and
    // the year plus 1900.
    const char* nullText;     // rendered NULL
};

// One driver: its data source variable and its table of types.
struct DriverCase {
    const char* name;                 // test name
    const char* variable;             // environment variable naming the data source
    // The order counts: k is not selected, so entry i is result column i.
    std::vector<TypeColumn> columns;  // the types of its table
};

const DriverCase kDrivers[] = {
    {"SQLite",
     "QUERIST_SQLITE_DSN",
     {
         {"c_int INTEGER", "42", 4, 11, 3, "42", "0"},
         {"c_small SMALLINT", "-7", 5, 7, 3, "-7", "0"},
         {"c_big BIGINT", "9007199254740993", -5, 21, 4, "9007199254740993", "0"},
         {"c_tiny TINYINT", "7", -6, 5, 3, "7", "0"},
         {"c_real REAL", "2.5", 8, 20, 6, "2.5000", "0.0000"},
         {"c_num NUMERIC(10,2)", "12.5", 8, 20, 6, "12.5000", "0.0000"},
         {"c_char CHAR(10)", "'abc'", 12, 10, 2, "abc", ""},
         {"c_varchar VARCHAR(20)", "'hello'", 12, 20, 2, "hello", ""},
         {"c_text TEXT", "'long text'", -1, 65536, 2, "long text", ""},
         {"c_blob BLOB", "X'9A00FF'", -2, 255, 1, "9A00FF", ""},
         {"c_blob_long BLOB", kLongBytes.c_str(), -2, 255, 1, "** Too Large (513: 400 > 320)", ""},
         {"c_date DATE", "'2004-02-29'", 9, 12, 7, "2/29/2004 00:00:00", "1/0/1900 00:00:00"},
         {"c_time TIME", "'07:08:09'", 10, 8, 7, "1/0/1900 07:08:09", "1/0/1900 00:00:00"},
         {"c_stamp TIMESTAMP", "'2004-02-29 13:05:09.5'", 11, 20, 7, "2/29/2004 13:05:09",
          "1/0/1900 00:00:00"},
     }},
    {"PostgreSQL",
     "QUERIST_PG_DSN",
     {
         {"c_int INTEGER", "42", 4, 11, 3, "42", "0"},
         {"c_small SMALLINT", "-7", 5, 6, 3, "-7", "0"},
         {"c_big BIGINT", "9007199254740993", -5, 20, 4, "9007199254740993", "0"},
         {"c_real REAL", "2.5", 7, 20, 5, "2.5000", "0.0000"},
         {"c_double DOUBLE PRECISION", "-1234.5", 6, 20, 6, "-1234.5000", "0.0000"},
         {"c_num NUMERIC(10,2)", "12.5", 2, 12, 2, "12.50", ""},
         {"c_char CHAR(10)", "'abc'", 1, 10, 2, "abc       ", ""},
         {"c_varchar VARCHAR(20)", "'hello'", 12, 20, 2, "hello", ""},
         {"c_text TEXT", "'long text'", -1, 8190, 2, "long text", ""},
         {"c_bytea BYTEA", "'\\x9a00ff'", -4, 0, 1, "9A00FF", ""},
         {"c_bytea_long BYTEA", kLongBytea.c_str(), -4, 0, 1, "** Too Large (159: 400 > 320)", ""},
         {"c_date DATE", "'2004-02-29'", 9, 12, 7, "2/29/2004 00:00:00", "1/0/1900 00:00:00"},
         {"c_time TIME", "'07:08:09'", 10, 8, 7, "1/0/1900 07:08:09", "1/0/1900 00:00:00"},
         {"c_stamp TIMESTAMP", "'2004-02-29 13:05:09.5'", 11, 20, 7, "2/29/2004 13:05:09",
          "1/0/1900 00:00:00"},
         // The 32 digits of the canonical text.
         {"c_uuid UUID", "'00112233-4455-6677-8899-aabbccddeeff'", -11, 37, 8,
          "00112233445566778899AABBCCDDEEFF", "00000000000000000000000000000000"},
         // The driver answers booleans as the characters 1 and 0.
         {"c_bool BOOLEAN", "true", 12, 5, 2, "1", ""},
     }},
    {"MariaDB",
     "QUERIST_MY_DSN",
     {
         {"c_int INTEGER", "42", 4, 11, 3, "42", "0"},
         {"c_small SMALLINT", "-7", 5, 6, 3, "-7", "0"},
         {"c_big BIGINT", "9007199254740993", -5, 21, 4, "9007199254740993", "0"},
         {"c_tiny TINYINT", "7", -6, 4, 3, "7", "0"},
         {"c_double DOUBLE", "-1234.5", 8, 20, 6, "-1234.5000", "0.0000"},
         {"c_float FLOAT", "2.5", 7, 20, 5, "2.5000", "0.0000"},
         {"c_num NUMERIC(10,2)", "12.5", 3, 12, 2, "12.50", ""},
         {"c_char CHAR(10)", "'abc'", 1, 10, 2, "abc", ""},
         {"c_varchar VARCHAR(20)", "'hello'", 12, 20, 2, "hello", ""},
         {"c_text TEXT", "'long text'", -1, 65535, 2, "long text", ""},
         {"c_blob BLOB", "X'9A00FF'", -4, 65535, 1, "9A00FF", ""},
         {"c_blob_long BLOB", kLongBytes.c_str(), -4, 65535, 1, "** Too Large (159: 400 > 320)", ""},
         {"c_bin VARBINARY(20)", "X'0102'", -3, 20, 1, "0102", ""},
         {"c_date DATE", "'2004-02-29'", 9, 12, 7, "2/29/2004 00:00:00", "1/0/1900 00:00:00"},
         {"c_time TIME", "'07:08:09'", 10, 8, 7, "1/0/1900 07:08:09", "1/0/1900 00:00:00"},
         {"c_stamp DATETIME", "'2004-02-29 13:05:09'", 11, 20, 7, "2/29/2004 13:05:09",
          "1/0/1900 00:00:00"},
     }},
};

// Gives each test a connection and a request of its own on the data source of its parameter.
class RealTypes : public ::testing::TestWithParam<DriverCase> {
protected:
    static void SetUpTestSuite() { StartCoreOnce("test_odbc_types_real", 0x7FFFFFFF); }

    // A failed ASSERT leaves only this function; GoogleTest then skips the test body but still
    // calls TearDown, which has to cope with whatever was created so far.
    void SetUp() override {
        REAL_DSN_REQUIRE(dsn, GetParam().variable);
        ASSERT_EQ(Odbc_Create(&connection), 1);
        ASSERT_EQ(Odbc_Connect(connection, dsn, RealDsn_User(), RealDsn_Password()), 1);
        ASSERT_EQ(Odbc_CreateRequest(&request, connection, 0, 0), 1);
    }

    // The order matters: the DROP needs the live request, and the request belongs to the
    // connection, so it goes first. The table is dropped after a failed test too, and IF EXISTS
    // covers a test that stopped before creating it.
    void TearDown() override {
        if (request != nullptr) {
            Run("DROP TABLE IF EXISTS " + table);
            Odbc_DestroyRequest(&request);
        }
        if (connection != nullptr) {
            Odbc_Disconnect(connection);
            Odbc_Destroy(&connection);
        }
    }

    // The ASSERT returns from Run, not from its caller: a failed statement marks the test as
    // failed, but the statements after it are still sent.
    void Run(const std::string& sql) { ASSERT_EQ(Odbc_Execute(request, sql.c_str()), 1) << sql; }

    // The rendered text of column index of the current row.
    std::string Text(int index) {
        // The 320 appears in the expected notices, here and in both tests, so the size cannot
        // change alone.
        char buffer[320];
        // Filled with a byte that no expected text contains, so that a buffer left untouched
        // cannot pass for the empty text of a NULL.
        std::string(sizeof buffer, '\x7F').copy(buffer, sizeof buffer);
        Odbc_GetText(request, index, buffer, sizeof buffer);
        return std::string(buffer);
    }

    OdbcConnection* connection = nullptr;
    OdbcRequest* request = nullptr;
    // TearDown drops the table named here, so a test that creates another one must set this first.
    std::string table = "querist_types";  // each test its own, as tests run in parallel
};

TEST_P(RealTypes, DescribesAndRendersEveryType) {
    const std::vector<TypeColumn>& columns = GetParam().columns;
    // The three statements are left without their closing parenthesis, which is added when they
    // are run. For c_int and c_small this one grows to "(k INTEGER, c_int INTEGER, c_small
    // SMALLINT".
    std::string create = "CREATE TABLE querist_types (k INTEGER";
    std::string insert = "INSERT INTO querist_types VALUES (1";
    std::string nulls = "INSERT INTO querist_types VALUES (2";
    std::string select = "SELECT ";
    for (size_t i = 0; i < columns.size(); i++) {
        std::string declaration = columns[i].declaration;
        create += ", " + declaration;
        insert += std::string(", ") + columns[i].literal;
        nulls += ", NULL";
        select += (i > 0 ? ", " : "") + declaration.substr(0, declaration.find(' '));
    }
    // Clears away a table left by a run that ended before its TearDown.
    Run("DROP TABLE IF EXISTS querist_types");
    Run(create + ")");
    Run(insert + ")");
    Run(nulls + ")");
    // Sorting by k puts the known values (k = 1) in the first row and the NULLs (k = 2) in the
    // second.
    Run(select + " FROM querist_types ORDER BY k");
    ASSERT_EQ(request->columnCount, static_cast<int>(columns.size()));
    ASSERT_EQ(Odbc_Fetch(request), 1);
    // Text renders the current row only, so the first row's texts are collected before the next
    // fetch replaces it.
    std::vector<std::string> values;
    for (size_t i = 0; i < columns.size(); i++) values.push_back(Text(static_cast<int>(i)));
    ASSERT_EQ(Odbc_Fetch(request), 1);
    for (size_t i = 0; i < columns.size(); i++) {
        const TypeColumn& c = columns[i];
        int index = static_cast<int>(i);
        int type = 0, width = 0, xlt = -1;
        Odbc_ColumnType(request, index, &type);
        Odbc_ColumnWidth(request, index, &width);
        Odbc_ColumnXlt(request, index, &xlt);
        EXPECT_EQ(type, c.sqlType) << c.declaration;
        EXPECT_EQ(width, c.width) << c.declaration;
        EXPECT_EQ(xlt, c.xlt) << c.declaration;
        EXPECT_EQ(values[i], c.text) << c.declaration;
        // The second row is current by now, so this renders the NULL, while values holds the texts
        // of the first row.
        EXPECT_EQ(Text(index), c.nullText) << c.declaration << " NULL";
    }
    EXPECT_EQ(Odbc_Fetch(request), 0);
}

// A long text is read per row; its notice and NULL follow each row's own length.
TEST_P(RealTypes, LongTextRowsAlternateNoticeAndValue) {
    table = "querist_long_text";
    Run("DROP TABLE IF EXISTS querist_long_text");
    Run("CREATE TABLE querist_long_text (k INTEGER, body TEXT)");
    std::string thousand(1000, 'w');
    Run("INSERT INTO querist_long_text VALUES (1, '" + thousand + "')");
    Run("INSERT INTO querist_long_text VALUES (2, 'abc')");
    Run("INSERT INTO querist_long_text VALUES (3, '" + thousand + "')");
    Run("INSERT INTO querist_long_text VALUES (4, 'xyz')");
    Run("INSERT INTO querist_long_text VALUES (5, '" + thousand + "')");
    Run("INSERT INTO querist_long_text VALUES (6, NULL)");
    Run("SELECT body FROM querist_long_text ORDER BY k");
    // The notice names the buffer the value was read into: the caller's.
    const std::string notice = "** Too Large (320: 1000 > 320)";
    const std::string expected[] = {notice, "abc", notice, "xyz", notice, ""};
    for (const std::string& text : expected) {
        ASSERT_EQ(Odbc_Fetch(request), 1);
        EXPECT_EQ(Text(0), text);
    }
    EXPECT_EQ(Odbc_Fetch(request), 0);
}

// Runs both tests once per driver.
INSTANTIATE_TEST_SUITE_P(Drivers, RealTypes, ::testing::ValuesIn(kDrivers),
                         [](const ::testing::TestParamInfo<DriverCase>& param) {
                             // Ends the test's name, as in DescribesAndRendersEveryType/SQLite, so
                             // it must be unique and made of letters, digits and underscores.
                             return std::string(param.param.name);
                         });

}  // namespace
