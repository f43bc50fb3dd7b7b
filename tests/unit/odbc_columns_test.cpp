// Result columns: the column table, buffer sizing and binding, reuse between
// executions, the accessors, the listing and the traces.
#include <cstdio>
#include <cstring>
#include <string>

#include "odbc_values_fixture.h"

namespace {

// One row of the column table as the layer must apply it.
struct TypeCase {
    int sqlType;             // reported SQL type
    uint64_t size;           // reported column size
    int width;               // display width
    int xlt;                 // translated type
    const char* description; // Odbc_SqlTypeName
    uint32_t bufferSize;     // bound buffer allocated
    int cType;               // C type bound
    int64_t bindLength;      // buffer length given to SQLBindCol
    int bufferBound;         // 1: the buffer itself is bound, 0: only the indicator
};

const TypeCase kTypeCases[] = {
    {12, 20, 20, 2, "Char", 513, 1, 513, 1},
    {12, 20000, 20000, 2, "Char", 10241, 1, 10241, 1},
    // Text is fetched as bytes: 4 a character, so VARCHAR(200) needs 801.
    {12, 200, 200, 2, "Char", 802, 1, 802, 1},
    {1, 128, 128, 2, "Char", 514, 1, 514, 1},
    {12, 129, 129, 2, "Char", 518, 1, 518, 1},
    {1, 10, 10, 2, "Char", 513, 1, 513, 1},
    {-1, 2147483647, 2147483647, 2, "Char", 10241, 1, 2147483648LL, 0},
    {-1, 8190, 8190, 2, "Char", 8192, 1, 8191, 0},
    {-8, 10, 10, 2, "Unicode", 513, 1, 513, 1},
    {-9, 20, 20, 2, "Unicode", 513, 1, 513, 1},
    {-10, 65535, 65535, 2, "Unicode", 10241, 1, 10241, 1},
    {-11, 37, 37, 8, "GUID", 513, -11, 513, 1},
    {-7, 1, 1, 3, "Bit", 513, -7, 513, 1},
    {-6, 3, 4, 3, "Integer", 513, -25, 513, 1},
    {4, 10, 11, 3, "Integer", 513, -25, 513, 1},
    {5, 5, 6, 3, "Integer", 513, -25, 513, 1},
    {-5, 19, 20, 4, "Big Integer", 513, -25, 513, 1},
    {-4, 0, 0, 1, "Binary", 513, -2, 1, 0},
    {-3, 20, 20, 1, "Binary", 513, -2, 513, 1},
    {-2, 255, 255, 1, "Binary", 513, -2, 513, 1},
    {2, 10, 12, 2, "Numeric", 513, 1, 513, 1},
    {3, 10, 12, 2, "Numeric", 513, 1, 513, 1},
    {6, 17, 20, 6, "Double", 513, 8, 513, 1},
    {7, 9, 20, 5, "Real", 513, 8, 513, 1},
    {8, 54, 20, 6, "Double", 513, 8, 513, 1},
    {9, 10, 12, 7, "Date", 513, 9, 513, 1},
    {10, 8, 8, 7, "Time", 513, 1, 513, 1},
    {11, 26, 20, 7, "TimeStamp", 513, 11, 513, 1},
    {93, 26, 26, 0, "Unknown", 513, 1, 513, 1},
    {0, 5, 5, 0, "Unknown", 513, 1, 513, 1},
    // Hostile sizes: the width wraps in 32 bits, a 64-bit size is cut to 32
    // bits, and a needed size past 2^32 - 1 is held there: a full buffer.
    {12, 0xFFFFFFFFULL, -1, 2, "Char", 10241, 1, 10241, 1},
    {12, 0x100000005ULL, 5, 2, "Char", 513, 1, 513, 1},
    {2, 0xFFFFFFFEULL, 0, 2, "Numeric", 10241, 1, 10241, 1},
    {2, 0xFFFFFFFDULL, -1, 2, "Numeric", 10241, 1, 10241, 1},
};

class ColumnTable : public OdbcValues, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(ColumnTable, DescribesSizesAndBindsByType) {
    const TypeCase& c = GetParam();
    FakeColumn column = {"COL", c.sqlType, c.size};
    Execute(&column, 1);
    // xlt starts at -1 because the table expects 0 for types 93 and 0; starting at 0 would hide an
    // accessor that wrote nothing.
    int width = 0, type = 0, xlt = -1;
    char typeName[320] = "";
    ASSERT_EQ(Odbc_ColumnWidth(request, 0, &width), 1);
    ASSERT_EQ(Odbc_ColumnType(request, 0, &type), 1);
    ASSERT_EQ(Odbc_ColumnXlt(request, 0, &xlt), 1);
    ASSERT_EQ(Odbc_ColumnTypeName(request, 0, typeName, sizeof typeName), 1);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(type, c.sqlType);
    EXPECT_EQ(xlt, c.xlt);
    EXPECT_STREQ(typeName, c.description);
    EXPECT_STREQ(Odbc_SqlTypeName(c.sqlType), c.description);
    EXPECT_EQ(request->columns[0].bufferSize, c.bufferSize);
    // The first SQLBindCol is the binding to the column's own buffer. A later one may bind the
    // same column again into a block of rows, so the last call would be the wrong one to look at.
    const FakeCall* bind = FakeOdbc_NthCall("SQLBindCol", 1);
    ASSERT_NE(bind, nullptr);
    EXPECT_EQ(bind->number[0], 1);
    EXPECT_EQ(bind->number[1], c.cType);
    EXPECT_EQ(bind->number[2], c.bufferBound);
    EXPECT_EQ(bind->number[3], c.bindLength);
    EXPECT_EQ(bind->number[4], 1) << "the length indicator is always bound";
}

// Each table row runs as its own test, numbered by its position, so a row inserted in the middle
// renumbers the ones after it.
INSTANTIATE_TEST_SUITE_P(EveryCode, ColumnTable, ::testing::ValuesIn(kTypeCases));

TEST_F(OdbcValues, TypeNamesOutsideTheTableAreUnknown) {
    // The codes stand just outside the known ones or in a gap between them: -12 lies below -11, 13
    // above 12, and 91 between 11 and 93. The -1 at the end shows that a negative code is not
    // unknown as such.
    EXPECT_STREQ(Odbc_SqlTypeName(-12), "Unknown");
    EXPECT_STREQ(Odbc_SqlTypeName(13), "Unknown");
    EXPECT_STREQ(Odbc_SqlTypeName(91), "Unknown");
    EXPECT_STREQ(Odbc_SqlTypeName(-1), "Char");
}

TEST_F(OdbcValues, UnknownTypesAreAnnouncedWithNameAndCode) {
    FakeColumn columns[] = {{"STAMP3", 93, 26}, {"ID", 4, 10}, {"ZERO", 0, 4}};
    StartCapture();
    Execute(columns, 3);
    EXPECT_EQ(Captured(),
              "Unknown ODBC type (STAMP3:93)\n"
              "Unknown ODBC type (ZERO:0)\n");
}

TEST_F(OdbcValues, FailedDescriptionLeavesColumnUnboundWithTypeZero) {
    FakeColumn columns[] = {{"A", 4, 10}, {"B", 12, 20}, {"C", 12, 30}};
    // The second describe call is column 2, since the driver is asked once per column in order.
    // Driver columns count from 1 and the accessors from 0, so column '2' in the report is index 1
    // below.
    FakeOdbc_SetResult("SQLDescribeCol", 2, -1);
    StartCapture();
    Execute(columns, 3);
    std::string out = Captured();
    EXPECT_NE(out.find("Unable to describe column '2'\n"), std::string::npos) << out;
    int type = -1;
    ASSERT_EQ(Odbc_ColumnType(request, 1, &type), 1);
    EXPECT_EQ(type, 0);
    // Size 0 means no buffer was given to the column. With two bindings in all, the second must
    // carry column number 3: the failure skips one column and does not end the loop.
    EXPECT_EQ(request->columns[1].bufferSize, 0u);
    EXPECT_EQ(FakeOdbc_CountOf("SQLBindCol"), 2);
    EXPECT_EQ(FakeOdbc_NthCall("SQLBindCol", 2)->number[0], 3) << "the next column is still bound";
}

// A name longer than the buffer makes the description warn (01004, as
// MariaDB does for every name of 79 bytes or more): the name is cut, the
// column is sized, bound and shown, and nothing is reported.
TEST_F(OdbcValues, NameThatDoesNotFitIsCutAndTheColumnIsUsed) {
    std::string longName(100, 'N');
    // Both passes use the same request and must give the same 78 characters, so the cut may not
    // rely on a terminator from the driver. 78 characters and the terminator fill 79 bytes, and
    // the 320-byte buffer below is wide enough that the cut seen is not the accessor's own.
    for (int unterminated = 0; unterminated <= 1; unterminated++) {
        FakeOdbc_SetUnterminated(unterminated);
        FakeColumn column = {longName.c_str(), 12, 20};
        StartCapture();
        Execute(&column, 1);
        EXPECT_EQ(Captured(), "");
        char name[320];
        ASSERT_EQ(Odbc_ColumnName(request, 0, name, sizeof name), 1);
        EXPECT_EQ(std::string(name), std::string(78, 'N')) << "unterminated " << unterminated;
        int type = 0;
        ASSERT_EQ(Odbc_ColumnType(request, 0, &type), 1);
        EXPECT_EQ(type, 12);
        FakeValue value = FakeOdbc_Text("shown");
        FakeOdbc_AddRow(&value);
        ASSERT_EQ(Odbc_Fetch(request), 1);
        char text[320];
        ASSERT_EQ(Odbc_GetText(request, 0, text, sizeof text), 1);
        EXPECT_STREQ(text, "shown");
    }
}

TEST_F(OdbcValues, ColumnNameAndChecksum) {
    FakeColumn column = {"Order_Id", 4, 10};
    Execute(&column, 1);
    char name[320];
    ASSERT_EQ(Odbc_ColumnName(request, 0, name, sizeof name), 1);
    EXPECT_STREQ(name, "Order_Id");
    uint32_t folded = 0;
    // The stored checksum of Order_Id must equal the one of the upper-case spelling, so a lookup
    // by checksum does not depend on the case of the name. Code that compares with nameChecksum
    // has to pass the same second argument.
    Str_Crc32("ORDER_ID", 1, &folded);
    EXPECT_EQ(request->columns[0].nameChecksum, folded);
    char small[4];
    ASSERT_EQ(Odbc_ColumnName(request, 0, small, sizeof small), 1);
    EXPECT_STREQ(small, "Ord");
}

TEST_F(OdbcValues, AccessorsRefuseIndexesOutsideTheColumns) {
    char buffer[32];
    int value = 12345;
    std::memcpy(buffer, "untouched", 10);
    // Before any result, then with two columns: count, count + 1 and negatives.
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1) {
            FakeColumn columns[] = {{"A", 4, 10}, {"B", 12, 20}};
            Execute(columns, 2);
        }
        // The list is built after Execute, so the first pass tries 0 and 1 on an empty request and
        // the second 2 and 3. Index 0 is therefore refused as long as there is no column. The
        // sentinels are checked after both passes, so one write in either of them shows.
        for (int index : {request->columnCount + 0, request->columnCount + 1, -1, -32768}) {
            EXPECT_EQ(Odbc_ColumnName(request, index, buffer, sizeof buffer), 0);
            EXPECT_EQ(Odbc_ColumnTypeName(request, index, buffer, sizeof buffer), 0);
            EXPECT_EQ(Odbc_ColumnWidth(request, index, &value), 0);
            EXPECT_EQ(Odbc_ColumnType(request, index, &value), 0);
            EXPECT_EQ(Odbc_ColumnXlt(request, index, &value), 0);
        }
    }
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(value, 12345);
    int count = 0;
    ASSERT_EQ(Odbc_ColumnCount(request, &count), 1);
    EXPECT_EQ(count, 2);
}

