// Tests of the string primitives, the exact comparison, the search and the
// CRC-32 of the string module.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "str_test_support.h"
#include "tarn-str.h"

namespace {

// Pins down the string functions by running tables of literal cases through them and comparing
// result codes and stored bytes. The tests share no data, so they can run in any order; what they
// share is the core, started once before the first of them because the abort checks flush and
// capture its console output. The CRC is checked twice, against fixed values and against a bitwise
// calculation kept here, so an error in a lookup table cannot hide in both. Calls with a null
// argument come last and run in child processes, since they end the process.
class StrTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StrTest_StartCore(); }
};

struct CopyNCase {
    const char* source;  // text to copy
    // Zero and negative sizes are left to a separate test, because there no terminator is stored
    // and the text comparison would read on past the array.
    int size;            // destination size, terminator included
    const char* stored;  // expected destination text
    int result;          // expected result
};

// Every case runs over a destination filled with 'X': nothing may be stored
// past the terminator, and never at or past size.
TEST_F(StrTest, CopyNStoresAtMostSizeMinusOneAndSaysOneOnlyWithRoomLeft) {
    // The result is 1 only if a byte stays unused after the terminator. With size 6, "abcd" takes
    // five bytes and gives 1, while "abcde" takes all six and gives 0 although nothing was cut. A
    // 0 therefore means full, not necessarily truncated.
    const CopyNCase cases[] = {
        {"abcdef", 6, "abcde", 0}, {"abcde", 6, "abcde", 0}, {"abcd", 6, "abcd", 1},
        {"", 6, "", 1},            {"a", 2, "a", 0},          {"", 2, "", 1},
        {"abc", 1, "", 0},         {"", 1, "", 0},
    };
    for (const CopyNCase& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " size " + std::to_string(c.size));
        // Larger than the biggest size in the table, so a write past size lands inside the array
        // and shows up as a lost 'X'.
        char destination[16];
        std::memset(destination, 'X', sizeof destination);
        EXPECT_EQ(Str_CopyN(destination, c.source, c.size), c.result);
        EXPECT_STREQ(destination, c.stored);
        // Starts just after the terminator, so it also covers unused bytes below size: padding the
        // rest with zeros, as strncpy does, would fail here.
        for (size_t i = std::strlen(destination) + 1; i < sizeof destination; i++) {
            EXPECT_EQ(destination[i], 'X') << "byte " << i;
        }
    }
}

TEST_F(StrTest, CopyNWithNoRoomStoresNothing) {
    for (int size : {0, -1}) {
        char destination[4] = {'X', 'X', 'X', 'X'};
        EXPECT_EQ(Str_CopyN(destination, "abc", size), 0);
        // Compared as four counted bytes because the array holds no terminator.
        EXPECT_EQ(std::string(destination, 4), "XXXX");
    }
}

TEST_F(StrTest, LengthCopyAndAppend) {
    EXPECT_EQ(Str_Length(""), 0);
    // Bytes from 0x80 up count one each and do not end the text.
    EXPECT_EQ(Str_Length("ab\x80\xFF"), 4);
    char buffer[16];
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(Str_Copy(buffer, "abc"), 1);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(Str_Append(buffer, "def"), 1);
    EXPECT_STREQ(buffer, "abcdef");
    EXPECT_EQ(Str_Append(buffer, ""), 1);
    EXPECT_STREQ(buffer, "abcdef");
    // "abcdef" fills bytes 0 to 5 and its terminator byte 6, so byte 7 is the first that must be
    // untouched.
    EXPECT_EQ(buffer[7], 'X');
}

struct PairCase {
    const char* first;   // first text (or the text)
    const char* second;  // second text (or the prefix)
    int result;          // expected result
};

