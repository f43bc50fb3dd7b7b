// Tests of the formatter: its directive language case by case, agreement
// with the C library where the two languages mean the same, every place
// where they are meant to differ, cut output and its reports, argument kinds,
// and the internal steps Format_EmitField and Format_Number.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "str_test_support.h"
#include "tarn-internal.h"

namespace {

// Both report texts end in "LINE: ", and the tests append the raw format to them. They compare the
// whole captured output for equality, so a report is expected to show the format itself, not the
// formatted text, and to end without a newline.
const std::string kOverrun = "\n\nERROR: The next string overran the print buffer!\nLINE: ";
const std::string kTooSmall = "\n\nERROR: The next string too small to contain anything!\nLINE: ";

// Takes the value by copy, so a string literal or byte array decays to a pointer and its element
// type decides which kind of argument gets packed.
template <class T>
FormatArg A(T value) {
    return Format_Pack(value);
}

// Formats into a buffer of size bytes followed by guard bytes; checks the
// terminator at the result and that nothing was stored at or past size.
// Returns the stored characters (0 bytes included).
std::string Formatted(const char* format, const std::vector<FormatArg>& args, int size = 512) {
    // The sixteen extra bytes exist only to be checked. Size has to be at least 1 here, because
    // the checks below demand a terminator inside the buffer; sizes below 1 have a test with its
    // own array.
    std::vector<char> buffer(static_cast<size_t>(size) + 16, 'X');
    int n = Str_Format(buffer.data(), size, format,
                       FormatArgs{args.data(), static_cast<int>(args.size())});
    EXPECT_GE(n, 0);
    EXPECT_LT(n, size);
    EXPECT_EQ(buffer[static_cast<size_t>(n)], '\0');
    for (size_t i = static_cast<size_t>(size); i < buffer.size(); i++) {
        EXPECT_EQ(buffer[i], 'X') << "byte " << i << " past the buffer was stored";
    }
    // The returned count sets the length, not the first 0 byte, so "a%cb" with a zero character
    // comes back as three characters.
    return std::string(buffer.data(), static_cast<size_t>(n));
}

// One row of a table: the expected text is a std::string so that a row can hold 0 bytes when it is
// built with an explicit length.
struct FormatCase {
    const char* format;           // the format
    std::vector<FormatArg> args;  // its arguments
    std::string expected;         // what it stores
};

void ExpectCases(const std::vector<FormatCase>& cases) {
    for (const FormatCase& c : cases) {
        EXPECT_EQ(Formatted(c.format, c.args), c.expected) << "format [" << c.format << "]";
    }
}

class FormatTest : public ::testing::Test {
protected:
    // Runs once, before the first test of this suite. FormatWholeReal further down is a plain TEST
    // in a suite of its own and does not pass through here.
    static void SetUpTestSuite() { StrTest_StartCore(); }
};

const unsigned char kDeadBeef[4] = {0xDE, 0xAD, 0xBE, 0xEF};
const unsigned char kTenNet[4] = {10, 0, 0, 1};
const unsigned char kHome[4] = {192, 168, 0, 1};
const unsigned char kBroadcast[4] = {255, 255, 255, 255};
// A null that still has the type const char*, so it is packed as a text pointer rather than as an
// untyped nullptr.
const char* const kNullText = nullptr;

// Several rows differ from C. "%l" is complete by itself, so "%ld" leaves a literal d. "%a" shows
// a 32-bit value divided by 65536 and cuts the fraction instead of rounding it: 0xFFFFFFFF is
// 65535.9999847 and shows as 65535.999984. Commas count toward the precision: "%'.8d" of 1234
// needs three zeros beside "1,234" to reach eight characters. "%08.4d" keeps its zero padding
// despite the precision.
TEST_F(FormatTest, IntegerConversions) {
    ExpectCases({
        {"%.2d/%.2d/%.4d", {A(5), A(7), A(2024)}, "05/07/2024"},
        {"%d|%i|%l", {A(-12), A(34), A(56)}, "-12|34|56"},
        {"%ld", {A(7)}, "7d"},
        {"%ll|%I64d", {A(int64_t{1} << 40), A(int64_t{-5})}, "1099511627776|-5"},
        {"%I64u", {A(UINT64_MAX)}, "18446744073709551615"},
        {"%I64d", {A(INT64_MIN)}, "-9223372036854775808"},
        {"%ll", {A(INT64_MIN)}, "-9223372036854775808"},
        {"%I64x|%I64x", {A(int64_t{255}), A(int64_t{-255})}, "FF|-FF"},
        {"%d|%d", {A(INT32_MIN), A(INT32_MAX)}, "-2147483648|2147483647"},
        {"%u|%U", {A(4294967295u), A(5u)}, "4294967295|5"},
        {"%x|%X|%.2X", {A(0xabcdefu), A(0xabcdefu), A(10u)}, "abcdef|ABCDEF|0A"},
        {"%o|%O|%b|%b", {A(8u), A(64u), A(5u), A(0u)}, "10|100|101|0"},
        {"%+u|%+x|%+o|%+b", {A(5u), A(5u), A(5u), A(5u)}, "5|5|5|101"},
        {"%a|%a|%a", {A(0x18000u), A(1u), A(0xFFFFFFFFu)}, "1.500000|0.000015|65535.999984"},
        {"%10a|%-10a|", {A(0x18000u), A(0x18000u)}, "  1.500000|1.500000  |"},
        {"%5d|%05d|%+d|%-5d|%-05d|", {A(-42), A(-42), A(5), A(42), A(42)},
         "  -42|-0042|+5|42   |42   |"},
        {"%+05d|%+5d|%08.4d|", {A(42), A(0), A(-5)}, "+0042|   +0|-0000005|"},
        {"%'d|%'d|%'d|%'d", {A(1234567), A(-1234), A(123), A(1000)}, "1,234,567|-1,234|123|1,000"},
        {"%'x|%'I64u", {A(0x12345678u), A(UINT64_MAX)}, "12,345,678|18,446,744,073,709,551,615"},
        {"%'b", {A(0xFFFFFFFFu)}, "11,111,111,111,111,111,111,111,111,111,111"},
        {"%'.8d", {A(1234)}, "0001,234"},
    });
}

// A zero value with precision 0 loses its padding too: "%5.0d" of 0 gives nothing, where C gives
// five spaces. The "#" prefix is the exception and still goes out. The last row shows that other
// values are padded as usual.
TEST_F(FormatTest, PrecisionZeroWithZeroStoresNothingAtAll) {
    ExpectCases({
        {"[%5.0d]", {A(0)}, "[]"},
        {"[%.0x][%.d][%-5.0u]", {A(0u), A(0), A(0u)}, "[][][]"},
        {"[%.0a]", {A(1u)}, "[]"},
        {"[%#.0x]", {A(0u)}, "[0x]"},
        {"[%5.0d][%.0d]", {A(3), A(1)}, "[    3][1]"},
    });
}

// The prefix is not counted in the width: "%#6x" of 255 stores "0x" and then a field of six, eight
// characters in all. A zero value gets its prefix as well, so "%#x" gives "0x0" and "%#o" gives
// "00".
TEST_F(FormatTest, AlternateFormPrefixesGoOutBeforePadding) {
    ExpectCases({
        {"%#6x|", {A(255u)}, "0x    ff|"},
        {"%#X|%#x|%#o|%#o", {A(255u), A(0u), A(8u), A(0u)}, "0xFF|0x0|010|00"},
        {"%#-6x|", {A(255u)}, "0xff    |"},
        {"%#d|%#b|%#c", {A(5), A(5u), A('z')}, "5|101|z"},
    });
}

// Eight digits are the minimum and twelve-digit addresses must appear whole; cut to 32 bits, the
// first would show as 12345678. A precision of 2 does not shorten the text, and "0x" appears only
// with "#".
TEST_F(FormatTest, PointerConversionTakesTheWholeAddress) {
    const void* high = reinterpret_cast<const void*>(uintptr_t{0x7FFD12345678});
    const void* mid = reinterpret_cast<const void*>(uintptr_t{0x5581C2A3B010});
    ExpectCases({
        {"%p", {A(255)}, "000000FF"},
        {"%p|%p", {A(high), A(mid)}, "7FFD12345678|5581C2A3B010"},
        {"%p", {A(nullptr)}, "00000000"},
        {"%.2p|%#p|%+p", {A(255u), A(255u), A(255u)}, "000000FF|0x000000FF|000000FF"},
        {"%10p|%-10p|", {A(255u), A(255u)}, "  000000FF|000000FF  |"},
    });
}

// At most nine fraction digits are produced, so "%.12f" of 1.5 ends after nine. The sign is kept
// when a negative value rounds to zero, so -0.4 gives "-0", while negative zero itself shows no
// sign. 18446744073709549568 is the largest double below 2^64.
TEST_F(FormatTest, FixedNotation) {
    ExpectCases({
        {"%f|%.12f|%08.3f", {A(1.5), A(1.5), A(-3.14159)}, "1.500000|1.500000000|-003.142"},
        {"%.1f|%.3f|%.9f", {A(0.05), A(2.0006), A(0.1)}, "0.1|2.001|0.100000000"},
        {"%f|%.0f|%.0f", {A(-0.0), A(0.4), A(-0.4)}, "0.000000|0|-0"},
        {"%+.1f|%+8.2f|%-8.1f|", {A(2.25), A(-1.5), A(3.0)}, "+2.3|   -1.50|3.0     |"},
        {"%'.2f", {A(1234567.5)}, "1,234,567.50"},
        {"%f", {A(9223372036854775808.0)}, "9223372036854775808.000000"},
        {"%.0f", {A(18446744073709549568.0)}, "18446744073709549568"},
        {"%.f|%.*f", {A(2.4), A(2), A(7.0)}, "2|7.00"},
        {"%f", {A(1.0f)}, "1.000000"},
    });
}

// The last digit is the nearest one to the double's exact binary value,
// halves going up: 1.005 is really 1.00499999999999989..., 2^52 + 1 has no
// half to add without rounding in floating point first.
TEST_F(FormatTest, FixedNotationRoundsTheExactValueHalvesUp) {
    // Adding 0.5 in floating point would fail here: 0.49999999999999994 + 0.5 rounds to 1, and
    // 4503599627370497 + 0.5 rounds to the even neighbour ending in 8. The rounding works on the
    // magnitude, so -2.5 goes to -3. 0.125 is an exact half and goes up, while the double written
    // 2.675 lies just below its half and stays at 2.67.
    ExpectCases({
        {"%.0f|%.0f", {A(4503599627370497.0), A(9007199254740991.0)},
         "4503599627370497|9007199254740991"},
        {"%.0f|%.0f|%.0f|%.0f", {A(0.49999999999999994), A(0.5), A(2.5), A(-2.5)}, "0|1|3|-3"},
        {"%.2f|%.2f|%.2f|%.2f", {A(0.125), A(1.005), A(1.125), A(2.675)}, "0.13|1.00|1.13|2.67"},
        {"%.1f|%.1f|%.1f", {A(0.15), A(0.25), A(0.45)}, "0.1|0.3|0.5"},
        {"%.4f|%.9f", {A(0.03125), A(0.0009765625)}, "0.0313|0.000976563"},
        {"%.0f|%.3f", {A(1000000000000000.5), A(1e-300)}, "1000000000000001|0.000"},
        {"%.9f|%.0f", {A(4.9406564584124654e-324), A(0.9999999999999999)}, "0.000000000|1"},
        {"%.2f", {A(18446744073709549568.0)}, "18446744073709549568.00"},
    });
}

// The C library's exact decimal expansion of a magnitude from 1e-10 up (120
// fraction digits hold all of it), rounded to precision digits with halves
// going up: up when the first digit left out is 5 or more.
std::string RoundedHalfUp(double x, int precision) {
    char exact[200];
    std::snprintf(exact, sizeof exact, "%.120f", x);
    std::string digits(exact);
    const size_t point = digits.find('.');
    // Integer and fraction digits are joined without the point, so a carry can run straight
    // through both.
    std::string kept = digits.substr(0, point) + digits.substr(point + 1, static_cast<size_t>(precision));
    if (digits[point + 1 + static_cast<size_t>(precision)] >= '5') {
        // Trailing nines become zeros and the digit before them goes up by one. For 99.97 with
        // precision 1, kept is "999" and the next digit is 7; all three turn to 0, i reaches 0,
        // and the inserted 1 gives "1000", returned as "100.0".
        size_t i = kept.size();
        while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
        if (i == 0) kept.insert(kept.begin(), '1'); else kept[i - 1]++;
    }
    if (precision == 0) return kept;
    return kept.substr(0, kept.size() - static_cast<size_t>(precision)) + "." +
           kept.substr(kept.size() - static_cast<size_t>(precision));
}

// Every halfway value k + 1/2 in units of the last digit that a double
// holds, and its two neighbouring doubles, at every precision.
TEST_F(FormatTest, FixedNotationDecidesHalvesAndTheirNeighboursExactly) {
    // Counts mismatches so that a broken rounding stops after about ten reports instead of
    // flooding the log with up to 60000 (ten precisions, 2000 values of k, three doubles each).
    int failures = 0;
    for (int precision = 0; precision <= 9 && failures < 10; precision++) {
        const double unit = std::pow(10.0, -precision);
        for (int k = 0; k < 2000 && failures < 10; k++) {
            // The product is only the double closest to the decimal half, which is why the
            // expected text comes from the exact expansion and not from k. Every seventh value is
            // scaled by a million to give it a long integer part: k = 0 at precision 0 is 500000,
            // whose lower neighbour has to round back up to it.
            const double half = (k + 0.5) * unit * ((k % 7) == 0 ? 1e6 : 1.0);
            for (double x : {std::nextafter(half, 0.0), half, std::nextafter(half, 1e300)}) {
                const std::string format = "%." + std::to_string(precision) + "f";
                const std::string expected = RoundedHalfUp(x, precision);
                if (Formatted(format.c_str(), {A(x)}) != expected) {
                    failures++;
                    char shown[40];
                    // Seventeen significant digits identify a double uniquely, so a failing value
                    // can be reproduced from the message.
                    std::snprintf(shown, sizeof shown, "%.17g", x);
                    ADD_FAILURE() << format << " of " << shown << " is not " << expected;
                }
            }
        }
    }
}

// These texts are fixed: precision does not shorten them and NaN shows no sign, but width and "-"
// still apply. "%12f" puts four spaces before the eight characters of "1.#INF00".
TEST_F(FormatTest, NotANumberAndInfinityHaveTheirOwnTexts) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ExpectCases({
        {"%f|%f|%f", {A(nan), A(-nan), A(inf)}, "1.#QNAN0|1.#QNAN0|1.#INF00"},
        {"%f|%.2f|%12f|%-10f|", {A(-inf), A(inf), A(inf), A(-inf)},
         "-1.#INF00|1.#INF00|    1.#INF00|-1.#INF00 |"},
    });
}