TEST_F(OdbcValues, SecondExecutionReusesArrayAndLargeEnoughBuffers) {
    // The three buffers start at 513, 2402 (600 * 4 + 2) and 513 bytes. The next result needs 8002
    // for its first column, which forces a new buffer, and 402 for its second, which the 2402
    // bytes already hold.
    FakeColumn first[] = {{"A", 12, 20}, {"B", 12, 600}, {"C", 4, 10}};
    Execute(first, 3);
    OdbcColumn* array = request->columns;
    unsigned char* smallBuffer = request->columns[0].buffer;
    unsigned char* bigBuffer = request->columns[1].buffer;
    // Fewer columns; the first needs more than its 513 bytes, the second fits.
    FakeColumn second[] = {{"X", 12, 2000}, {"Y", 12, 100}};
    Execute(second, 2);
    EXPECT_EQ(request->columns, array);
    // columnSlots is the capacity of the array and stays at 3 although the result has two columns;
    // columnCount is the number in use.
    EXPECT_EQ(request->columnSlots, 3);
    EXPECT_EQ(request->columns[0].bufferSize, 8002u) << "4 bytes a character, plus 2";
    EXPECT_NE(request->columns[0].buffer, smallBuffer);
    EXPECT_EQ(request->columns[1].buffer, bigBuffer);
    EXPECT_EQ(request->columns[1].bufferSize, 2402u) << "a buffer only grows";
    // More columns than slots: a new array.
    FakeColumn third[] = {{"P", 4, 10}, {"Q", 4, 10}, {"R", 4, 10}, {"S", 4, 10}};
    Execute(third, 4);
    EXPECT_EQ(request->columnSlots, 4);
    // The new array starts with fresh buffers: the 8002 and 2402 bytes grown before are not
    // carried over, and each integer column gets the minimum.
    for (int i = 0; i < 4; i++) EXPECT_EQ(request->columns[i].bufferSize, 513u);
}