TEST_F(StrTest, EqualNoCaseFoldsOnlyAsciiLetters) {
    // The pairs '[' and '{', '@' and '`', and 0xC0 and 0xE0 differ by 0x20 exactly as 'A' and 'a'
    // do. Folding by that bit alone, without a check for letters, would make them equal.
    const PairCase cases[] = {
        {"QUIT", "quit", 1}, {"Name", "nAME", 1},  {"", "", 1},
        {"[", "{", 0},       {"@", "`", 0},        {"\xC0", "\xE0", 0},
        {"abc", "ABCD", 0},  {"abcd", "ABC", 0},   {"abc", "abd", 0},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        EXPECT_EQ(Str_EqualNoCase(c.first, c.second), c.result);
    }
}

TEST_F(StrTest, StartsWithNoCase) {
    // An empty prefix matches every text here, even an empty one; a text that ends before its
    // prefix does not match.
    const PairCase cases[] = {
        {"abc", "", 1},  {"", "", 1},        {"ab", "abc", 0},       {"01004", "01004", 1},
        {"abc", "AB", 1}, {"[x", "{x", 0},   {"TCP/IP x", "tcp/ip", 1}, {"", "a", 0},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        EXPECT_EQ(Str_StartsWithNoCase(c.first, c.second), c.result);
    }
}

TEST_F(StrTest, EqualComparesBytesAndTerminators) {
    const PairCase cases[] = {
        {"No user", "no user", 0}, {"", "", 1},        {"No pass", "No pass", 1},
        {"abc", "abcd", 0},        {"abcd", "abc", 0}, {"\xFF", "\xFF", 1},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        EXPECT_EQ(Str_Equal(c.first, c.second), c.result);
    }
}

struct FindCase {
    const char* text;     // text searched
    const char* pattern;  // pattern looked for
    int offset;           // expected position in text; -1 for no match
};

TEST_F(StrTest, FindNoCaseGivesFirstMatchOrNull) {
    // An empty pattern is found at 0 in "abc" but not at all in an empty text. In "aab" the
    // attempt at 0 fails on its second character, and the search must resume at 1 to find "AB".
    const FindCase cases[] = {
        {"", "", -1},
        {"abc", "", 0},
        {"[08S01] Server: tcp/ip sockets closed the link", "TCP/IP Sockets", 16},
        {"aab", "AB", 1},
        {"abab", "ab", 0},
        {"abc", "abcd", -1},
        {"tcp/ip socket", "TCP/IP Sockets", -1},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
        // Starts out non-null so that a miss passes only if the function itself stores null.
        const char* position = "stale";
        EXPECT_EQ(Str_FindNoCase(c.text, c.pattern, &position), c.offset >= 0 ? 1 : 0);
        // Compares addresses, not characters: the match must point into the searched text itself.
        EXPECT_EQ(position, c.offset >= 0 ? c.text + c.offset : nullptr);
    }
}

// Bit-by-bit CRC-32/ISO-HDLC, independent of the module's table.
uint32_t ReferenceCrc(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    // Unsigned, because a negative char would be sign-extended and disturb the upper 24 bits of
    // the register.
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; bit++) {
            // Bits leave at the low end, so the polynomial is in its reflected form.
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    // With no bytes this turns the initial all-ones value into 0, the result expected for empty
    // texts.
    return ~crc;
}

struct CrcCase {
    const char* text;  // text hashed
    int32_t mode;      // 1 = as it is, other = folded
    uint32_t crc;      // expected CRC
};

TEST_F(StrTest, Crc32KnownValues) {
    // Digits have no case, so "123456789" hashes alike in both modes. Folding goes to upper case:
    // "abc" in mode 0 gives the value of "ABC" in mode 1, and mode 7 folds too.
    const CrcCase cases[] = {
        {"123456789", 1, 0xCBF43926u},
        {"123456789", 0, 0xCBF43926u},
        {"", 0, 0},
        {"", 1, 0},
        {"abc", 1, 0x352441C2u},
        {"ABC", 1, 0xA3830348u},
        {"abc", 0, 0xA3830348u},
        {"abc", 7, 0xA3830348u},
        {"The quick brown fox jumps over the lazy dog", 1, 0x414FA339u},
    };
    for (const CrcCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " mode " + std::to_string(c.mode));
        // Not 0, so the empty texts pass only if their 0 is really stored.
        uint32_t crc = 1;
        EXPECT_EQ(Str_Crc32(c.text, c.mode, &crc), 1);
        EXPECT_EQ(crc, c.crc);
    }
}