// A finite real of 2^64 or more gets its true digits while its text fits the
// digit area, and its own marker beyond it: never the text of infinity.
TEST_F(FormatTest, HugeFiniteRealsShowTheirDigitsOrTheirOwnMarker) {
    ExpectCases({
        {"%f|%.4f", {A(18446744073709551616.0), A(1e20)},
         "18446744073709551616.000000|100000000000000000000.0000"},
        {"%.0f|%.4f", {A(-1e40), A(9999999999999999464902769475481793196872414789632.0)},
         "-10000000000000000303786028427003666890752|"
         "9999999999999999464902769475481793196872414789632.0000"},
        {"%'.0f", {A(1e20)}, "100,000,000,000,000,000,000"},
        {"%.4f|%f|%12.4f", {A(1e50), A(-1e300), A(1.7976931348623157e308)},
         "1.#LARGE|-1.#LARGE|    1.#LARGE"},
    });
}

// Str_FormatWholeReal gives every finite real its digits, as the C library does.
TEST(FormatWholeReal, EveryFiniteRealHasItsDigits) {
    // None of these values is a half at the fourth fraction digit, so the C library's way of
    // rounding halves cannot cause a difference. The longest text, for the largest double, has 309
    // integer digits plus five characters and fits in 400 bytes.
    for (double x : {0.5, -2.25, 18446744073709551616.0, 1e50, -1e300, 1.7976931348623157e308,
                     4503599627370497.0}) {
        char expected[400];
        snprintf(expected, sizeof expected, "%.4f", x);
        char buffer[400];
        int n = Str_FormatWholeReal(buffer, sizeof buffer, x, 4);
        EXPECT_STREQ(buffer, expected);
        EXPECT_EQ(n, static_cast<int>(strlen(expected)));
    }
    // When the text is cut, the result is the number of characters stored, not the length that
    // would have been needed as with snprintf: 1e30 has 36 characters here, and seven of them fit
    // beside the terminator.
    char small[8];
    EXPECT_EQ(Str_FormatWholeReal(small, sizeof small, 1e30, 4), 7);
    EXPECT_STREQ(small, "1000000");
}