TEST_F(OdbcValues, DumpColumnsPrintsTheListing) {
    StartCapture();
    // Without a result the listing is the heading alone. The capture is started again before the
    // second listing, so that only its own text is compared.
    Odbc_DumpColumns(request);
    EXPECT_EQ(Captured(), "                     Name      Index      Width Type  XLT Description\n");
    FakeColumn columns[] = {{"ID", 4, 10}, {"NAME", 12, 20}, {"AT", 11, 26}};
    Execute(columns, 3);
    StartCapture();
    Odbc_DumpColumns(request);
    EXPECT_EQ(Captured(),
              "                     Name      Index      Width Type  XLT Description\n"
              "                       ID [ 1 of  3]         11    4    3 Integer\n"
              "                     NAME [ 2 of  3]         20   12    2 Char\n"
              "                       AT [ 3 of  3]         20   11    7 TimeStamp\n");
}

// The listing is made again only when what it shows changes: each result
// of a run that changes one thing at a time (a name of the same length, a
// width, a type, the count) shows its own columns,
// and the same columns again show the same listing.
TEST_F(OdbcValues, ListingShowsEachResultsOwnColumns) {
    const struct {
        FakeColumn columns[2];
        int count;
        const char* lines;
    } results[] = {
        {{{"ID", 4, 10}, {"NAME", 12, 20}}, 2,
         "                       ID [ 1 of  2]         11    4    3 Integer\n"
         "                     NAME [ 2 of  2]         20   12    2 Char\n"},
        {{{"ID", 4, 10}, {"NAME", 12, 20}}, 2,
         "                       ID [ 1 of  2]         11    4    3 Integer\n"
         "                     NAME [ 2 of  2]         20   12    2 Char\n"},
        {{{"ID", 4, 10}, {"NOTE", 12, 20}}, 2,
         "                       ID [ 1 of  2]         11    4    3 Integer\n"
         "                     NOTE [ 2 of  2]         20   12    2 Char\n"},
        {{{"ID", 4, 10}, {"NOTE", 12, 30}}, 2,
         "                       ID [ 1 of  2]         11    4    3 Integer\n"
         "                     NOTE [ 2 of  2]         30   12    2 Char\n"},
        {{{"ID", 4, 10}, {"NOTE", 1, 30}}, 2,
         "                       ID [ 1 of  2]         11    4    3 Integer\n"
         "                     NOTE [ 2 of  2]         30    1    2 Char\n"},
        {{{"ID", 4, 10}, {"NOTE", 1, 30}}, 1,
         "                       ID [ 1 of  1]         11    4    3 Integer\n"},
        {{{"ID", 4, 10}, {"NOTE", 1, 30}}, 0, ""},
        {{{"ID", 4, 10}, {"NOTE", 1, 30}}, 1,
         "                       ID [ 1 of  1]         11    4    3 Integer\n"},
    };
    for (const auto& r : results) {
        Execute(r.columns, r.count);
        StartCapture();
        Odbc_DumpColumns(request);
        EXPECT_EQ(Captured(), std::string(ODBC_LISTING_HEADER) + r.lines);
    }
}