TEST_F(StrTest, Crc32FoldedModeHashesNamesAlikeAcrossCase) {
    uint32_t name0 = 0, upper0 = 0, name1 = 0, upper1 = 0;
    Str_Crc32("Name", 0, &name0);
    Str_Crc32("NAME", 0, &upper0);
    Str_Crc32("Name", 1, &name1);
    Str_Crc32("NAME", 1, &upper1);
    EXPECT_EQ(name0, upper0);
    EXPECT_NE(name1, upper1);
    EXPECT_EQ(name0, upper1);
}

// Random texts over all byte values 1 to 255 reach every table entry.
TEST_F(StrTest, Crc32MatchesBitwiseReferenceInBothModes) {
    // A fixed seed makes a failing text come up again on the next run.
    std::mt19937 rng(4021);
    for (int i = 0; i < 2000; i++) {
        std::string text(rng() % 40 + 1, ' ');
        for (char& c : text) {
            // Zero is left out because it would end the C string early while the reference still
            // hashed the full length.
            c = static_cast<char>(rng() % 255 + 1);
        }
        std::string folded = text;
        for (char& c : folded) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        }
        uint32_t raw = 0, fold = 0;
        Str_Crc32(text.c_str(), 1, &raw);
        Str_Crc32(text.c_str(), 0, &fold);
        ASSERT_EQ(raw, ReferenceCrc(text));
        ASSERT_EQ(fold, ReferenceCrc(folded));
    }
}

// Each NULL argument stops the program with the module's assertion text.
TEST_F(StrTest, NullArgumentsAbortWithLocatedMessage) {
    char buffer[8] = "";
    const char* position = nullptr;
    uint32_t crc = 0;
    // Lambdas without captures convert to plain function pointers, so the buffers are passed in as
    // arguments.
    void (*const calls[])(char*, const char**, uint32_t*) = {
        [](char* b, const char**, uint32_t*) { Str_Copy(b, nullptr); },
        [](char*, const char**, uint32_t*) { Str_Copy(nullptr, "a"); },
        [](char* b, const char**, uint32_t*) { Str_CopyN(b, nullptr, 8); },
        [](char*, const char**, uint32_t*) { Str_CopyN(nullptr, "a", 8); },
        [](char* b, const char**, uint32_t*) { Str_Append(b, nullptr); },
        [](char*, const char**, uint32_t*) { Str_Length(nullptr); },
        [](char*, const char**, uint32_t*) { Str_EqualNoCase(nullptr, "a"); },
        [](char*, const char**, uint32_t*) { Str_EqualNoCase("a", nullptr); },
        [](char*, const char**, uint32_t*) { Str_StartsWithNoCase(nullptr, "a"); },
        [](char*, const char**, uint32_t*) { Str_StartsWithNoCase("a", nullptr); },
        [](char*, const char**, uint32_t*) { Str_Equal(nullptr, "a"); },
        [](char*, const char**, uint32_t*) { Str_Equal("a", nullptr); },
        [](char*, const char** p, uint32_t*) { Str_FindNoCase(nullptr, "a", p); },
        [](char*, const char** p, uint32_t*) { Str_FindNoCase("a", nullptr, p); },
        [](char*, const char**, uint32_t*) { Str_FindNoCase("a", "a", nullptr); },
        [](char*, const char**, uint32_t* c) { Str_Crc32(nullptr, 0, c); },
        [](char*, const char**, uint32_t*) { Str_Crc32("a", 0, nullptr); },
    };
    for (size_t i = 0; i < sizeof calls / sizeof calls[0]; i++) {
        SCOPED_TRACE("call " + std::to_string(i));
        StrTest_ExpectAbort([&] { calls[i](buffer, &position, &crc); }, "Pointer is NULL\n",
                            "tarn-str");
    }
}

}  // namespace