// Only the low byte of the argument counts, so 0x141 gives 'A'. "%C" raises ASCII letters and
// leaves 0xE9 alone. The "0" flag pads with spaces here, and a zero character is stored like any
// other instead of ending the output.
TEST_F(FormatTest, CharacterConversions) {
    ExpectCases({
        {"%c%C|%3c|%-3c|%03c|%+c", {A('A'), A('a'), A('x'), A('x'), A('x'), A('x')},
         "AA|  x|x  |  x|x"},
        {"%c|%C|%C", {A(0x141), A('1'), A('\xE9')}, "A|1|\xE9"},
        {"a%cb", {A(0)}, std::string("a\0b", 3)},
    });
}

// "NULL" and "NONASCII" go out whole, whatever the width and precision. The byte 0x7F ends a plain
// "%s"; with "#" its presence replaces the entire text, while bytes from 0x80 up pass through. The
// literals are split after \x7F because the hex escape would otherwise swallow the letters c and
// d.
TEST_F(FormatTest, TextConversions) {
    ExpectCases({
        {"'%s' |%S", {A("abc"), A("abc")}, "'abc' |ABC"},
        {"%10s|%-10s|%.1s", {A(kNullText), A(kNullText), A(kNullText)}, "NULL|NULL|NULL"},
        {"%.3s|%5.1s|%-5s|%05s|%+s", {A("abcdef"), A("ab"), A("ab"), A("ab"), A("ab")},
         "abc|    a|ab   |   ab|ab"},
        {"%s|%#s|%#10s|%#.1s", {A("ab\x7F" "cd"), A("ab\x7F" "cd"), A("x\x7F"), A("x\x7F")},
         "ab|NONASCII|NONASCII|NONASCII"},
        {"%s|%#s|%S", {A("\x80\xFFok"), A("plain"), A("\xE9t\xE9")}, "\x80\xFFok|plain|\xE9T\xE9"},
        {"%.*s|%*s", {A(2), A("abc"), A(4), A("ab")}, "ab|  ab"},
        {"%s", {A(static_cast<const void*>("raw"))}, "raw"},
    });
}