TEST_F(OdbcValues, BindingTracePrintsOneLinePerColumn) {
    // The trace is written while Execute binds, so the flag has to be set first. The last pair is
    // the data length and the display width: 20 characters give 4 * 20 + 1 = 81, and an integer
    // takes the 8 bytes of its 64-bit form at width 11. The long column is skipped because it is
    // read later, row by row.
    connection->bindingTrace = 1;
    FakeColumn columns[] = {{"NAME", 12, 20}, {"BODY", -1, 8190}, {"N", 4, 10}};
    StartCapture();
    Execute(columns, 3);
    EXPECT_EQ(Captured(),
              "Bind [1] to [513] [81 / 20]\n"
              "Skip Bind [2] due to size [0]\n"
              "Bind [3] to [513] [8 / 11]\n");
}

// Each line of the listing is the text the listing's format gives, for
// names and numbers of every width: short and over-long names, negative and
// ten-digit numbers, and a buffer that cuts the line.
TEST(ListingLine, IsTheTextOfTheListingFormat) {
    const std::string longName(79, 'n');
    const struct {
        const char* name;
        int number, count, width, type, xlt;
        const char* description;
    } cases[] = {
        {"ID", 1, 3, 11, 4, 3, "Integer"},
        {"", 12, 100, 0, 0, 0, ""},
        {longName.c_str(), 999, 1000, 2147483647, -11, 8, "GUID"},
        {"x y", -5, -2147483647 - 1, -1, 12345, -3, "Unknown"},
    };
    for (const auto& c : cases) {
        char expected[400];
        snprintf(expected, sizeof expected, ODBC_LISTING_LINE, c.name, c.number, c.count, c.width,
                 c.type, c.xlt, c.description);
        char line[400];
        int n = Odbc_ListingLine(line, sizeof line, c.name, c.number, c.count, c.width, c.type,
                                 c.xlt, c.description);
        EXPECT_STREQ(line, expected);
        EXPECT_EQ(n, static_cast<int>(strlen(expected)));
        char cut[20];
        EXPECT_EQ(Odbc_ListingLine(cut, sizeof cut, c.name, c.number, c.count, c.width, c.type,
                                   c.xlt, c.description), 19);
        EXPECT_EQ(std::string(cut), std::string(expected).substr(0, 19));
    }
}

}  // namespace
