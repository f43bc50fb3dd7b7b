// Tests of the number writers: every integer at the edges of its digit
// count and of its type, "%.4f" with its rounding and its refusals, and the
// exact digits of huge reals, each checked to stop at the end it returns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "tarn-num.h"

namespace {

constexpr char kFill = 'X';

// Runs a writer over a buffer filled with kFill; the text up to the end it
// returns, which must lie in the writer's room of room bytes and leave every
// byte after that room untouched.
template <class F>
std::string Written(F write, int room) {
    char buffer[64];
    std::memset(buffer, kFill, sizeof buffer);
    char* end = write(buffer);
    EXPECT_NE(end, nullptr);
    if (end == nullptr) return "";
    EXPECT_LE(end - buffer, room);
    for (int i = room; i < static_cast<int>(sizeof buffer); i++) EXPECT_EQ(buffer[i], kFill) << i;
    return std::string(buffer, static_cast<size_t>(end - buffer));
}

// The rooms of the writers.
constexpr int kIntegerRoom = 20;
constexpr int kTwoRoom = 8;
constexpr int kFixedRoom = 26;

// Every power of ten and its neighbours, both types' limits: the C library's
// text, and the digit count that the unsigned writer reserves.
TEST(Num, IntegersMatchTheCLibraryAtEveryDigitCount) {
    for (int k = 0; k < 20; k++) {
        for (uint64_t v : {kNumPowers[k] - 1, kNumPowers[k], kNumPowers[k] + 1}) {
            char expected[32];
            snprintf(expected, sizeof expected, "%llu", static_cast<unsigned long long>(v));
            EXPECT_EQ(Written([&](char* p) { return Num_PutUnsigned(p, v); }, kIntegerRoom),
                      expected);
            EXPECT_EQ(Num_DigitCount(v), static_cast<int>(std::strlen(expected)));
            const int64_t s = -static_cast<int64_t>(v % 9223372036854775807ULL);
            snprintf(expected, sizeof expected, "%lld", static_cast<long long>(s));
            EXPECT_EQ(Written([&](char* p) { return Num_PutSigned(p, s); }, kIntegerRoom),
                      expected);
        }
    }
    EXPECT_EQ(Written([](char* p) { return Num_PutUnsigned(p, UINT64_MAX); }, kIntegerRoom),
              "18446744073709551615");
    EXPECT_EQ(Written([](char* p) { return Num_PutSigned(p, INT64_MIN); }, kIntegerRoom),
              "-9223372036854775808");
    EXPECT_EQ(Written([](char* p) { return Num_PutSigned(p, INT64_MAX); }, kIntegerRoom),
              "9223372036854775807");
}

TEST(Num, TwoDigitsAtLeast) {
    const struct {
        uint32_t value;
        const char* text;
    } cases[] = {{0, "00"}, {7, "07"}, {99, "99"}, {100, "100"}, {65535, "65535"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Written([&](char* p) { return Num_PutTwo(p, c.value); }, kTwoRoom), c.text)
            << c.value;
    }
}

// Halves go up on the exact binary value: 0.03125 is a true half, 0.99995
// lies just above one, 2.00005 just below one.
TEST(Num, FixedFourRoundsOnTheExactValue) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.0000"},
        {-0.0, "0.0000"},
        {0.03125, "0.0313"},
        {-0.03125, "-0.0313"},
        {0.99995, "1.0000"},
        {2.00005, "2.0000"},
        {-1.5, "-1.5000"},
        {5e-5, "0.0001"},
        {1e-300, "0.0000"},
        {562949953421311.75, "562949953421311.7500"},
        {562949953421312.5, "562949953421312.5000"},
        {-562949953421311.25, "-562949953421311.2500"},
        {0.00015, "0.0001"},
        {1.00005, "1.0001"},
        {18446744073709549568.0, "18446744073709549568.0000"},
        {-18446744073709549568.0, "-18446744073709549568.0000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Written([&](char* p) { return Num_PutFixed4(p, c.value); }, kFixedRoom), c.text)
            << c.value;
    }
}

// Below 2^49 the value times 10^4 is rounded at once: the same digits as
// the whole part and its fraction rounded apart, across magnitudes and at
// the halves of the fourth decimal.
TEST(Num, FixedFourScalesAsTheWholePartAndItsFraction) {
    uint64_t state = 88172645463325252ULL;
    for (int i = 0; i < 200000; i++) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const int scale = static_cast<int>(state % 69) - 20;
        double x = std::ldexp(static_cast<double>(state >> 11) / 9007199254740992.0, scale);
        if (i % 4 == 1) x = (std::floor(x * 10000.0) + 0.5) / 10000.0;  // near a half
        if (i % 2 == 1) x = -x;
        const double magnitude = std::fabs(x);
        uint64_t whole = static_cast<uint64_t>(magnitude);
        uint64_t m = Num_ScaledFraction(magnitude - static_cast<double>(whole), 4);
        if (m >= 10000) {
            whole++;
            m -= 10000;
        }
        char expected[48];
        snprintf(expected, sizeof expected, "%s%llu.%04llu", x < 0.0 ? "-" : "",
                 static_cast<unsigned long long>(whole), static_cast<unsigned long long>(m));
        ASSERT_EQ(Written([&](char* p) { return Num_PutFixed4(p, x); }, kFixedRoom), expected)
            << x;
    }
}

TEST(Num, FixedFourLeavesNaNInfinityAndTwoTo64Unwritten) {
    for (double x : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), kNumTwoTo64, -kNumTwoTo64}) {
        char buffer[8];
        std::memset(buffer, kFill, sizeof buffer);
        EXPECT_EQ(Num_PutFixed4(buffer, x), nullptr) << x;
        EXPECT_EQ(buffer[0], kFill) << x;
    }
}

TEST(Num, ScaledFractionCarriesIntoTheWholePart) {
    EXPECT_EQ(Num_ScaledFraction(0.99996, 4), 10000u);
    EXPECT_EQ(Num_ScaledFraction(0.5, 0), 1u);
    EXPECT_EQ(Num_ScaledFraction(0.123456789, 9), 123456789u);
    EXPECT_EQ(Num_ScaledFraction(0.25, 12), 250000000u);  // held at 9 digits
}

// The C library writes a whole double's exact digits; so must the writer,
// up to the 309 of the largest, without a byte before the first it returns.
TEST(Num, HugeRealsHaveTheirExactDigits) {
    for (double x : {kNumTwoTo64, kNumTwoTo64 + 4096.0, 1e20, 1e50, 1e300,
                     std::numeric_limits<double>::max()}) {
        char expected[kNumHugeDigits + 8];
        snprintf(expected, sizeof expected, "%.0f", x);
        char buffer[kNumHugeDigits + 2];
        std::memset(buffer, kFill, sizeof buffer);
        char* end = buffer + sizeof buffer;
        char* first = Num_HugeDigitsBefore(end, x);
        ASSERT_GE(first, buffer + 1) << x;
        EXPECT_EQ(first[-1], kFill) << x;
        EXPECT_EQ(std::string(first, static_cast<size_t>(end - first)), expected) << x;
    }
}

}  // namespace