// The arrays hold units with the low byte first. A unit ends the text when its low byte is 0, even
// if the high byte is not: in ended, the second unit is 0x4100 and only "a" is shown. A misspelt
// "%unicod" falls back to "%u" followed by plain text.
TEST_F(FormatTest, SixteenBitTextsUseTheLowByteOfEachUnit) {
    const unsigned char hi[] = {'H', 0, 'i', 0, 0, 0};
    const unsigned char wide[] = {'A', 0x01, 'b', 0x4E, 0, 0};
    const unsigned char ended[] = {'a', 0, 0, 0x41, 'b', 0};
    const unsigned char del[] = {'a', 0, 0x7F, 0, 'b', 0, 0, 0};
    const unsigned char* none = nullptr;
    ExpectCases({
        {"%unicode|%Unicode|%.1unicode|%4unicode|", {A(hi), A(hi), A(hi), A(hi)}, "Hi|HI|H|  Hi|"},
        {"%unicode|%unicode", {A(wide), A(ended)}, "Ab|a"},
        {"%unicode|%#unicode|%Unicode", {A(del), A(del), A(none)}, "a|NONASCII|NULL"},
        {"%unicod", {A(5u)}, "5nicod"},
    });
}

// For the dumps, the width is the number of bytes to show, so "%hex" without one shows nothing;
// "-" and precision change nothing. The first letter picks the case of the digits. "hEx" is not
// one of the accepted spellings, so it is stored as text and takes no argument.
TEST_F(FormatTest, AddressesAndByteDumps) {
    const unsigned char* none = nullptr;
    ExpectCases({
        {"%ipv4|%ipv4|%ipv4", {A(kTenNet), A(kHome), A(kBroadcast)},
         "10.0.0.1|192.168.0.1|255.255.255.255"},
        {"%.6ipv4|%10ipv4|%-10ipv4|%010ipv4|%ipv4", {A(kTenNet), A(kTenNet), A(kTenNet),
                                                     A(kTenNet), A(none)},
         "10.0.0|  10.0.0.1|10.0.0.1  |  10.0.0.1|NULL"},
        {"%ipv|%ip", {A(5), A(6)}, "5pv|6p"},
        {"%4HEX|%4hex|%4hEX|%4Hex", {A(kDeadBeef), A(kDeadBeef), A(kDeadBeef), A(kDeadBeef)},
         "DEADBEEF|deadbeef|deadbeef|DEADBEEF"},
        {"[%hex][%-2.1hex][%*HEX][%-3HEX]", {A(kDeadBeef), A(kDeadBeef), A(2), A(kDeadBeef),
                                             A(kDeadBeef)},
         "[][dead][DEAD][DEADBE]"},
        {"%4hex|%4hEx", {A(none), A(kDeadBeef)}, "NULL|hEx"},
    });
}

// Unknown letters lose their flags and width and consume nothing, which the "%d" after them proves
// by still getting the first argument. A "*" does consume its value: "%*e%d" uses up 3 and then
// prints 9. "%n" stores an n and writes no count. Flags end at "0", so in "%0-5d" the minus is
// already the unknown character.
TEST_F(FormatTest, OtherCharactersStoreThemselvesAndTakeNoArgument) {
    ExpectCases({
        {"%e%g%n%D%F%h%I%H%B%A%P", {A(1)}, "egnDFhIHBAP"},
        {"%I64X|%I6|%I64", {A(1)}, "I64X|I6|I64"},
        {"%5e|%-5e|%05e|", {A(1)}, "e|e|e|"},
        {"%0-5d%d", {A(42)}, "-5d42"},
        {"%--5d", {A(42)}, "-5d"},
        {"% d|%d", {A(9)}, " d|9"},
        {"%5%|%%|100%%", {}, "%|%|100%"},
        {"%*e%d", {A(3), A(9)}, "e9"},
        {"%lld", {A(int64_t{-5})}, "-5d"},
    });
}

// A negative "*" width means no padding, where C would left-justify. A negative "*" precision
// counts as none given, and a lone "." means precision 0, so "%.d" of 0 stores nothing.
TEST_F(FormatTest, StarWidthAndPrecision) {
    ExpectCases({
        {"%*d|%-*d|%*d|", {A(5), A(42), A(5), A(42), A(-5), A(42)}, "   42|42   |42|"},
        {"%.*d|%.*d|%*.*d", {A(3), A(7), A(-1), A(7), A(5), A(3), A(7)}, "007|7|  007"},
        {"%.d|%.d|%.x", {A(0), A(5), A(0u)}, "|5|"},
    });
}

// The position counts every stored character from the start of the output, and a newline does not
// reset it: "ab\ncd" is five characters, so the tab adds three spaces. At an exact multiple a tab
// adds four, as after "abcd".
TEST_F(FormatTest, TabsMoveToTheNextMultipleOfFourStoredCharacters) {
    ExpectCases({
        {"\tx", {}, "    x"},
        {"abc\tx", {}, "abc x"},
        {"abcd\tx", {}, "abcd    x"},
        {"ab\ncd\tx", {}, "ab\ncd   x"},
        {"%d\t|%s\t\t|", {A(12), A("abcdef")}, "12  |abcdef     |"},
    });
}

// Formats that end inside a directive store nothing for it. Each format is
// copied to a block of its exact size, so the sanitizer build catches any
// read past the terminator.
TEST_F(FormatTest, FormatEndingInsideDirectiveReadsNoFurther) {
    // Flags, widths and precisions with no conversion after them vanish. Where a shorter
    // conversion or an unknown letter was already readable, that is what gets stored: "%unic" is
    // "%u" with a missing argument, then "nic".
    const FormatCase cases[] = {
        {"ab%", {A(1)}, "ab"},    {"ab%-", {A(1)}, "ab"},   {"ab%#-+'0", {A(1)}, "ab"},
        {"ab%5", {A(1)}, "ab"},   {"ab%.3", {A(1)}, "ab"},  {"ab%*.*", {A(1), A(2)}, "ab"},
        {"ab%I6", {A(1)}, "abI6"}, {"ab%i", {}, "ab0"},     {"ab%h", {}, "abh"},
        {"ab%unic", {}, "ab0nic"}, {"%H", {}, "H"},         {"%l", {}, "0"},
    };
    for (const FormatCase& c : cases) {
        size_t n = std::strlen(c.format) + 1;
        std::unique_ptr<char[]> exact(new char[n]);
        std::memcpy(exact.get(), c.format, n);
        EXPECT_EQ(Formatted(exact.get(), c.args), c.expected) << "format [" << c.format << "]";
    }
}

