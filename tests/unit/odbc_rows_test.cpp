// Rows and value rendering: every value form, NULLs, the too-large notice,
// long values read per row, and driver answers that lie about lengths.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "odbc_values_fixture.h"

namespace {

// Sixteen different bytes, so that a swapped or repeated one shows in the text. The first four are
// rendered backwards as 33221100, the next two pairs as 5544 and 7766, and the last eight as they
// stand.
const unsigned char kGuid[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
// The zero byte shows that the length, not a terminator, ends the value, and 9A and FF would come
// out wrong if the bytes were widened as signed numbers.
const unsigned char kBytes[] = {0x9A, 0x00, 0xFF, 0x10};
// 319 characters and a terminator just fill the 320-byte buffer most tests render into, and 320
// are one too many. These strings must stay above the tables that copy them, since objects of one
// source file are initialized in the order they are defined.
const std::string k319(319, 'x');
const std::string k320(320, 'y');
const std::string k1000(1000, 'z');
// The exact decimal value of the double nearest to 1e308, hence the digits that are not zero after
// the first 17 places. With its 309 digits before the point and 5 characters after, it takes 314
// characters and still fits 320 bytes.
const std::string k1e308 =
    "10000000000000000109790636294404554174049230967731184633681068290315758540491149153716332897"
    "84946888990612496697211725156115902837431400883283070091981460460312716645029330271856974896"
    "99588559043338384466165001178426897626212945177628091195786707458122783970171784415105291802"
    "893207873272974885715430223118336.0000";

// text repeated count times.
std::string Repeat(const char* text, int count) {
    std::string out;
    for (int i = 0; i < count; i++) out += text;
    return out;
}
// Emoji of 4 bytes each in UTF-8.
const std::string kEmoji79 = Repeat("\xF0\x9F\x98\x80", 79);
// Texts of a length that each way of copying a short text ends at: within
// its first 32 bytes, in its 16-byte pieces after them, at the last length
// whose pieces stay inside a 320-byte buffer, and just past it.
const std::string kPieces[] = {Repeat("0123456789", 3) + "ab", Repeat("0123456789", 4) + "abc",
                               Repeat("0123456789", 28) + "abcdefgh",
                               Repeat("0123456789", 28) + "abcdefghi"};
const std::string kEmoji129 = Repeat("\xF0\x9F\x98\x80", 129);

// One value of one column type and the text the layer must render for it.
struct RenderCase {
    const char* label;       // what the case pins
    int sqlType;             // reported SQL type
    uint64_t size;           // reported column size
    // A plain function pointer takes only lambdas that capture nothing. Their longer texts come
    // from the file's own strings, so the pointers handed to the fake stay valid for the whole
    // test.
    FakeValue (*value)();    // the scripted value (built after the fake's reset)
    std::string expected;    // rendered text in a 320-byte buffer
    int result;              // Odbc_GetText's result
};

const RenderCase kRenderCases[] = {
    {"IntegerNull", 4, 10, [] { return FakeOdbc_Null(); }, "0", 1},
    {"Integer", 4, 10, [] { return FakeOdbc_Int(-2147483647 - 1); }, "-2147483648", 1},
    {"SmallInt", 5, 5, [] { return FakeOdbc_Int(42); }, "42", 1},
    {"TinyInt", -6, 3, [] { return FakeOdbc_Int(7); }, "7", 1},
    {"BitTrue", -7, 1, [] { return FakeOdbc_Int(1); }, "1", 1},
    {"BitNull", -7, 1, [] { return FakeOdbc_Null(); }, "0", 1},
    {"BigIntMinusOne", -5, 19, [] { return FakeOdbc_Int(-1); }, "-1", 1},
    {"BigIntLarge", -5, 19, [] { return FakeOdbc_Int(9007199254740993LL); }, "9007199254740993", 1},
    {"BigIntNull", -5, 19, [] { return FakeOdbc_Null(); }, "0", 1},
    {"BigIntMin", -5, 19, [] { return FakeOdbc_Int(INT64_MIN); }, "-9223372036854775808", 1},
    {"DoubleRoundsUpIntoTheWholePart", 8, 15, [] { return FakeOdbc_Real(9.99999); }, "10.0000", 1},
    {"DoubleBelowHalfTheLastDigitKeepsItsSign", 8, 15, [] { return FakeOdbc_Real(-0.00004); },
     "-0.0000", 1},
    {"DoubleNegativeZeroHasNoSign", 8, 15, [] { return FakeOdbc_Real(-0.0); }, "0.0000", 1},
    // 0.00035 is stored a little below it: rounding its scaled value (3.5 in
    // floating point) would give 0.0004.
    {"DoubleRoundsOnItsExactValue", 8, 15, [] { return FakeOdbc_Real(0.00035); }, "0.0003", 1},
    {"Real", 7, 9, [] { return FakeOdbc_Real(2.5); }, "2.5000", 1},
    {"RealNull", 7, 9, [] { return FakeOdbc_Null(); }, "0.0000", 1},
    {"Double", 8, 15, [] { return FakeOdbc_Real(-1234.56789); }, "-1234.5679", 1},
    {"Float", 6, 17, [] { return FakeOdbc_Real(2.5); }, "2.5000", 1},
    {"DoubleNull", 8, 15, [] { return FakeOdbc_Null(); }, "0.0000", 1},
    {"Timestamp", 11, 26, [] { return FakeOdbc_Timestamp(2004, 2, 29, 13, 5, 9, 500000000); },
     "2/29/2004 13:05:09", 1},
    {"TimestampFieldsBeyondFourDigits", 11, 26,
     [] { return FakeOdbc_Timestamp(30000, 12, 31, 65535, 0, 7, 0); }, "12/31/30000 65535:00:07", 1},
    {"TimestampNegativeYear", 11, 26, [] { return FakeOdbc_Timestamp(-32768, 1, 1, 0, 0, 0, 0); },
     "1/1/-32768 00:00:00", 1},
    {"TimestampYear1", 11, 26, [] { return FakeOdbc_Timestamp(1, 1, 1, 0, 0, 0, 0); },
     "1/1/1 00:00:00", 1},
    {"TimestampYear1899", 11, 26, [] { return FakeOdbc_Timestamp(1899, 12, 31, 23, 59, 59, 0); },
     "12/31/1899 23:59:59", 1},
    {"TimestampYear1900", 11, 26, [] { return FakeOdbc_Timestamp(1900, 1, 1, 0, 0, 0, 0); },
     "1/1/1900 00:00:00", 1},
    {"TimestampNull", 11, 26, [] { return FakeOdbc_Null(); }, "1/0/1900 00:00:00", 1},
    {"Time", 10, 8, [] { return FakeOdbc_Time(7, 8, 9); }, "1/0/1900 07:08:09", 1},
    {"TimeNull", 10, 8, [] { return FakeOdbc_Null(); }, "1/0/1900 00:00:00", 1},
    {"Date", 9, 10, [] { return FakeOdbc_Date(2026, 12, 22); }, "12/22/2026 00:00:00", 1},
    {"DateSmallYearIsTheStoredYear", 9, 10, [] { return FakeOdbc_Date(99, 5, 6); },
     "5/6/99 00:00:00", 1},
    {"DateYear1850IsTheStoredYear", 9, 10, [] { return FakeOdbc_Date(1850, 6, 15); },
     "6/15/1850 00:00:00", 1},
    {"DateYear1000", 9, 10, [] { return FakeOdbc_Date(1000, 1, 1); }, "1/1/1000 00:00:00", 1},
    {"DateYear9999", 9, 10, [] { return FakeOdbc_Date(9999, 12, 31); }, "12/31/9999 00:00:00", 1},
    {"TimeOutsideADay", 10, 8, [] { return FakeOdbc_Time(838, 59, 59); }, "1/0/1900 838:59:59", 1},
    {"TimeNegative", 10, 8, [] { return FakeOdbc_Text("-01:02:03"); }, "1/0/1900 -01:02:03", 1},
    {"TimeNegativeBelowAnHour", 10, 8, [] { return FakeOdbc_Text("-00:30:00"); },
     "1/0/1900 -00:30:00", 1},
    {"TimeWithFraction", 10, 8, [] { return FakeOdbc_Text("10:11:12.5"); }, "1/0/1900 10:11:12", 1},
    {"TimeAfterADate", 10, 8, [] { return FakeOdbc_Text("2004-02-29 07:08:09"); },
     "1/0/1900 07:08:09", 1},
    {"TimeThatIsNoTimeShowsItsText", 10, 8, [] { return FakeOdbc_Text("xx"); }, "xx", 1},
    {"IntegerBeyond32Bits", 4, 10, [] { return FakeOdbc_Int(2147483648LL); }, "2147483648", 1},
    {"IntegerMillisecondTime", 4, 10, [] { return FakeOdbc_Int(1766400000123LL); },
     "1766400000123", 1},
    {"SmallIntBeyond32Bits", 5, 5, [] { return FakeOdbc_Int(-4294967296LL); }, "-4294967296", 1},
    {"DoubleOf1e20", 8, 15, [] { return FakeOdbc_Real(1e20); }, "100000000000000000000.0000", 1},
    {"DoubleOfMinus1e20", 8, 15, [] { return FakeOdbc_Real(-1e20); },
     "-100000000000000000000.0000", 1},
    {"DoubleOfAvogadro", 8, 15, [] { return FakeOdbc_Real(6.02e23); },
     "601999999999999995805696.0000", 1},
    {"DoubleOf2To64", 8, 15, [] { return FakeOdbc_Real(18446744073709551616.0); },
     "18446744073709551616.0000", 1},
    {"DoubleJustBelow2To64", 8, 15, [] { return FakeOdbc_Real(18446744073709549568.0); },
     "18446744073709549568.0000", 1},
    {"DoubleOf1e308", 8, 15, [] { return FakeOdbc_Real(1e308); }, k1e308, 1},
    {"DoubleInfinity", 8, 15, [] { return FakeOdbc_Real(HUGE_VAL); }, "1.#INF00", 1},
    {"DoubleNaN", 8, 15, [] { return FakeOdbc_Real(NAN); }, "1.#QNAN0", 1},
    {"RealOfFltMax", 7, 9, [] { return FakeOdbc_Real(3.4028234663852886e38); },
     "340282346638528859811704183484516925440.0000", 1},
    {"DateNull", 9, 10, [] { return FakeOdbc_Null(); }, "1/0/1900 00:00:00", 1},
    // The record's numbers in machine order, then the eight bytes: the canonical text.
    {"Guid", -11, 37, [] { return FakeOdbc_Guid(kGuid); }, "33221100554477668899AABBCCDDEEFF", 1},
    {"VarCharOfUtf8FitsItsBytes", 12, 100, [] { return FakeOdbc_Text(kEmoji79.c_str()); },
     kEmoji79, 1},
    {"VarCharOfUtf8TooLargeForTheTool", 12, 200, [] { return FakeOdbc_Text(kEmoji129.c_str()); },
     "** Too Large (802: 516 > 320)", 1},
    {"GuidNull", -11, 37, [] { return FakeOdbc_Null(); }, std::string(32, '0'), 1},
    {"VarChar", 12, 20, [] { return FakeOdbc_Text("hello"); }, "hello", 1},
    {"VarCharEmpty", 12, 20, [] { return FakeOdbc_Text(""); }, "", 1},
    {"VarCharNull", 12, 20, [] { return FakeOdbc_Null(); }, "", 1},
    {"Char", 1, 10, [] { return FakeOdbc_Text("abc       "); }, "abc       ", 1},
    {"Numeric", 2, 10, [] { return FakeOdbc_Text("12.50"); }, "12.50", 1},
    {"Unicode", -9, 20, [] { return FakeOdbc_Text("wide"); }, "wide", 1},
    {"TextOf32Bytes", 12, 40, [] { return FakeOdbc_Text(kPieces[0].c_str()); }, kPieces[0], 1},
    {"TextOf43Bytes", 12, 60, [] { return FakeOdbc_Text(kPieces[1].c_str()); }, kPieces[1], 1},
    {"TextOf288Bytes", 12, 300, [] { return FakeOdbc_Text(kPieces[2].c_str()); }, kPieces[2], 1},
    {"TextOf289Bytes", 12, 300, [] { return FakeOdbc_Text(kPieces[3].c_str()); }, kPieces[3], 1},
    {"TextOfBufferSizeMinusOne", 12, 400, [] { return FakeOdbc_Text(k319.c_str()); }, k319, 1},
    {"TextOfBufferSize", 12, 400, [] { return FakeOdbc_Text(k320.c_str()); },
     "** Too Large (1602: 320 > 320)", 1},
    {"LongText", -1, 8190, [] { return FakeOdbc_Text("body"); }, "body", 1},
    {"LongTextOfBufferSizeMinusOne", -1, 8190, [] { return FakeOdbc_Text(k319.c_str()); }, k319, 1},
    {"LongTextOfBufferSize", -1, 8190, [] { return FakeOdbc_Text(k320.c_str()); },
     "** Too Large (320: 320 > 320)", 1},
    {"LongTextCut", -1, 65536, [] { return FakeOdbc_Text(k1000.c_str()); },
     "** Too Large (320: 1000 > 320)", 1},
    {"LongTextNoTotal", -1, 8190,
     [] {
         FakeValue v = FakeOdbc_Text(k1000.c_str());
         v.noTotal = 1;
         return v;
     },
     "** Too Large (320: -4 > 320)", 1},
    {"LongTextEmpty", -1, 8190, [] { return FakeOdbc_Text(""); }, "", 1},
    {"LongTextNull", -1, 8190, [] { return FakeOdbc_Null(); }, "", 1},
    {"Binary", -2, 255, [] { return FakeOdbc_Bytes(kBytes, 4); }, "9A00FF10", 1},
    {"VarBinary", -3, 20, [] { return FakeOdbc_Bytes(kBytes, 4); }, "9A00FF10", 1},
    {"BinaryNull", -2, 255, [] { return FakeOdbc_Null(); }, "", 1},
    {"BinaryHexFits", -3, 400, [] { return FakeOdbc_Bytes(k320.data(), 159); },
     Repeat("79", 159), 1},
    {"BinaryHexTooLarge", -3, 400, [] { return FakeOdbc_Bytes(k320.data(), 160); },
     "** Too Large (513: 320 > 320)", 1},
    {"LongBinary", -4, 0, [] { return FakeOdbc_Bytes(kBytes, 4); }, "9A00FF10", 1},
    {"LongBinaryHexTooLarge", -4, 0, [] { return FakeOdbc_Bytes(k320.data(), 160); },
     "** Too Large (159: 320 > 320)", 1},
    {"LongBinaryNull", -4, 0, [] { return FakeOdbc_Null(); }, "", 1},
    {"UnknownTypeShowsCrcOfText", 93, 26, [] { return FakeOdbc_Text("abc"); }, "0x352441C2", 1},
};

class Render : public OdbcValues, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(Render, RendersTheValueOfItsType) {
    const RenderCase& c = GetParam();
    // ExecuteOne runs the command, adds the one row and fetches it, so the value can be rendered
    // at once.
    ExecuteOne(c.sqlType, c.size, c.value());
    // -1 is neither of the results the layer gives, so a result that was not set fails the
    // comparison.
    int result = -1;
    std::string text = Text(0, 320, &result);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(result, c.result);
}

// The label becomes the last part of the test's name. It must be unique in the table and consist
// of letters, digits and underscores, or the test framework refuses the suite.
INSTANTIATE_TEST_SUITE_P(EveryForm, Render, ::testing::ValuesIn(kRenderCases),
                         [](const ::testing::TestParamInfo<RenderCase>& param) {
                             return std::string(param.param.label);
                         });

// A placed row is each value as Odbc_GetText renders it, in quotes with a
// blank after it, fast renderings and the general path alike, and the row's
// newline; it is cut to the result's columns, stops where the room left
// would not hold a value at its largest, and places what a column whose
// description failed has: nothing.
TEST_F(OdbcValues, PlacedRowIsEachValueInQuotesWithinTheColumnsAndTheRoom) {
    const FakeColumn columns[] = {{"I", 4, 10}, {"D", 8, 15}, {"T", 11, 26}, {"V", 12, 20},
                                  {"G", -11, 37}, {"X", 12, 400}};
    Execute(columns, 6);
    const FakeValue values[] = {FakeOdbc_Int(-7), FakeOdbc_Real(0.5),
                                FakeOdbc_Timestamp(1999, 12, 31, 23, 59, 58, 0), FakeOdbc_Null(),
                                FakeOdbc_Guid(kGuid), FakeOdbc_Text(k320.c_str())};
    FakeOdbc_AddRow(values);
    ASSERT_EQ(Odbc_Fetch(request), 1);
    std::string expected;
    for (int i = 0; i < 6; i++) expected += "'" + Text(i) + "' ";
    EXPECT_EQ(expected, "'-7' '0.5000' '12/31/1999 23:59:58' '' '33221100554477668899AABBCCDDEEFF' "
                        "'** Too Large (1602: 320 > 320)' ");
    std::string row(6 * 324 + 16, '\x7F');
    const int size = static_cast<int>(row.size());
    int used = -1;
    int next = -1;
    EXPECT_EQ(Odbc_PlaceRow(request, &next, 0, &row[0], size, 320, &used), ODBC_ROW_WHOLE);
    EXPECT_EQ(row.substr(0, static_cast<size_t>(used)), expected + "\n");
    EXPECT_EQ(next, 6);
    // Room for two values at their largest and the newline, less one: the
    // third is left for the next call.
    next = 2;
    row.assign(row.size(), '\x7F');
    const int twoValues = 22 + 3 + 323;
    EXPECT_EQ(Odbc_PlaceRow(request, &next, 0, &row[0], twoValues, 320, &used), ODBC_ROW_ROOM);
    EXPECT_EQ(row.substr(0, static_cast<size_t>(used)), "'12/31/1999 23:59:58' '' ");
    EXPECT_EQ(next, 4);
    EXPECT_EQ(row[static_cast<size_t>(used)], '\x7F');
    EXPECT_EQ(Odbc_PlaceRow(request, &next, 0, &row[0], 323, 320, &used), ODBC_ROW_ROOM);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(next, 4);
    next = 9;
    EXPECT_EQ(Odbc_PlaceRow(request, &next, 0, &row[0], 1, 320, &used), ODBC_ROW_WHOLE);
    EXPECT_EQ(row.substr(0, static_cast<size_t>(used)), "\n");

    FakeOdbc_SetResult("SQLDescribeCol", 8, -1);  // the second column of the next result
    StartCapture();
    Execute(columns, 2);
    Captured();
    FakeOdbc_AddRow(values);
    ASSERT_EQ(Odbc_Fetch(request), 1);
    next = 0;
    EXPECT_EQ(Odbc_PlaceRow(request, &next, 0, &row[0], size, 320, &used), ODBC_ROW_WHOLE);
    EXPECT_EQ(row.substr(0, static_cast<size_t>(used)), "'-7' '' \n");
}

// A placed row stops before a long column, whose value is read from the
// driver only when asked; asked with placeLong, it places that one value
// and stops before the next long column.
TEST_F(OdbcValues, PlacedRowStopsBeforeALongColumnUnlessAskedToPlaceIt) {
    const FakeColumn columns[] = {{"N", 4, 10}, {"L", -1, 8190}, {"M", -1, 8190}, {"V", 12, 20}};
    Execute(columns, 4);
    const FakeValue values[] = {FakeOdbc_Int(1), FakeOdbc_Text("first"), FakeOdbc_Text("second"),
                                FakeOdbc_Text("v")};
    FakeOdbc_AddRow(values);
    ASSERT_EQ(Odbc_Fetch(request), 1);
    std::string row(4 * 324, '\x7F');
    const int size = static_cast<int>(row.size());
    int used = -1;
    int next = 0;
    const int reads = FakeOdbc_CountOf("SQLGetData");
    EXPECT_EQ(Odbc_PlaceRow(request, &next, 1, &row[0], size, 320, &used), ODBC_ROW_LONG);
    EXPECT_EQ(row.substr(0, static_cast<size_t>(used)), "'1' ");
    EXPECT_EQ(next, 1);
    EXPECT_EQ(FakeOdbc_CountOf("SQLGetData"), reads);
    EXPECT_EQ(Odbc_PlaceRow(request, &next, 1, &row[0], size, 320, &used), ODBC_ROW_LONG);
    EXPECT_EQ(row.substr(0, static_cast<size_t>(used)), "'first' ");
    EXPECT_EQ(next, 2);
    next = 3;  // the caller wrote the value of M itself
    EXPECT_EQ(Odbc_PlaceRow(request, &next, 1, &row[0], size, 320, &used), ODBC_ROW_WHOLE);
    EXPECT_EQ(row.substr(0, static_cast<size_t>(used)), "'v' \n");
    EXPECT_EQ(FakeOdbc_CountOf("SQLGetData"), reads + 1);
}

// A date and time that does not fit the caller's buffer is cut to it and
// the cut is reported with the layout's format; one that just fits is whole.
TEST_F(OdbcValues, DateTimeCutToASmallBufferIsReported) {
    const std::string whole = "2/29/2004 13:05:09";
    const std::string report =
        "\n\nERROR: The next string overran the print buffer!\nLINE: %d/%d/%d %.2d:%.2d:%.2d";
    // The text has 18 characters. Sizes 17 and 18 cut it to 16 and 17 characters, 19 is the first
    // that holds it with its terminator, and 20 leaves a byte over.
    for (int size : {17, 18, 19, 20}) {
        SCOPED_TRACE("size " + std::to_string(size));
        ExecuteOne(11, 26, FakeOdbc_Timestamp(2004, 2, 29, 13, 5, 9, 0));
        Core_Flush();
        StartCapture();
        std::string text = Text(0, size);
        std::string out = Captured();
        const bool fits = size > static_cast<int>(whole.size());
        EXPECT_EQ(text, fits ? whole : whole.substr(0, static_cast<size_t>(size - 1)));
        EXPECT_EQ(out, fits ? "" : report);
    }
}

TEST_F(OdbcValues, GuidAndBytesAreRenderedInStoredOrderTwoDigitsEach) {
    unsigned char high[16];
    // The bytes run from 9A to A9, all above 7F, so that a signed widening would show as extra F
    // digits. The record's first number reverses 9A 9B 9C 9D to 9D9C9B9A, while the binary column
    // keeps the order.
    for (int i = 0; i < 16; i++) high[i] = static_cast<unsigned char>(0x9A + i);
    FakeColumn columns[] = {{"G", -11, 37}, {"B", -2, 255}};
    Execute(columns, 2);
    FakeValue row[] = {FakeOdbc_Guid(high), FakeOdbc_Bytes(high, 16)};
    FakeOdbc_AddRow(row);
    ASSERT_EQ(Odbc_Fetch(request), 1);
    EXPECT_EQ(Text(0), "9D9C9B9A9F9EA1A0A2A3A4A5A6A7A8A9") << "the canonical text's digits";
    EXPECT_EQ(Text(1), "9A9B9C9D9E9FA0A1A2A3A4A5A6A7A8A9") << "bytes in stored order";
}

// Long values are judged by the length of this row's read, never by what an
// earlier row left in the indicator.
TEST_F(OdbcValues, LongTextRowsAreJudgedByTheirOwnLength) {
    FakeColumn column = {"BODY", -1, 8190};
    Execute(&column, 1);
    FakeValue rows[] = {FakeOdbc_Text(k1000.c_str()), FakeOdbc_Text("abc"),
                        FakeOdbc_Text(k1000.c_str()), FakeOdbc_Text("def"),
                        FakeOdbc_Text(k1000.c_str()), FakeOdbc_Null()};
    for (const FakeValue& row : rows) FakeOdbc_AddRow(&row);
    const char* expected[] = {"** Too Large (320: 1000 > 320)", "abc",
                              "** Too Large (320: 1000 > 320)", "def",
                              "** Too Large (320: 1000 > 320)", ""};
    for (const char* text : expected) {
        ASSERT_EQ(Odbc_Fetch(request), 1);
        EXPECT_EQ(Text(0), text);
    }
    EXPECT_EQ(Odbc_Fetch(request), 0);
}

TEST_F(OdbcValues, LongValueReadTwiceInARowIsReportedAndRendersEmpty) {
    ExecuteOne(-1, 8190, FakeOdbc_Text("once"));
    EXPECT_EQ(Text(0), "once");
    StartCapture();
    int result = -1;
    // The value was read from the driver by the first Text, and SQLGetData has no more data for a
    // column it has given completely. A long column can therefore be rendered once per row, and a
    // caller that needs the text again has to keep it.
    EXPECT_EQ(Text(0, 320, &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_NE(Captured().find("Unable to get long char data\n"), std::string::npos);
}

TEST_F(OdbcValues, FailedLongBinaryReadIsReported) {
    ExecuteOne(-4, 0, FakeOdbc_Bytes(kBytes, 4));
    // Call number 0 makes every SQLGetData fail. It can be set after the row was fetched because a
    // long value is read only when it is rendered.
    FakeOdbc_SetResult("SQLGetData", 0, -1);
    StartCapture();
    int result = -1;
    EXPECT_EQ(Text(0, 320, &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_NE(Captured().find("Unable to get long binary data\n"), std::string::npos);
}

// A long value read in pieces: the pieces join into the whole value (a
// zero byte included, bytes as their digits), the first piece tells the
// whole length, a NULL gives none and a failed read is reported.
TEST_F(OdbcValues, LongValuesReadInPiecesJoinIntoTheWholeValue) {
    const std::string text = std::string("0123456789abcdefghij\0klmnopqrstuvwxyz", 37);
    const unsigned char raw[] = {0x00, 0x9A, 0xFF, 0x10, 0x41, 0x42, 0x43};
    const struct {
        int sqlType;
        FakeValue value;
        std::string shown;
        int64_t total;
    } cases[] = {
        {-1, FakeOdbc_Bytes(text.data(), static_cast<int>(text.size())), text, 37},
        {-4, FakeOdbc_Bytes(raw, sizeof raw), "009AFF10414243", 14},
        {-1, FakeOdbc_Null(), "", -1},
    };
    for (const auto& c : cases) {
        for (int size : {3, 8, 64}) {
            SCOPED_TRACE(std::to_string(c.sqlType) + " in pieces of " + std::to_string(size));
            ExecuteOne(c.sqlType, 8190, c.value);
            std::string joined;
            int64_t total = 0;
            int more = 1;
            for (int pieces = 0; more == 1 && pieces < 100; pieces++) {
                std::vector<char> buffer(static_cast<size_t>(size), '#');
                int length = -1;
                more = Odbc_ReadPiece(request, 0, buffer.data(), size, &length, &total);
                ASSERT_GE(more, 0);
                ASSERT_LE(length, size);
                joined.append(buffer.data(), static_cast<size_t>(length));
            }
            EXPECT_EQ(more, 0);
            EXPECT_EQ(joined, c.shown);
            EXPECT_EQ(total, c.total);
        }
    }
    ExecuteOne(-1, 8190, FakeOdbc_Text("abc"));
    FakeOdbc_SetResult("SQLGetData", 0, -1);
    StartCapture();
    char buffer[16];
    int length = 0;
    int64_t total = 0;
    EXPECT_EQ(Odbc_ReadPiece(request, 0, buffer, sizeof buffer, &length, &total), -1);
    EXPECT_EQ(length, 0);
    EXPECT_NE(Captured().find("Unable to get long char data\n"), std::string::npos);
}

TEST_F(OdbcValues, LongReadAsksForBinaryIntoTheCallersBuffer) {
    ExecuteOne(-1, 8190, FakeOdbc_Text("abc"));
    char buffer[64];
    // Data asked for as SQL_C_BINARY comes without a terminator, so the layer has to add one for
    // the text to compare equal. The driver is offered the full 64 bytes of the caller's buffer,
    // with no copy through the column's own.
    ASSERT_EQ(Odbc_GetValue(request, 0, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "abc");
    const FakeCall* get = FakeOdbc_NthCall("SQLGetData", 1);
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get->number[0], 1);
    EXPECT_EQ(get->number[1], -2);
    EXPECT_EQ(get->number[3], 64);
}

TEST_F(OdbcValues, FetchWithoutColumnsMakesNoCall) {
    Execute(nullptr, 0);
    // The count is taken after Execute, so that only a call made by Odbc_Fetch itself could change
    // it. A result without columns has no rows to ask the driver for.
    int before = FakeOdbc_CountOf("SQLFetch");
    EXPECT_EQ(Odbc_Fetch(request), 0);
    EXPECT_EQ(FakeOdbc_CountOf("SQLFetch"), before);
}

// The two ways rows are fetched: one per SQLFetch when the driver refuses a
// rowset size, in blocks with SQLExtendedFetch when it takes one. Every row,
// warned or failed, must come out the same either way.
struct FetchForm {
    const char* label;
    int rowsetRefused;      // the driver refuses SQL_ROWSET_SIZE
    const char* fetchCall;  // the call that brings the rows
    const char* otherCall;  // the call that must not be made
};

const FetchForm kFetchForms[] = {{"OneRowPerFetch", 1, "SQLFetch", "SQLExtendedFetch"},
                                 {"Blocks", 0, "SQLExtendedFetch", "SQLFetch"}};

class FetchForms : public OdbcValues, public ::testing::WithParamInterface<FetchForm> {
protected:
    void SetUp() override {
        // The base comes first because it prepares the fake; a refusal set before it could be
        // undone. The refusal must in turn stand before the test's first Execute, where the rowset
        // size is set.
        OdbcValues::SetUp();
        FakeOdbc_SetRowsetRefused(GetParam().rowsetRefused);
    }
    void TearDown() override {
        // Each test of this class must fetch at least once, and only in the way of its parameter.
        // The counts are read before the base cleans up. Without them a test could pass while the
        // layer had quietly fallen back to the other way.
        EXPECT_GT(FakeOdbc_CountOf(GetParam().fetchCall), 0);
        EXPECT_EQ(FakeOdbc_CountOf(GetParam().otherCall), 0);
        OdbcValues::TearDown();
    }
};

// Each FetchForms test runs twice, once under each label, with the same expectations.
INSTANTIATE_TEST_SUITE_P(EitherWay, FetchForms, ::testing::ValuesIn(kFetchForms),
                         [](const ::testing::TestParamInfo<FetchForm>& param) {
                             return std::string(param.param.label);
                         });

// A fetch that only warns (a value longer than its buffer) brought a row:
// it is listed with the notice for that value, and the rows go on.
TEST_P(FetchForms, AWarnedRowIsListedWithTheNoticeAndTheRowsGoOn) {
    FakeColumn columns[] = {{"NAME", 12, 20}, {"N", 4, 10}};
    Execute(columns, 2);
    // The second name has 1000 characters for a bound buffer of 513 bytes, so the driver cuts it
    // and warns. The integer beside it must still come out, which shows that the warning spoils no
    // other value of the row.
    FakeValue rows[][2] = {{FakeOdbc_Text("short"), FakeOdbc_Int(1)},
                           {FakeOdbc_Text(k1000.c_str()), FakeOdbc_Int(2)},
                           {FakeOdbc_Text("after"), FakeOdbc_Int(3)}};
    for (const auto& row : rows) FakeOdbc_AddRow(row);
    StartCapture();
    ASSERT_EQ(Odbc_Fetch(request), 1);
    EXPECT_EQ(Text(0), "short");
    ASSERT_EQ(Odbc_Fetch(request), 1) << "the warned row";
    // 1 is SQL_SUCCESS_WITH_INFO, and 100 at the end is SQL_NO_DATA. In blocks, too, lastResult
    // has to be that of the row given now and not only that of the call that brought the block.
    EXPECT_EQ(connection->lastResult, 1);
    EXPECT_EQ(Text(0), "** Too Large (513: 1000 > 320)");
    EXPECT_EQ(Text(1), "2");
    ASSERT_EQ(Odbc_Fetch(request), 1);
    EXPECT_EQ(Text(0), "after");
    EXPECT_EQ(Odbc_Fetch(request), 0);
    EXPECT_EQ(connection->lastResult, 100);
    EXPECT_EQ(Captured(), "") << "the end and the warning are not reported";
}

// A fetch error that concerns one value (MariaDB's 22008 for a TIME outside
// a day bound as a TIME record) shows that value as a notice; the driver
// filled the others, and the rows go on.
TEST_P(FetchForms, AFetchErrorOfOneValueShowsItsNoticeAndTheRowsGoOn) {
    FakeColumn columns[] = {{"A", 4, 10}, {"B", 9, 10}, {"C", 12, 20}};
    Execute(columns, 3);
    FakeValue rows[][3] = {{FakeOdbc_Int(6), FakeOdbc_Date(2004, 2, 28), FakeOdbc_Text("before")},
                           {FakeOdbc_Int(7), FakeOdbc_Date(2004, 2, 29), FakeOdbc_Text("abc")},
                           {FakeOdbc_Int(8), FakeOdbc_Date(2004, 3, 1), FakeOdbc_Text("de")}};
    for (const auto& row : rows) FakeOdbc_AddRow(row);
    // Rows count from 0 and columns from 1, so this is column B of the second row. States of class
    // 22 concern the data of a value, which is why the row is kept.
    FakeOdbc_SetValueError(1, 2, "22008");
    StartCapture();
    ASSERT_EQ(Odbc_Fetch(request), 1);
    EXPECT_EQ(Text(1), "2/28/2004 00:00:00");
    ASSERT_EQ(Odbc_Fetch(request), 1);
    EXPECT_EQ(Text(0), "7");
    EXPECT_EQ(Text(1), "** Fetch Error (22008)");
    EXPECT_EQ(Text(2), "abc");
    ASSERT_EQ(Odbc_Fetch(request), 1);
    EXPECT_EQ(Text(1), "3/1/2004 00:00:00");
    EXPECT_EQ(Text(2), "de");
    EXPECT_EQ(Odbc_Fetch(request), 0);
    EXPECT_EQ(connection->lastResult, 100);
    EXPECT_EQ(Captured(), "");
}

// Any other fetch error ends the rows with the report, after the rows
// before it.
TEST_P(FetchForms, AFetchErrorOfAnotherClassEndsTheRows) {
    ExecuteFullBlock(2);
    FakeOdbc_SetValueError(kFullBlock + 1, 1, "08S01");
    StartCapture();
    ASSERT_EQ(Odbc_Fetch(request), 1);
    EXPECT_EQ(Text(0), std::to_string(kFullBlock + 1));
    EXPECT_EQ(Odbc_Fetch(request), 0);
    EXPECT_EQ(connection->lastResult, -1);
    EXPECT_NE(Captured().find("[08S01] Unable to fetch column\n"), std::string::npos);
}

// Several rows of a block fail, with warned rows between them: each failed
// row shows its own error, never an earlier row's or a warning's, and the
// warned rows show their notice; row by row the same.
TEST_P(FetchForms, EveryFailedRowOfABlockShowsItsOwnError) {
    const FakeColumn columns[] = {{"I", 4, 10}, {"V", 12, 20}, {"D", 4, 10}};
    Execute(columns, 3);
    const std::string wide(600, 'w');
    std::vector<std::string> texts(100);
    for (int i = 0; i < 100; i++) {
        texts[static_cast<size_t>(i)] = i == 15 || i == 25 ? wide : "v" + std::to_string(i);
        FakeValue row[] = {FakeOdbc_Int(i), FakeOdbc_Text(texts[static_cast<size_t>(i)].c_str()),
                           FakeOdbc_Int(-i)};
        FakeOdbc_AddRow(row);
    }
    const struct {
        int row;
        const char* state;
    } failures[] = {{10, "22003"}, {20, "22007"}, {30, "22012"}, {31, "22018"}};
    for (const auto& f : failures) FakeOdbc_SetValueError(f.row, 3, f.state);
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(Odbc_Fetch(request), 1) << "row " << i;
        EXPECT_EQ(Text(0), std::to_string(i));
        std::string value = std::to_string(-i);
        for (const auto& f : failures) {
            if (f.row == i) value = std::string("** Fetch Error (") + f.state + ")";
        }
        EXPECT_EQ(Text(2), value) << "row " << i;
        EXPECT_EQ(Text(1), i == 15 || i == 25 ? "** Too Large (513: 600 > 320)" : texts[static_cast<size_t>(i)])
            << "row " << i;
    }
    EXPECT_EQ(Odbc_Fetch(request), 0);
}

// A fetch that fails without giving its row is a server's error that ends
// the result, whatever its class (PostgreSQL's 22P02 or 22012 of a row it
// never sent): it is reported, never shown as a value of a row, and the
// session is left ready for the next command.
TEST_P(FetchForms, AValueErrorOfARowNeverGivenEndsTheRows) {
    for (const char* dbms : {"Fake", "PostgreSQL"}) {
        SCOPED_TRACE(dbms);
        Odbc_Disconnect(connection);
        FakeOdbc_SetServer(dbms, nullptr);
        ASSERT_EQ(Odbc_Connect(connection, "fake", "user", "pass"), 1);
        const int rollbacks = FakeOdbc_CountOf("SQLTransact");
        ExecuteFullBlock(0);
        FakeOdbc_SetResult(GetParam().fetchCall, FakeOdbc_CountOf(GetParam().fetchCall) + 1, -1);
        FakeOdbc_SetDiag(3, "22P02", 0, "invalid input syntax");
        StartCapture();
        EXPECT_EQ(Odbc_Fetch(request), 0);
        const std::string out = Captured();
        EXPECT_NE(out.find("[22P02] Unable to fetch column\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("Fetch Error"), std::string::npos) << out;
        EXPECT_TRUE(Odbc_LastCallFailed(request));
        // Where an error aborts the transaction, the driver's own one is rolled back.
        const FakeCall* rollback = FakeOdbc_NthCall("SQLTransact", rollbacks + 1);
        if (std::string(dbms) == "PostgreSQL") {
            ASSERT_NE(rollback, nullptr);
            EXPECT_EQ(rollback->number[0], 1);  // SQL_ROLLBACK
        } else {
            EXPECT_EQ(rollback, nullptr);
        }
    }
}

// MariaDB writes a BIT's value but never its indicator: every row's
// indicator is this row's, whatever an earlier row or command left.
TEST_P(FetchForms, AnIndicatorTheDriverDoesNotWriteIsThisRows) {
    FakeColumn text = {"T", 12, 20};
    Execute(&text, 1);
    std::string long400(400, 'l');
    FakeValue value = FakeOdbc_Text(long400.c_str());
    FakeOdbc_AddRow(&value);
    ASSERT_EQ(Odbc_Fetch(request), 1);
    EXPECT_EQ(Text(0), "** Too Large (513: 400 > 320)");
    FakeColumn bit = {"B", -7, 1};
    Execute(&bit, 1);
    FakeOdbc_SetSilentIndicator(1);
    FakeValue bits[] = {FakeOdbc_Int(1), FakeOdbc_Null(), FakeOdbc_Int(1), FakeOdbc_Int(0)};
    for (const FakeValue& b : bits) FakeOdbc_AddRow(&b);
    for (const char* expected : {"1", "0", "1", "0"}) {
        ASSERT_EQ(Odbc_Fetch(request), 1);
        EXPECT_EQ(Text(0), expected);
    }
    // A command of the same column after one whose rows were all NULL: its
    // block lies where the last one did, with that command's indicators.
    const FakeValue nulls[] = {FakeOdbc_Null(), FakeOdbc_Null(), FakeOdbc_Null()};
    const FakeValue ones[] = {FakeOdbc_Int(1), FakeOdbc_Int(1), FakeOdbc_Int(1)};
    for (const FakeValue* rows : {nulls, ones}) {
        Execute(&bit, 1);
        for (int r = 0; r < 3; r++) FakeOdbc_AddRow(&rows[r]);
        for (int r = 0; r < 3; r++) {
            ASSERT_EQ(Odbc_Fetch(request), 1);
            EXPECT_EQ(Text(0), rows == ones ? "1" : "0");
        }
        EXPECT_EQ(Odbc_Fetch(request), 0);
    }
}

// A column whose description fails on a later command must not stay bound
// to the buffer of an earlier result, which the larger column array
// released (the sanitizer build catches a write there).
TEST_F(OdbcValues, AColumnLeftUndescribedIsNotBoundToAReleasedBuffer) {
    FakeColumn three[] = {{"a", 4, 10}, {"b", 4, 10}, {"c", 12, 1}};
    Execute(three, 3);
    FakeValue first[] = {FakeOdbc_Int(1), FakeOdbc_Int(2), FakeOdbc_Text("x")};
    FakeOdbc_AddRow(first);
    ASSERT_EQ(Odbc_Fetch(request), 1);
    // The failing call is counted from here, so that it is the third column of the second result
    // whatever the first one used. Five columns do not fit three slots, so the second Execute
    // replaces the array and its buffers.
    int describes = FakeOdbc_CountOf("SQLDescribeCol");
    FakeOdbc_SetResult("SQLDescribeCol", describes + 3, -1);
    std::string wide(300, 'y');
    FakeColumn five[] = {{"v", 12, 400}, {"w", 12, 400}, {"x", 12, 400}, {"y", 12, 400},
                         {"z", 12, 400}};
    int from = FakeOdbc_CallCount();
    StartCapture();
    Execute(five, 5);
    EXPECT_NE(Captured().find("Unable to describe column '3'\n"), std::string::npos);
    // Asking for the occurrence numbered by the count gives the last SQLFreeStmt. That must be the
    // unbinding made for the second result.
    const FakeCall* unbind = FakeOdbc_Call(FakeOdbc_IndexOf("SQLFreeStmt", FakeOdbc_CountOf("SQLFreeStmt")));
    ASSERT_NE(unbind, nullptr);
    EXPECT_EQ(unbind->number[0], 2) << "SQL_UNBIND";
    // Four of the five columns are bound, since the third has no description. The count minus 3 is
    // therefore the first binding of the second result, and the unbinding has to come before it;
    // after it, it would drop the new bindings as well. The next check places the unbinding after
    // the start of the second Execute.
    EXPECT_LT(FakeOdbc_IndexOf("SQLFreeStmt", FakeOdbc_CountOf("SQLFreeStmt")),
              FakeOdbc_IndexOf("SQLBindCol", FakeOdbc_CountOf("SQLBindCol") - 3));
    EXPECT_GT(FakeOdbc_IndexOf("SQLFreeStmt", FakeOdbc_CountOf("SQLFreeStmt")), from);
    FakeValue row[] = {FakeOdbc_Text(wide.c_str()), FakeOdbc_Text("w"), FakeOdbc_Text(wide.c_str()),
                       FakeOdbc_Text("y"), FakeOdbc_Text("z")};
    FakeOdbc_AddRow(row);
    ASSERT_EQ(Odbc_Fetch(request), 1);
    EXPECT_EQ(Text(0), wide);
    EXPECT_EQ(Text(1), "w");
    // The column is in a new array and has no translated type, so it takes the form of unknown
    // types, a checksum, here of no text. The columns around it keep their values.
    EXPECT_EQ(Text(2), "0x00000000") << "a column without a description has no value";
    EXPECT_EQ(Text(4), "z");
}

// Where every integer fits signed 64 bits (a PostgreSQL server), the driver
// is not asked whether a column is unsigned: its 32-bit unsigned values show
// whole as signed ones.
TEST_F(OdbcValues, UnsignedIsNotAskedWhereEveryIntegerFitsSigned) {
    Odbc_Disconnect(connection);
    FakeOdbc_SetServer("PostgreSQL", nullptr);
    ASSERT_EQ(Odbc_Connect(connection, "fake", "user", "pass"), 1);
    FakeColumn columns[] = {{"O", 4, 10, 1}, {"B", -5, 20, 0}};
    Execute(columns, 2);
    FakeValue row[] = {FakeOdbc_Int(4294967295LL), FakeOdbc_Int(-9223372036854775807LL - 1)};
    FakeOdbc_AddRow(row);
    ASSERT_EQ(Odbc_Fetch(request), 1);
    EXPECT_EQ(Text(0), "4294967295");
    EXPECT_EQ(Text(1), "-9223372036854775808");
    EXPECT_EQ(FakeOdbc_CountOf("SQLColAttribute"), 0);
}

// A block of fewer rows than it holds ends the result without a further
// fetch, unless the block may span two of the driver's fetches from its
// server (a Fetch that is no multiple of the block's rows).
TEST_F(OdbcValues, AShortBlockEndsTheResultWhereNoBlockSpansTwoServerFetches) {
    const struct {
        const char* server;
        const char* fetch;
        int fetches;
    } cases[] = {{"Fake", nullptr, 1}, {"PostgreSQL", nullptr, 1}, {"PostgreSQL", "1000", 1},
                 {"PostgreSQL", "150", 2}, {"PostgreSQL", "30", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " " + (c.fetch != nullptr ? c.fetch : "-"));
        Odbc_Disconnect(connection);
        FakeOdbc_SetServer(c.server, c.fetch);
        ASSERT_EQ(Odbc_Connect(connection, "fake", "user", "pass"), 1);
        FakeColumn column = {"A", 4, 10};
        FakeOdbc_SetColumns(&column, 1);
        for (int v = 1; v <= 3; v++) {
            FakeValue value = FakeOdbc_Int(v);
            FakeOdbc_AddRow(&value);
        }
        ASSERT_EQ(Odbc_Execute(request, "select a from t"), 1);
        const int before = FakeOdbc_CountOf("SQLExtendedFetch");
        for (int v = 1; v <= 3; v++) ASSERT_EQ(Odbc_Fetch(request), 1);
        EXPECT_EQ(Odbc_Fetch(request), 0);
        EXPECT_TRUE(Odbc_FetchEnded(request));
        EXPECT_EQ(FakeOdbc_CountOf("SQLExtendedFetch") - before, c.fetches);
    }
}

// On PostgreSQL one statement gives one result: no further result is asked
// for after it, unless the text may hold more statements or a call, or the
// login's FetchRefcursors turns a result's cursors into results; any other
// server is always asked.
TEST_F(OdbcValues, FurtherResultsAreAskedForOnlyWhereATextMayGiveThem) {
    const struct {
        const char* server;
        const char* login;  // a connection string, or null for the data source
        const char* text;
        int asks;
    } cases[] = {
        {"PostgreSQL", nullptr, "select 1", 0},
        {"PostgreSQL", nullptr, "  With t as (select 1) select * from t;  ", 0},
        {"PostgreSQL", nullptr, "select 1; select 2", 1},
        {"PostgreSQL", nullptr, "select ';'", 1},
        {"PostgreSQL", nullptr, "call p()", 1},
        {"PostgreSQL", "DSN=fake;FetchRefcursors=1", "select f()", 1},
        {"PostgreSQL", "DSN=fake;FetchRefcursors=0", "select f()", 0},
        {"Fake", nullptr, "select 1", 1},
    };
    for (const auto& c : cases) {
        Odbc_Disconnect(connection);
        FakeOdbc_SetServer(c.server, nullptr);
        ASSERT_EQ(c.login != nullptr ? Odbc_DriverConnect(connection, c.login, "fake")
                                     : Odbc_Connect(connection, "fake", "user", "pass"),
                  1);
        FakeColumn column = {"A", 4, 10};
        FakeOdbc_SetColumns(&column, 1);
        const int before = FakeOdbc_CountOf("SQLMoreResults");
        ASSERT_EQ(Odbc_Execute(request, c.text), 1);
        while (Odbc_Fetch(request) == 1) {
        }
        EXPECT_EQ(Odbc_NextResult(request), 0);
        EXPECT_EQ(FakeOdbc_CountOf("SQLMoreResults") - before, c.asks) << c.text;
    }
}

// A binding the driver refuses is reported; the column shows no value and
// the others are shown. (B is refused into the block first, which sends the
// rows one at a time, and then its own buffer.)
TEST_F(OdbcValues, ARefusedBindingIsReportedAndShowsNoValue) {
    FakeColumn columns[] = {{"A", 4, 10}, {"B", 12, 20}, {"C", 11, 26}};
    FakeOdbc_SetResult("SQLBindCol", 2, -1);
    FakeOdbc_SetResult("SQLBindCol", 4, -1);
    StartCapture();
    Execute(columns, 3);
    EXPECT_NE(Captured().find("Unable to bind column '2'\n"), std::string::npos);
    FakeValue row[] = {FakeOdbc_Int(5), FakeOdbc_Text("b"), FakeOdbc_Timestamp(2004, 2, 29, 1, 2, 3, 0)};
    FakeOdbc_AddRow(row);
    ASSERT_EQ(Odbc_Fetch(request), 1);
    EXPECT_EQ(Text(0), "5");
    EXPECT_EQ(Text(1), "");
    EXPECT_EQ(Text(2), "2/29/2004 01:02:03");
}

// A BIGINT column the driver calls unsigned is fetched as unsigned 64 bits;
// the unsigned values of the smaller integer types fit signed 64 bits, and
// their columns are not asked.
TEST_F(OdbcValues, UnsignedIntegersShowTheirWholeValue) {
    FakeColumn columns[] = {{"U", 4, 10, 1}, {"B", -5, 20, 1}, {"S", 4, 10, 0}, {"T", -6, 3, 1}};
    Execute(columns, 4);
    FakeValue row[] = {FakeOdbc_Int(4294967295LL), FakeOdbc_Int(-1), FakeOdbc_Int(-1),
                       FakeOdbc_Int(255)};
    FakeOdbc_AddRow(row);
    ASSERT_EQ(Odbc_Fetch(request), 1);
    EXPECT_EQ(Text(0), "4294967295");
    EXPECT_EQ(Text(1), "18446744073709551615");
    EXPECT_EQ(Text(2), "-1");
    EXPECT_EQ(Text(3), "255");
    EXPECT_EQ(FakeOdbc_NthCall("SQLBindCol", 1)->number[1], -25) << "SQL_C_SBIGINT";
    EXPECT_EQ(FakeOdbc_NthCall("SQLBindCol", 2)->number[1], -27) << "SQL_C_UBIGINT";
    EXPECT_EQ(FakeOdbc_NthCall("SQLBindCol", 4)->number[1], -25) << "SQL_C_SBIGINT";
    EXPECT_EQ(FakeOdbc_CountOf("SQLColAttribute"), 1);
    const FakeCall* attribute = FakeOdbc_NthCall("SQLColAttribute", 1);
    ASSERT_NE(attribute, nullptr);
    EXPECT_EQ(attribute->number[0], 2) << "column B";
    EXPECT_EQ(attribute->number[1], 8) << "SQL_DESC_UNSIGNED";
}

// Odbc_GetValue writes an integer in the caller's width.
TEST_F(OdbcValues, GetValueWritesIntegersInTheCallersWidth) {
    // The value needs 33 bits. The column is fetched as 64 bits whatever its declared type, so the
    // 8-byte caller gets it whole and the 4-byte caller the low 32 bits, which are 5. The size
    // argument selects the width, so it must match the type of the target.
    ExecuteOne(4, 10, FakeOdbc_Int(0x100000005LL));
    int64_t wide = 0;
    ASSERT_EQ(Odbc_GetValue(request, 0, &wide, sizeof wide), 1);
    EXPECT_EQ(wide, 0x100000005LL);
    int32_t narrow = 0;
    ASSERT_EQ(Odbc_GetValue(request, 0, &narrow, sizeof narrow), 1);
    EXPECT_EQ(narrow, 5);
}

// A command's further results: each one with columns is described in turn.
TEST_F(OdbcValues, FurtherResultsAreDescribedInTurn) {
    FakeColumn columns[] = {{"A", 4, 10}, {"B", 12, 20}};
    // The column counts of the four results in turn: none, one, none, two. Results without columns
    // are still steps of their own, so a caller has to look at columnCount after each
    // Odbc_NextResult before it fetches.
    const int shapes[] = {0, 1, 0, 2};
    FakeOdbc_SetResultShapes(shapes, 4);
    FakeOdbc_SetColumns(columns, 2);
    FakeValue row[] = {FakeOdbc_Int(7), FakeOdbc_Text("b")};
    FakeOdbc_AddRow(row);
    // The request is executed directly, because the first result must have no columns although two
    // are set in the fake.
    ASSERT_EQ(Odbc_Execute(request, "insert; select"), 1);
    EXPECT_EQ(request->columnCount, 0);
    ASSERT_EQ(Odbc_NextResult(request), 1);
    EXPECT_EQ(request->columnCount, 1);
    ASSERT_EQ(Odbc_Fetch(request), 1);
    EXPECT_EQ(Text(0), "7");
    EXPECT_EQ(Odbc_Fetch(request), 0);
    ASSERT_EQ(Odbc_NextResult(request), 1);
    EXPECT_EQ(request->columnCount, 0);
    ASSERT_EQ(Odbc_NextResult(request), 1);
    EXPECT_EQ(request->columnCount, 2);
    ASSERT_EQ(Odbc_Fetch(request), 1);
    EXPECT_EQ(Text(1), "b");
    EXPECT_EQ(Odbc_NextResult(request), 0);
    // The results are used up here, so the return value would be 0 either way. Only the unchanged
    // call count shows that the layer does not ask a driver that lacks the function.
    connection->stateFlags &= ~static_cast<uint32_t>(ODBC_MORE_RESULTS);
    int before = FakeOdbc_CountOf("SQLMoreResults");
    EXPECT_EQ(Odbc_NextResult(request), 0);
    EXPECT_EQ(FakeOdbc_CountOf("SQLMoreResults"), before) << "not asked without the function";
}

TEST_F(OdbcValues, IndexesOutsideTheColumnsWriteNothing) {
    FakeColumn columns[] = {{"A", 4, 10}, {"B", 12, 20}};
    Execute(columns, 2);
    FakeValue row[] = {FakeOdbc_Int(1), FakeOdbc_Text("b")};
    FakeOdbc_AddRow(row);
    ASSERT_EQ(Odbc_Fetch(request), 1);
    char buffer[32] = "untouched";
    StartCapture();
    EXPECT_EQ(Odbc_GetValue(request, 2, buffer, sizeof buffer), 0);
    // Only Odbc_GetValue with an index at or past the count reports it, with the index and the
    // count. A negative index and all the refusals of Odbc_GetText are silent.
    EXPECT_EQ(Captured(), "Column invalid (2 >= 2)\n");
    StartCapture();
    EXPECT_EQ(Odbc_GetValue(request, -1, buffer, sizeof buffer), 0);
    EXPECT_EQ(Odbc_GetText(request, 2, buffer, sizeof buffer), 0);
    EXPECT_EQ(Odbc_GetText(request, -1, buffer, sizeof buffer), 0);
    EXPECT_EQ(Odbc_GetText(request, -70000, buffer, sizeof buffer), 0);
    EXPECT_EQ(Captured(), "");
    EXPECT_STREQ(buffer, "untouched");
}

TEST_F(OdbcValues, GetValueWritesEachForm) {
    FakeColumn columns[] = {{"I", 4, 10},  {"B", -5, 19}, {"D", 11, 26},
                            {"X", -3, 20}, {"N", -2, 20}, {"G", -11, 37}};
    Execute(columns, 6);
    FakeValue row[] = {FakeOdbc_Int(-5), FakeOdbc_Int(1LL << 40),
                       FakeOdbc_Timestamp(2000, 1, 1, 23, 59, 58, 0), FakeOdbc_Bytes(kBytes, 2),
                       FakeOdbc_Null(), FakeOdbc_Guid(kGuid)};
    FakeOdbc_AddRow(row);
    ASSERT_EQ(Odbc_Fetch(request), 1);
    int32_t i32 = 0;
    ASSERT_EQ(Odbc_GetValue(request, 0, &i32, sizeof i32), 1);
    EXPECT_EQ(i32, -5);
    int64_t i64 = 0;
    ASSERT_EQ(Odbc_GetValue(request, 1, &i64, sizeof i64), 1);
    EXPECT_EQ(i64, 1LL << 40);
    OdbcDateTime when;
    // The filler makes a field that was not written differ from the zeros expected below.
    std::memset(&when, 0x55, sizeof when);
    ASSERT_EQ(Odbc_GetValue(request, 2, &when, sizeof when), 1);
    // The fields count as in the C library's tm: years from 1900, months from 0, days of the month
    // from 1 and weekdays from Sunday as 0. 1 January 2000 is thus year 100, month 0, day 1,
    // weekday 6.
    EXPECT_EQ(when.year, 100);
    EXPECT_EQ(when.month, 0);
    EXPECT_EQ(when.day, 1);
    EXPECT_EQ(when.hour, 23);
    EXPECT_EQ(when.minute, 59);
    EXPECT_EQ(when.second, 58);
    EXPECT_EQ(when.weekday, 6);
    EXPECT_EQ(when.yearDay, 0);
    EXPECT_EQ(when.dst, 0);
    unsigned char bytes[8];
    std::memset(bytes, 0xAA, sizeof bytes);
    ASSERT_EQ(Odbc_GetValue(request, 3, bytes, sizeof bytes), 1);
    EXPECT_EQ(bytes[0], 0x9A);
    EXPECT_EQ(bytes[1], 0x00);
    // Two bytes are written and the third keeps its filler: the binary form adds no terminator,
    // and the call gives no length back. A NULL behaves differently and clears all 8 bytes, so
    // stale data cannot pass for a value.
    EXPECT_EQ(bytes[2], 0xAA) << "nothing follows the bytes";
    std::memset(bytes, 0xAA, sizeof bytes);
    ASSERT_EQ(Odbc_GetValue(request, 4, bytes, sizeof bytes), 1);
    for (unsigned char b : bytes) EXPECT_EQ(b, 0) << "a NULL zero-fills the whole buffer";
    unsigned char guid[20];
    std::memset(guid, 0xAA, sizeof guid);
    ASSERT_EQ(Odbc_GetValue(request, 5, guid, sizeof guid), 1);
    // The GUID comes as its 16 stored bytes; only the text form reverses the first three numbers.
    EXPECT_EQ(std::memcmp(guid, kGuid, 16), 0);
    EXPECT_EQ(guid[16], 0xAA);
}

TEST_F(OdbcValues, FailedDescriptionOnALaterExecutionRendersEmpty) {
    FakeColumn columns[] = {{"N", 4, 10}, {"D", 11, 26}, {"T", 12, 20}, {"U", 93, 10}};
    Execute(columns, 4);
    // The first result used describe calls 1 to 4, so calls 5 to 8 are all four columns of the
    // second. The result has the same number of columns, so the array is reused, and what the
    // first result left in it must not be shown as a value.
    for (int failing = 1; failing <= 4; failing++) FakeOdbc_SetResult("SQLDescribeCol", 4 + failing, -1);
    Execute(columns, 4);
    FakeValue row[] = {FakeOdbc_Int(5), FakeOdbc_Timestamp(2004, 2, 29, 1, 2, 3, 0),
                       FakeOdbc_Text("t"), FakeOdbc_Text("u")};
    FakeOdbc_AddRow(row);
    ASSERT_EQ(Odbc_Fetch(request), 1);
    for (int i = 0; i < 3; i++) {
        int result = -1;
        EXPECT_EQ(Text(i, 320, &result), "") << "column " << i;
        EXPECT_EQ(result, 0);
    }
    int result = -1;
    EXPECT_EQ(Text(3, 320, &result), "0x00000000") << "an untranslated column without a value";
    EXPECT_EQ(result, 0);
}

TEST_F(OdbcValues, SmallCallerBuffersGetTheNoticeOrAFittingText) {
    FakeColumn columns[] = {{"T", 12, 20}, {"L", -1, 8190}, {"B", -3, 20}, {"LB", -4, 0}};
    Execute(columns, 4);
    FakeValue row[] = {FakeOdbc_Text("abcd"), FakeOdbc_Text("abcd"), FakeOdbc_Bytes(kBytes, 2),
                       FakeOdbc_Bytes(kBytes, 2)};
    FakeOdbc_AddRow(row);
    // The same row is added twice because the long columns can be read only once per row, and each
    // is rendered at two sizes.
    FakeOdbc_AddRow(row);
    ASSERT_EQ(Odbc_Fetch(request), 1);
    // Four characters, or two bytes as four hex digits, need 5 bytes with the terminator. With 4
    // the notice replaces the value and is itself cut to 3 characters.
    EXPECT_EQ(Text(0, 5), "abcd");
    EXPECT_EQ(Text(1, 5), "abcd");
    EXPECT_EQ(Text(2, 5), "9A00");
    EXPECT_EQ(Text(3, 5), "9A00");
    ASSERT_EQ(Odbc_Fetch(request), 1);
    EXPECT_EQ(Text(0, 4), "** ");
    EXPECT_EQ(Text(1, 4), "** ");
    EXPECT_EQ(Text(2, 4), "** ");
    EXPECT_EQ(Text(3, 4), "** ");
    int result = -1;
    // One byte has room for the terminator alone; the call must still succeed.
    Text(0, 1, &result);
    EXPECT_EQ(result, 1);
}

// A driver may lie about lengths; the layer must still stay inside every buffer.
struct LieCase {
    const char* label;     // what the driver does
    int sqlType;           // column type
    uint64_t size;         // column size
    int64_t indicator;     // indicator the driver reports for the value
    int callerSize;        // caller's buffer size
    std::string expected;  // rendered text
};

const LieCase kLieCases[] = {
    {"TextIndicatorPastBufferSmallCaller", 12, 20, 100000, 320, "** Too Large (513: 100000 > 320)"},
    {"TextIndicatorPastBufferLargeCaller", 12, 20, 5000, 100000, std::string(300, 'q')},
    {"TextNegativeIndicator", 12, 20, -7, 320, std::string(300, 'q')},
    {"TextNoTotal", 12, 20, -4, 320, std::string(300, 'q')},
    {"TextHugeIndicator", 12, 20, 1LL << 40, 320, "** Too Large (513: 2147483647 > 320)"},
    {"LongTextIndicatorPastBuffer", -1, 8190, 1000000, 320, "** Too Large (320: 1000000 > 320)"},
    {"LongTextNegativeIndicator", -1, 8190, -9, 320, "** Too Large (320: -9 > 320)"},
    // 513 bound bytes at most: the 300 stored ones, then the buffer's zeros.
    {"BytesIndicatorPastBufferLargeCaller", -3, 20, 5000, 100000,
     Repeat("71", 300) + Repeat("00", 213)},
    {"BytesNegativeIndicator", -3, 20, -9, 320, "** Too Large (513: -9 > 320)"},
    {"LongBytesIndicatorPastBuffer", -4, 0, 1000000, 320, "** Too Large (159: 2000000 > 320)"},
    {"IntegerIndicatorPastBuffer", 4, 10, 400, 320, "** Too Large (513: 400 > 320)"},
    {"IntegerNegativeIndicator", 4, 10, -9, 320, "1"},
    {"GuidShortIndicator", -11, 37, 3, 320, "00221100000000000000000000000000"},
};

class DriverLies : public OdbcValues, public ::testing::WithParamInterface<LieCase> {};

TEST_P(DriverLies, RenderInsideTheBuffers) {
    const LieCase& c = GetParam();
    FakeColumn column = {"C", c.sqlType, c.size};
    Execute(&column, 1);
    std::string text(300, 'q');
    // The stored value is 300 bytes long, or an integer or a GUID where the type asks for it, so
    // each case differs from an honest driver only in the indicator.
    FakeValue value = FakeOdbc_Text(text.c_str());
    if (c.sqlType == 4) value = FakeOdbc_Int(1);
    if (c.sqlType == -11) value = FakeOdbc_Guid(kGuid);
    if (c.sqlType == -3 || c.sqlType == -4) value = FakeOdbc_Bytes(text.data(), 300);
    FakeOdbc_AddRow(&value);
    // The indicator belongs to column 1 and must be set before the fetch, which is when the driver
    // writes it.
    FakeOdbc_SetIndicator(1, c.indicator);
    ASSERT_EQ(Odbc_Fetch(request), 1);
    EXPECT_EQ(Text(0, c.callerSize), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Hostile, DriverLies, ::testing::ValuesIn(kLieCases),
                         [](const ::testing::TestParamInfo<LieCase>& param) {
                             return std::string(param.param.label);
                         });

TEST_F(OdbcValues, CutTextWithoutTerminatorIsNeverReadPastItsBuffer) {
    FakeOdbc_SetUnterminatedText(1);
    FakeColumn column = {"C", 12, 20};
    Execute(&column, 1);
    FakeValue value = FakeOdbc_Text(k1000.c_str());
    FakeOdbc_AddRow(&value);
    EXPECT_EQ(Odbc_Fetch(request), 1) << "a warned row is a row";
    // This checks the setup: with a terminator in the last byte, the test would prove nothing.
    ASSERT_EQ(request->columns[0].buffer[512], '#') << "the fake left the buffer unterminated";
    EXPECT_EQ(Text(0, 320), "** Too Large (513: 1000 > 320)");
    // The buffer has 513 bytes and the last one is kept for a terminator, so 512 characters are
    // shown even though the caller has room for 5000 and the driver reported 1000. The '#' in the
    // last byte is not part of the text.
    EXPECT_EQ(Text(0, 5000), std::string(512, 'z'));
}

struct WeekdayCase {
    int day, month, year, weekday;
};

TEST(OdbcWeekday, KnownDays) {
    // Days count from Sunday as 0. The same 0 is the answer for months 0 and 13 and for the last
    // day of 1751, so a caller cannot tell these from a Sunday such as 29 February 2004. 1 March
    // 2100 is a Monday because 2100 has no 29 February; counting one would give Tuesday.
    const WeekdayCase cases[] = {
        {29, 2, 2004, 0}, {1, 1, 2000, 6},  {31, 12, 1999, 5}, {1, 13, 2000, 0},
        {1, 0, 2000, 0},  {31, 12, 1751, 0}, {14, 9, 1752, 4}, {22, 12, 2026, 2},
        {1, 3, 2100, 1},
    };
    for (const WeekdayCase& c : cases) {
        EXPECT_EQ(Odbc_Weekday(c.day, c.month, c.year), c.weekday)
            << c.day << "/" << c.month << "/" << c.year;
    }
}

}  // namespace

// The rowset size the layer set last, or -1 when it set none.
int64_t LastRowsetSize() {
    // The whole call log is read and the last match wins, because the layer can set 100 for one
    // result and put 1 back for the next.
    int64_t size = -1;
    for (int i = 0; i < FakeOdbc_CallCount(); i++) {
        const FakeCall* call = FakeOdbc_Call(i);
        if (call != nullptr && std::string(call->function) == "SQLSetStmtOption" &&
            call->number[0] == 9) {  // SQL_ROWSET_SIZE
            size = call->number[1];
        }
    }
    return size;
}

// Rows that come in blocks give every value of its own row: the values of
// fixed-size types packed at their size, texts a buffer apart, each row's
// indicators, over blocks of 100 and a last part block.
TEST_F(OdbcValues, BlocksGiveEveryRowItsOwnValues) {
    const FakeColumn columns[] = {{"I", 4, 10}, {"B", -5, 19}, {"D", 8, 15},
                                  {"T", 11, 26}, {"V", 12, 20}, {"X", -7, 1}};
    Execute(columns, 6);
    const int kRows = 250;
    std::vector<std::string> names(kRows);
    for (int i = 0; i < kRows; i++) {
        names[i] = "v" + std::to_string(i);
        FakeValue row[] = {FakeOdbc_Int(i), FakeOdbc_Int(5000000000LL - i), FakeOdbc_Real(i + 0.25),
                           FakeOdbc_Timestamp(2000 + i % 30, 1 + i % 12, 1 + i % 28, i % 24, i % 60, 0, 0),
                           i % 10 == 0 ? FakeOdbc_Null() : FakeOdbc_Text(names[i].c_str()),
                           FakeOdbc_Int(i % 2)};
        FakeOdbc_AddRow(row);
    }
    EXPECT_EQ(LastRowsetSize(), 100);
    for (int i = 0; i < kRows; i++) {
        SCOPED_TRACE("row " + std::to_string(i));
        ASSERT_EQ(Odbc_Fetch(request), 1);
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%d/%d/%d %02d:%02d:00", 1 + i % 12, 1 + i % 28,
                      2000 + i % 30, i % 24, i % 60);
        EXPECT_EQ(Text(0), std::to_string(i));
        EXPECT_EQ(Text(1), std::to_string(5000000000LL - i));
        EXPECT_EQ(Text(2), std::to_string(i) + ".2500");
        EXPECT_EQ(Text(3), stamp);
        EXPECT_EQ(Text(4), i % 10 == 0 ? "" : names[i]);
        EXPECT_EQ(Text(5), std::to_string(i % 2));
    }
    EXPECT_EQ(Odbc_Fetch(request), 0);
    EXPECT_EQ(connection->lastResult, 100);
    // Three blocks: the third, of fewer rows than a block holds, ends the result.
    EXPECT_EQ(FakeOdbc_CountOf("SQLExtendedFetch"), 3);
    EXPECT_EQ(FakeOdbc_CountOf("SQLFetch"), 0);
}

// The block stays with the request from one result to the next and grows
// when a result needs more: every result gets its own rows and no more,
// whatever an earlier, larger or smaller result left in it.
TEST_F(OdbcValues, TheBlockKeptForTheNextResultHoldsOnlyThatResultsRows) {
    struct Shape {
        std::vector<FakeColumn> columns;
        int rows;
    };
    // The order matters. 150 rows leave a filled block, 30 narrower rows must not run on into it,
    // the two wide texts of 802 bytes each need a larger block, and the last 3 rows must end where
    // they end although 120 rows were there before.
    const Shape kShapes[] = {
        {{{"I", 4, 10}, {"V", 12, 20}}, 150},
        {{{"I", 4, 10}}, 30},
        {{{"I", 4, 10}, {"V", 12, 200}, {"W", 12, 200}}, 120},
        {{{"I", 4, 10}, {"V", 12, 20}}, 3},
    };
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(std::to_string(shape.columns.size()) + " columns");
        Execute(shape.columns.data(), static_cast<int>(shape.columns.size()));
        // Sized once, like the row count, so that the pointers taken from its strings hold until
        // the rows have been fetched.
        std::vector<std::string> texts(static_cast<size_t>(shape.rows));
        for (int i = 0; i < shape.rows; i++) {
            texts[static_cast<size_t>(i)] = "t" + std::to_string(i * 7);
            std::vector<FakeValue> row = {FakeOdbc_Int(i)};
            while (row.size() < shape.columns.size()) {
                row.push_back(FakeOdbc_Text(texts[static_cast<size_t>(i)].c_str()));
            }
            FakeOdbc_AddRow(row.data());
        }
        for (int i = 0; i < shape.rows; i++) {
            ASSERT_EQ(Odbc_Fetch(request), 1) << "row " << i;
            ASSERT_EQ(Text(0), std::to_string(i));
            for (int c = 1; c < static_cast<int>(shape.columns.size()); c++) {
                ASSERT_EQ(Text(c), texts[static_cast<size_t>(i)]) << "row " << i;
            }
        }
        // The fetch after the last row must find the end; a row left from an earlier result would
        // be given here.
        EXPECT_EQ(Odbc_Fetch(request), 0);
        EXPECT_EQ(connection->lastResult, 100);
    }
}

// Rows placed straight from the block are, byte for byte, the rows that
// Odbc_Fetch and Odbc_PlaceRow give one at a time, whatever stops a run
// of them: a value without a fast rendering (NaN), a row that failed for
// one value or with every value placed, a fetch that fails, a room that
// holds one row or none more.
TEST_F(OdbcValues, RowsPlacedFromTheBlockAreTheRowsFetchGives) {
    struct Failure {
        int row, column;  // column 0: the row fails with every value placed
        const char* state;
    };
    struct Case {
        const char* name;
        std::vector<Failure> failures;  // the rows that fail
        int rows;                       // the rows given before the fetches end
        const char* shown;              // a text the rows must hold
    };
    const Case kCases[] = {
        {"value errors", {{120, 4, "22003"}, {230, 1, "08S01"}}, 230, "** Fetch Error (22003)"},
        {"a failed row", {{140, 0, "08S01"}}, 140, "'1.#QNAN0'"},
    };
    const FakeColumn columns[] = {{"I", 4, 10}, {"D", 8, 15}, {"T", 11, 26}, {"V", 12, 20}, {"X", -7, 1}};
    const int kColumns = 5;
    const int kRows = 250;
    const int kValue = 320;
    const int kRowMost = kColumns * (kValue + 3) + 1;
    std::vector<std::string> names(kRows);
    auto script = [&] {
        Execute(columns, kColumns);
        for (int i = 0; i < kRows; i++) {
            names[static_cast<size_t>(i)] = std::string(static_cast<size_t>(i % 20), 'a' + i % 26);
            FakeValue row[] = {FakeOdbc_Int(i * 37 - 500),
                               FakeOdbc_Real(i == 60 ? std::nan("") : i / 8.0),
                               FakeOdbc_Timestamp(1990 + i % 40, 1 + i % 12, 1 + i % 28, i % 24, i % 60, i % 60, 0),
                               i % 7 == 0 ? FakeOdbc_Null() : FakeOdbc_Text(names[static_cast<size_t>(i)].c_str()),
                               FakeOdbc_Int(i % 2)};
            FakeOdbc_AddRow(row);
        }
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeOdbc_SetValueError(0, 0, nullptr);
        for (const Failure& f : c.failures) FakeOdbc_SetValueError(f.row, f.column, f.state);
        // One row at a time.
        script();
        StartCapture();
        std::string expected;
        char cell[kRowMost];
        while (Odbc_Fetch(request) == 1) {
            int used = 0;
            int next = 0;
            ASSERT_EQ(Odbc_PlaceRow(request, &next, 0, cell, kRowMost, kValue, &used), ODBC_ROW_WHOLE);
            expected += std::string(cell, static_cast<size_t>(used));
        }
        const std::string expectedReport = Captured();
        ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), c.rows);
        ASSERT_NE(expected.find(c.shown), std::string::npos);
        ASSERT_NE(expectedReport.find("[08S01] Unable to fetch column"), std::string::npos);
        for (int room : {kRowMost - 1, kRowMost, 2 * kRowMost + 5, 1 << 20}) {
            SCOPED_TRACE("room " + std::to_string(room));
            script();
            StartCapture();
            std::string got;
            std::vector<char> buffer(static_cast<size_t>(room) + kRowMost);
            int fetched = 0;
            int placedRows = 0;
            while (Odbc_Fetch(request) == 1) {
                fetched++;
                int used = 0;
                int next = 0;
                Odbc_PlaceRow(request, &next, 0, buffer.data(), kRowMost, kValue, &used);
                got += std::string(buffer.data(), static_cast<size_t>(used));
                int placed = 0;
                int rows = Odbc_PlaceRows(request, buffer.data(), room, kValue, &placed);
                ASSERT_LE(placed, room);
                ASSERT_LE(rows, room / kRowMost == 1 ? 1 : kRows);
                ASSERT_EQ(rows, static_cast<int>(std::count(buffer.data(), buffer.data() + placed, '\n')));
                placedRows += rows;
                got += std::string(buffer.data(), static_cast<size_t>(placed));
                if (rows > 0) {
                    // The last row placed is the current row now.
                    const std::string last = got.substr(got.rfind('\n', got.size() - 2) + 1);
                    next = 0;
                    Odbc_PlaceRow(request, &next, 0, buffer.data(), kRowMost, kValue, &used);
                    EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(used)), last);
                }
            }
            EXPECT_EQ(got, expected);
            EXPECT_EQ(Captured(), expectedReport);
            EXPECT_EQ(fetched + placedRows, c.rows);
            if (room < kRowMost) {
                EXPECT_EQ(placedRows, 0);
            } else {
                EXPECT_GT(placedRows, c.rows / 3);
            }
        }
    }
    FakeOdbc_SetValueError(0, 0, nullptr);
}

// A column the driver will not bind into the block sends the result row by
// row; a column that then refuses its own buffer as well stays unbound and
// shows no value, so that no binding points into the released block.
TEST_F(OdbcValues, BindingsRefusedIntoTheBlockAndBackLeaveNothingInTheBlock) {
    const FakeColumn columns[] = {{"A", 4, 10}, {"B", 12, 20}, {"C", 4, 10}};
    FakeOdbc_SetResult("SQLBindCol", 2, -1);  // B into the block
    FakeOdbc_SetResult("SQLBindCol", 3, -1);  // A to its own buffer
    StartCapture();
    Execute(columns, 3);
    const std::string out = Captured();
    EXPECT_NE(out.find("Unable to bind column '1'\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Unable to bind column"), out.rfind("Unable to bind column")) << out;
    FakeValue row[] = {FakeOdbc_Int(5), FakeOdbc_Text("b"), FakeOdbc_Int(7)};
    FakeOdbc_AddRow(row);
    ASSERT_EQ(Odbc_Fetch(request), 1);
    EXPECT_EQ(Text(0), "");
    EXPECT_EQ(Text(1), "b");
    EXPECT_EQ(Text(2), "7");
    EXPECT_EQ(Odbc_Fetch(request), 0);
    EXPECT_EQ(FakeOdbc_CountOf("SQLExtendedFetch"), 0);
    // A and B into the block, then A refused, A unbound alone, B and C.
    EXPECT_EQ(FakeOdbc_CountOf("SQLBindCol"), 6);
}

// The SQL_ROWSET_SIZE calls the layer made.
int RowsetCalls() {
    int calls = 0;
    for (int i = 0; i < FakeOdbc_CallCount(); i++) {
        const FakeCall* call = FakeOdbc_Call(i);
        calls += call != nullptr && std::string(call->function) == "SQLSetStmtOption" &&
                 call->number[0] == 9;
    }
    return calls;
}

// A result with a long column (read with SQLGetData) comes row by row, and
// the rowset size an earlier result set is put back to 1 first; a size the
// statement holds already is not set again.
TEST_F(OdbcValues, AResultWithALongColumnComesRowByRow) {
    ExecuteOne(4, 10, FakeOdbc_Int(1));
    ExecuteOne(4, 10, FakeOdbc_Int(1));
    EXPECT_EQ(LastRowsetSize(), 100);
    EXPECT_EQ(RowsetCalls(), 1);
    const FakeColumn columns[] = {{"N", 4, 10}, {"L", -1, 8190}};
    Execute(columns, 2);
    FakeValue rows[][2] = {{FakeOdbc_Int(1), FakeOdbc_Text("first")},
                           {FakeOdbc_Int(2), FakeOdbc_Text("second")}};
    for (const auto& row : rows) FakeOdbc_AddRow(row);
    EXPECT_EQ(LastRowsetSize(), 1);
    EXPECT_EQ(RowsetCalls(), 2);
    int blocks = FakeOdbc_CountOf("SQLExtendedFetch");
    ASSERT_EQ(Odbc_Fetch(request), 1);
    EXPECT_EQ(Text(1), "first");
    ASSERT_EQ(Odbc_Fetch(request), 1);
    EXPECT_EQ(Text(0), "2");
    EXPECT_EQ(Text(1), "second");
    EXPECT_EQ(Odbc_Fetch(request), 0);
    EXPECT_EQ(FakeOdbc_CountOf("SQLFetch"), 3);
    EXPECT_EQ(FakeOdbc_CountOf("SQLExtendedFetch"), blocks);
}