// Pointer conversions read no more than they use: a cut text, four address
// bytes, width bytes of a dump. Blocks of exact size let the sanitizer build
// catch any further read.
TEST_F(FormatTest, PointerConversionsReadOnlyWhatTheyUse) {
    // The text and units blocks have no terminator, so the precision has to stop the reading
    // before the next character is looked at.
    std::unique_ptr<unsigned char[]> text(new unsigned char[3]{'a', 'b', 'c'});
    std::unique_ptr<unsigned char[]> address(new unsigned char[4]{1, 2, 3, 4});
    std::unique_ptr<unsigned char[]> units(new unsigned char[4]{'x', 0, 'y', 0});
    EXPECT_EQ(Formatted("%.3s|%ipv4|%3hex|%.2unicode",
                        {A(text.get()), A(address.get()), A(text.get()), A(units.get())}),
              "abc|1.2.3.4|616263|xy");
}

// C leaves mismatched arguments undefined; here each result is fixed. 0x100000005 keeps its low 32
// bits and prints 5, while -1 widens to 64 bits by its sign and prints as 18446744073709551615
// with "%I64u". A "*" width is converted in the same way, so 4.9 gives a width of 4.
TEST_F(FormatTest, ArgumentOfAnotherKindGivesDefinedResult) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const void* address = reinterpret_cast<const void*>(uintptr_t{0x1234567890AB});
    ExpectCases({
        // Integers are cut to the conversion's width or widened by their own sign.
        {"%d|%d|%u", {A(int64_t{0x100000005}), A(4294967295u), A(-1)}, "5|-1|4294967295"},
        {"%I64d|%I64u|%I64d", {A(-1), A(-1), A(5u)}, "-1|18446744073709551615|5"},
        {"%x|%I64x", {A(address), A(address)}, "567890ab|1234567890AB"},
        // Doubles are truncated toward zero and saturated; NaN is 0.
        {"%d|%d|%d|%d|%d", {A(3.7), A(-3.7), A(1e20), A(-1e20), A(nan)},
         "3|-3|2147483647|-2147483648|0"},
        {"%u|%u|%I64d|%I64u|%I64u", {A(-5.0), A(5e9), A(1e30), A(1e30), A(-1.0)},
         "0|4294967295|9223372036854775807|18446744073709551615|0"},
        {"%*d|%c", {A(4.9), A(7), A(65.0)}, "   7|A"},
        // Integers are converted for "f"; pointers give 0.
        {"%f|%.1f|%.1f|%.1f", {A(3), A(int64_t{-2}), A(uint64_t{1} << 63), A("text")},
         "3.000000|-2.0|9223372036854775808.0|0.0"},
        // A non-pointer for a pointer conversion is NULL.
        {"%s|%S|%ipv4|%4hex|%unicode", {A(5), A(5u), A(int64_t{5}), A(1.0), A(0)},
         "NULL|NULL|NULL|NULL|NULL"},
        {"%d", {A(true)}, "1"},
    });
}

TEST_F(FormatTest, MissingArgumentsAreZeroOrNull) {
    // The missing "%c" stores a 0 byte, so the expected string needs its length of 41 spelled out;
    // built from the literal alone it would end before that byte.
    EXPECT_EQ(Formatted("%d %u %x %s %f %p %ipv4 %4hex %c|", {}),
              std::string("0 0 0 NULL 0.000000 00000000 NULL NULL \0|", 41));
    EXPECT_EQ(Formatted("%d %d %d", {A(1)}), "1 0 0");
    char buffer[16];
    // A null list counts as no arguments even though its count says 3.
    EXPECT_EQ(Str_Format(buffer, sizeof buffer, "%d|%s", FormatArgs{nullptr, 3}), 6);
    EXPECT_STREQ(buffer, "0|NULL");
    EXPECT_EQ(Str_Printf(buffer, sizeof buffer, "%s-%d", "ab", 12), 5);
    EXPECT_STREQ(buffer, "ab-12");
}

struct CutCase {
    int size;              // buffer size
    const char* format;    // the format
    std::vector<FormatArg> args;
    std::string stored;    // what the buffer holds before its terminator
    bool reported;         // whether the overrun report goes out
};

// The size includes the terminator, so six bytes hold "abcde" but not "abcdef". What fits is kept,
// even part of a number, a dump or a tab's spaces. The last row asks for a width beyond the range
// of int and must still just fill the buffer. A stored 0 byte does not count as a cut.
TEST_F(FormatTest, OutputThatDoesNotFitIsCutAndReported) {
    const CutCase cases[] = {
        {1, "", {}, "", false},
        {1, "x", {}, "", true},
        {6, "abcde", {}, "abcde", false},
        {6, "abcdef", {}, "abcde", true},
        {3, "%d", {A(42)}, "42", false},
        {4, "%d", {A(12345)}, "123", true},
        {4, "ab%d", {A(56)}, "ab5", true},
        {4, "%5d", {A(1)}, "   ", true},
        {5, "%4HEX", {A(kDeadBeef)}, "DEAD", true},
        {4, "ab\tx", {}, "ab ", true},
        {3, "%s%d", {A("abc"), A(1)}, "ab", true},
        {4, "a%cb", {A(0)}, std::string("a\0b", 3), false},
        {16, "%99999999999d|", {A(1)}, std::string(15, ' '), true},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(std::string("format [") + c.format + "] size " + std::to_string(c.size));
        std::string stored;
        // The text is handed out through stored because StrTest_Console returns only what reached
        // the console during the call.
        std::string out = StrTest_Console([&] { stored = Formatted(c.format, c.args, c.size); });
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(out, c.reported ? kOverrun + c.format : "");
    }
}

// With no room even for a terminator the buffer must stay untouched, hence the comparison of all
// four bytes. The report differs from the overrun one, and the result is 0.
TEST_F(FormatTest, SizeBelowOneStoresNothingAndReports) {
    for (int size : {0, -5}) {
        char buffer[4] = {'X', 'X', 'X', 'X'};
        int result = -1;
        std::string out = StrTest_Console([&] { result = Str_Printf(buffer, size, "f%dmt", 1); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(std::string(buffer, 4), "XXXX");
        EXPECT_EQ(out, kTooSmall + "f%dmt");
    }
}

struct FieldCase {
    uint32_t flags;        // flags of the field
    int width;             // its width
    int zeros;             // its zeros
    const char* stored;    // what is stored
};

// Without FMT_ZERO the order is spaces, sign, zeros, text; with it the sign comes first and the
// padding turns to zeros. For width 8 with a minus and two zeros, the padding is 8 - 2 - 2 - 1 =
// 3. Without FMT_RIGHT the padding is spaces at the end and FMT_ZERO has no effect. The minus wins
// over FMT_PLUS, and a width that is too small or negative neither pads nor cuts.
TEST_F(FormatTest, EmitFieldOrdersSignPaddingZerosAndText) {
    const FieldCase cases[] = {
        {FMT_RIGHT, 8, 2, "    00ab"},
        {FMT_RIGHT | FMT_NEGATIVE, 8, 2, "   -00ab"},
        {FMT_RIGHT | FMT_ZERO | FMT_NEGATIVE, 8, 2, "-00000ab"},
        {FMT_RIGHT | FMT_ZERO | FMT_PLUS, 8, 0, "+00000ab"},
        {FMT_NEGATIVE, 8, 2, "-00ab   "},
        {FMT_ZERO | FMT_PLUS, 8, 0, "+ab     "},
        {FMT_RIGHT | FMT_UPPER, 3, 0, " AB"},
        {FMT_RIGHT | FMT_NEGATIVE | FMT_PLUS, 1, 0, "-ab"},
        {FMT_RIGHT, -8, 0, "ab"},
    };
    for (const FieldCase& c : cases) {
        // Zero-filled so that the stored characters can be read as a C string without relying on
        // Format_EmitField for a terminator.
        char out[32] = {};
        FormatState state{};
        state.writePos = out;
        state.end = out + sizeof out;
        state.flags = c.flags;
        state.width = c.width;
        state.zeros = c.zeros;
        state.text = "ab";
        state.length = 2;
        EXPECT_EQ(Format_EmitField(&state, 1), 1);
        EXPECT_EQ(std::string(out), c.stored) << "flags " << c.flags;
        EXPECT_EQ(state.count, static_cast<int>(std::strlen(c.stored)));
    }
}

TEST_F(FormatTest, EmitFieldStopsAtTheFirstFailedStore) {
    char out[8] = {};
    FormatState state{};
    state.writePos = out;
    // The end lies inside the array, so any store past it would show up in the string compared
    // below.
    state.end = out + 3;
    state.flags = FMT_RIGHT | FMT_NEGATIVE;
    state.width = 8;
    state.text = "a\0b\0";
    state.length = 2;
    // The second argument is the number of bytes per character of the text, 2 here. The field
    // needs 8 - 2 - 1 = 5 leading spaces but only three fit, so neither the minus nor the text may
    // follow, and count stays at what was stored.
    EXPECT_EQ(Format_EmitField(&state, 2), 0);
    EXPECT_EQ(std::string(out), "   ");
    EXPECT_EQ(state.count, 3);
    // A full buffer stays full: a later single character is refused as well.
    EXPECT_EQ(Format_PutChar(&state, 'z'), 0);
}

TEST_F(FormatTest, NumberTextsUpTo54CharactersFit) {
    FormatState state{};
    state.flags = FMT_RIGHT;
    // 2^53 has 54 binary digits, the longest number text accepted. The text ends exactly at the
    // end of the digit area, which shows that it is placed from the back.
    EXPECT_EQ(Format_Number(&state, uint64_t{1} << 53, 0, 0.0, FORMAT_BASE2, -1), 1);
    EXPECT_EQ(state.length, 54);
    EXPECT_EQ(std::string(state.text, 54), "1" + std::string(53, '0'));
    EXPECT_EQ(state.text + 54, state.digits + sizeof state.digits);
    // The same state is used again on purpose: length is added to, not set, so 54 plus the one
    // digit of 7 gives 55. The sign is not part of the length; it is passed on as FMT_NEGATIVE in
    // the flags. Code that reuses a state has to clear length itself.
    EXPECT_EQ(Format_Number(&state, static_cast<uint64_t>(-7), 1, 0.0, FORMAT_BASE10, -1), 1);
    EXPECT_EQ(state.length, 55);
    EXPECT_EQ(state.flags, static_cast<uint32_t>(FMT_RIGHT | FMT_NEGATIVE));
}

TEST_F(FormatTest, FaultsAbortWithLocatedMessage) {
    // The expected texts are patterns, so the parentheses are escaped. 2^54 has 55 binary digits,
    // one more than fits.
    StrTest_ExpectAbort(
        [] {
            FormatState state{};
            Format_Number(&state, uint64_t{1} << 54, 0, 0.0, FORMAT_BASE2, -1);
        },
        "Value exceeds buffer size \\(55 > 55\\)\n", "tarn-fmt");
    StrTest_ExpectAbort(
        [] {
            FormatState state{};
            state.flags = FMT_GROUP;
            // Separators count too: 64 binary digits and 21 commas make 85.
            Format_Number(&state, UINT64_MAX, 0, 0.0, FORMAT_BASE2, -1);
        },
        "Value exceeds buffer size \\(85 > 55\\)\n", "tarn-fmt");
    StrTest_ExpectAbort([] { Format_Number(nullptr, 1, 0, 0.0, FORMAT_BASE10, -1); },
                        "Pointer is NULL\n", "tarn-fmt");
    StrTest_ExpectAbort(
        [] {
            FormatState state{};
            // The fresh state has a null text, which aborts instead of being taken as an empty
            // field.
            Format_EmitField(&state, 1);
        },
        "Pointer is NULL\n", "tarn-fmt");
    StrTest_ExpectAbort([] { Str_Printf(nullptr, 8, "x"); }, "Pointer is NULL\n", "tarn-fmt");
    StrTest_ExpectAbort(
        [] {
            char buffer[8];
            Str_Printf(buffer, 8, nullptr);
        },
        "Pointer is NULL\n", "tarn-fmt");
}

// ---- agreement with the C library -------------------------------------------

// One generated format with its arguments for both formatters.
struct Generated {
    std::string format;           // our format, also valid for the C library
    std::vector<FormatArg> args;  // our arguments
    std::string expected;         // the C library's output
    // The "s" arguments point into these strings, so a Generated must not be copied or moved
    // between Fill and its use. There are three because Fill adds at most three directives, each
    // using the string of its own index.
    std::string texts[3];         // storage of the "s" arguments
};

// Formats one directive with the C library, passing the "*" values first.
template <class V>
std::string CFormat(const std::string& directive, const int* stars, int starCount, V value) {
    char out[256];
    int n = 0;
    if (starCount == 0) {
        n = std::snprintf(out, sizeof out, directive.c_str(), value);
    } else if (starCount == 1) {
        n = std::snprintf(out, sizeof out, directive.c_str(), stars[0], value);
    } else {
        n = std::snprintf(out, sizeof out, directive.c_str(), stars[0], stars[1], value);
    }
    return std::string(out, static_cast<size_t>(n));
}

// A seeded source of directives on which both languages agree: no "#",
// no grouping, no "0" with a precision for integers, no zero value with
// precision 0, no "+" or "0" for texts and characters, precisions up to 9
// for "f" and values not within a millionth of a unit of a rounding half.
class DirectiveSource {
public:
    explicit DirectiveSource(uint32_t seed) : rng_(seed) {}

    // Appends to a Generated that starts out empty. The words between the directives go into both
    // texts unchanged, so they may contain neither a percent sign nor a tab, which the formatter
    // expands.
    void Fill(Generated* g) {
        static const char* const words[] = {"", "x", " ", "ab", "[", "] ", "'", "=", "\n"};
        int count = Pick(3) + 1;
        for (int i = 0; i < count; i++) {
            std::string word = words[Pick(9)];
            g->format += word;
            g->expected += word;
            AddDirective(g, i);
        }
        std::string tail = words[Pick(9)];
        g->format += tail;
        g->expected += tail;
    }

private:
    // Gives 0 to n - 1. Taking the remainder of the generator's output keeps the cases the same
    // for a given seed, whereas the standard distributions may differ between libraries. Every
    // draw shifts all later ones, so adding one changes the whole sequence.
    int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
    bool Chance(int percent) { return Pick(100) < percent; }

    void AddDirective(Generated* g, int index) {
        const char conv = "diuxXoscf"[Pick(9)];
        const bool text = conv == 's' || conv == 'c';
        const bool integer = std::strchr("diuxXo", conv) != nullptr;
        bool zero = !text && Chance(30);
        std::string directive = "%";
        directive += Chance(30) ? "-" : "";
        directive += (!text && Chance(30)) ? "+" : "";
        int stars[2];
        int starCount = 0;
        std::string sizes;
        switch (Pick(4)) {
            case 1: sizes = std::to_string(Pick(25) + 1); break;
            // Star widths run from 0 to 25 and are never negative, since C would left-justify
            // there and this formatter does not pad.
            case 2: sizes = "*"; stars[starCount++] = Pick(26); break;
            default: break;
        }
        int precision = -1;
        // A precision on "c" has no defined meaning in C, so none is generated.
        if (conv != 'c' && Chance(50)) {
            // The formatter stops at nine digits for "f"; a larger precision would differ from C.
            const int most = conv == 'f' ? 9 : 12;
            switch (Pick(3)) {
                case 0: sizes += "."; precision = 0; break;
                case 1: precision = Pick(most + 1); sizes += "." + std::to_string(precision); break;
                default: {
                    // Ranges from -3 to most. A negative value means no precision in both
                    // languages, so it is recorded as -1.
                    int value = Pick(most + 4) - 3;
                    sizes += ".*";
                    stars[starCount++] = value;
                    precision = value < 0 ? -1 : value;
                    if (value < 0) zero = false;
                }
            }
            // C ignores "0" when an integer has a precision, while this formatter goes on padding
            // with zeros, so the flag is dropped for integers.
            zero = zero && !integer;
        }
        // The "0" has to follow "-" and "+", because the formatter takes no further flags after
        // it.
        directive += (zero ? "0" : "") + sizes + conv;
        g->format += directive;
        // Star values come before the value they belong to, as both formatters read them in that
        // order; Convert then adds the value itself.
        for (int i = 0; i < starCount; i++) {
            g->args.push_back(A(stars[i]));
        }
        g->expected += Convert(g, index, directive, conv, precision, stars, starCount);
    }

    // Mixes small numbers, full-range ones, the edges of the type, and random values shifted right
    // by 0 to 31 bits so that all digit counts turn up.
    int32_t Int32() {
        switch (Pick(4)) {
            case 0: return Pick(201) - 100;
            case 1: return static_cast<int32_t>(rng_());
            case 2: {
                static const int32_t edges[] = {INT32_MIN, INT32_MAX, 0, -1, 1};
                return edges[Pick(5)];
            }
            default: return static_cast<int32_t>(rng_()) >> Pick(32);
        }
    }

    double Real(int precision) {
        for (;;) {
            // A fraction below 1 times a power of ten from 10^-8 to 10^11, so the integer part has
            // at most eleven digits.
            double magnitude = std::ldexp(static_cast<double>(rng_()), -32) *
                               std::pow(10.0, Pick(20) - 8);
            if (Chance(10)) magnitude = std::floor(magnitude);
            // Zero is never negated: C shows the sign of negative zero and this formatter does
            // not.
            double x = (magnitude != 0.0 && Chance(50)) ? -magnitude : magnitude;
            // Draws again until the value is clear of a half, where C may round to even and this
            // formatter goes up. A missing precision counts as the default of 6.
            if (!NearHalf(x, precision < 0 ? 6 : precision)) return x;
        }
    }

    // Whether the digits after the last kept one are within a millionth of
    // a unit of one half, where a rounding by another method may differ.
    static bool NearHalf(double x, int precision) {
        char digits[128];
        // Prints twelve digits beyond the kept ones and reads them as one number, in which a half
        // is 500000000000 and a millionth of a unit is 1000000. For 0.125 with precision 2 the
        // tail is exactly the half, so the value is turned down.
        std::snprintf(digits, sizeof digits, "%.*f", precision + 12, std::fabs(x));
        const char* point = std::strchr(digits, '.');
        long long tail = std::atoll(std::string(point + 1 + precision, 12).c_str());
        return std::llabs(tail - 500000000000LL) < 1000000LL;
    }

    std::string Convert(Generated* g, int index, const std::string& directive, char conv,
                        int precision, const int* stars, int starCount) {
        switch (conv) {
            case 'd':
            case 'i': {
                int32_t v = Int32();
                // Zero with precision 0 becomes 1, because the formatter drops the padding for it
                // and C does not.
                if (precision == 0 && v == 0) v = 1;
                g->args.push_back(A(v));
                return CFormat(directive, stars, starCount, v);
            }
            case 'c': {
                // Goes past 255 on purpose, as both sides use only the low byte, and includes 0.
                int v = Pick(1024);
                g->args.push_back(A(v));
                return CFormat(directive, stars, starCount, v);
            }
            case 's': {
                std::string& t = g->texts[index];
                t.assign(static_cast<size_t>(Pick(20)), ' ');
                for (char& c : t) {
                    // Draws bytes 1 to 255 and repeats for 0x7F, which would end the text here but
                    // not in C.
                    do c = static_cast<char>(Pick(255) + 1); while (c == 0x7F);
                }
                // The pointer is taken only after the string has its final content, since changing
                // it later could move the characters.
                g->args.push_back(A(t.c_str()));
                return CFormat(directive, stars, starCount, t.c_str());
            }
            case 'f': {
                double v = Real(precision);
                g->args.push_back(A(v));
                return CFormat(directive, stars, starCount, v);
            }
            default: {
                uint32_t v = static_cast<uint32_t>(Int32());
                if (precision == 0 && v == 0) v = 1;
                g->args.push_back(A(v));
                return CFormat(directive, stars, starCount, v);
            }
        }
    }

    std::mt19937 rng_;
};

TEST_F(FormatTest, AgreesWithTheCLibraryOnSharedConversions) {
    DirectiveSource source(20261222);
    int failures = 0;
    for (int i = 0; i < 20000 && failures < 10; i++) {
        Generated g;
        source.Fill(&g);
        // 1024 bytes hold any generated output whole, so a difference here never comes from
        // cutting.
        std::string ours = Formatted(g.format.c_str(), g.args, 1024);
        if (ours != g.expected) {
            failures++;
            ADD_FAILURE() << "format [" << g.format << "]\n ours [" << ours << "]\n    C ["
                          << g.expected << "]";
        }
    }
}

// The same formats into buffers of every size around their length: the
// stored text is the C library's cut to size - 1, and the overrun report
// with the format goes out exactly for the outputs that do not fit.
TEST_F(FormatTest, CutOutputMatchesTheCLibraryAndIsReportedExactly) {
    DirectiveSource source(7331);
    std::string reports;
    int failures = 0;
    // One capture spans the whole loop, so the reports are compared as a single text: a missing,
    // extra or misplaced one shows up in the final check.
    std::string out = StrTest_Console([&] {
        for (int i = 0; i < 5000 && failures < 10; i++) {
            Generated g;
            source.Fill(&g);
            const int length = static_cast<int>(g.expected.size());
            // Gives sizes from 1 to length + 2, that is, from room for the terminator alone to one
            // byte more than needed. The multiplication spreads the sizes over that range without
            // drawing from source, whose sequence stays untouched.
            const int size = 1 + static_cast<int>(static_cast<uint32_t>(i * 2654435761u) %
                                                  static_cast<uint32_t>(length + 2));
            std::string ours = Formatted(g.format.c_str(), g.args, size);
            if (ours != g.expected.substr(0, static_cast<size_t>(size - 1))) {
                failures++;
                ADD_FAILURE() << "format [" << g.format << "] size " << size << "\n ours ["
                              << ours << "]\n    C [" << g.expected << "]";
            }
            if (length >= size) {
                reports += kOverrun + g.format;
            }
        }
    });
    EXPECT_EQ(out, reports);
}

// Str_FormatInteger and Str_FormatReal store, return and report exactly what
// Str_Printf stores, returns and reports for the directive they stand for,
// in buffers of every size around the text's length.
TEST_F(FormatTest, SingleNumberEntriesMatchTheirDirective) {
    struct Call {
        std::string format;                    // the directive they stand for
        std::function<int(char*, int)> entry;  // the entry under test
        FormatArg arg;                         // the directive's argument
    };
    std::vector<Call> calls;
    const int64_t integers[] = {0, 7, -7, 42, 2147483647, -2147483648LL, INT64_MAX, INT64_MIN};
    for (int64_t v : integers) {
        for (int precision : {-1, 0, 2, 9}) {
            std::string format = precision < 0 ? "%I64d" : "%." + std::to_string(precision) + "I64d";
            // Captures by value because the entries run only after these loops have ended and v
            // and precision are gone.
            calls.push_back({format, [=](char* b, int n) { return Str_FormatInteger(b, n, v, precision); }, A(v)});
        }
    }
    const double reals[] = {0.0, -0.0, 1.5, -2.25, 0.00005, 0.99995, 123456.78949, -1e18,
                            18446744073709551616.0, -INFINITY, NAN};
    for (double v : reals) {
        for (int precision : {0, 4, 9}) {
            std::string format = "%." + std::to_string(precision) + "f";
            calls.push_back({format, [=](char* b, int n) { return Str_FormatReal(b, n, v, precision); }, A(v)});
        }
    }
    for (const Call& c : calls) {
        const std::string whole = Formatted(c.format.c_str(), {c.arg});
        // Covers sizes below 1, every cut, the exact fit at length + 1 and one spare byte.
        for (int size = -1; size <= static_cast<int>(whole.size()) + 2; size++) {
            SCOPED_TRACE(c.format + " of [" + whole + "] size " + std::to_string(size));
            // Both buffers start out alike and are compared in full, so a stray store past size is
            // noticed too. 48 bytes are enough, as the longest text here has 30 characters; longer
            // cases need a larger buffer.
            std::vector<char> ours(48, 'X'), theirs(48, 'X');
            int ourResult = -1, theirResult = -1;
            std::string ourReport = StrTest_Console([&] { ourResult = c.entry(ours.data(), size); });
            std::string theirReport = StrTest_Console([&] {
                theirResult = Str_Format(theirs.data(), size, c.format.c_str(), FormatArgs{&c.arg, 1});
            });
            EXPECT_EQ(ourResult, theirResult);
            EXPECT_EQ(ours, theirs);
            EXPECT_EQ(ourReport, theirReport);
        }
    }
}

}  // namespace
