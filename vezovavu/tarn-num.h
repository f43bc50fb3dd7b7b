// tarn-num: the decimal text of numbers, for the formatter and the row path
// alike: unsigned and signed integers, at least two digits, "%.4f" of a real
// below 2^64, and the exact digits of a whole real of 2^64 or more.
//
// Writers take a position with room for what they write and never a size:
// their callers know the largest text they can ask for. No writer
// terminates its text; the integer and real writers store up to eight
// digits at a time, so the bytes after the end they return, within their
// room, may change. The short ways of the integer writers are inline: they
// run for every value of a result. The module holds no state and allocates
// nothing, so it has no record tag; any thread may call any of it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// 2^64: from here on a real is a whole number beyond 64 bits.
constexpr double kNumTwoTo64 = 18446744073709551616.0;

// The two-digit groups 00 to 99, for writing digits two at a time.
inline constexpr char kNumPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Powers of ten from 10^0 to 10^19, for counting digits.
inline constexpr uint64_t kNumPowers[20] = {
    1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL, 100000000ULL,
    1000000000ULL, 10000000000ULL, 100000000000ULL, 1000000000000ULL, 10000000000000ULL,
    100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL, 100000000000000000ULL,
    1000000000000000000ULL, 10000000000000000000ULL};

// The decimal digits of value, 1 for 0.
inline int Num_DigitCount(uint64_t value) {
    // The bit length times log10(2) (as 1233 / 4096) is the count or one more.
    int guess = (64 - __builtin_clzll(value | 1)) * 1233 >> 12;
    int count = guess + 1 - (value < kNumPowers[guess] ? 1 : 0);
    return count > 0 ? count : 1;
}

// Stores the two digits of a value from 0 to 99 at p.
inline void Num_PutPair(char* p, uint32_t value) { std::memcpy(p, kNumPairs + 2 * value, 2); }

// Writes a value from 0 to 99 at p, one digit or two; returns the end.
inline char* Num_PutSmall(char* p, uint32_t value) {
    if (value < 10) {
        *p = static_cast<char>('0' + value);
        return p + 1;
    }
    Num_PutPair(p, value);
    return p + 2;
}

// Writes the decimal digits of value backwards, ending just before end;
// returns the first digit.
inline char* Num_DigitsBefore(char* end, uint64_t value) {
    char* q = end;
    for (; value >= 10000; q -= 4) {
        uint64_t rest = value / 10000;
        uint32_t four = static_cast<uint32_t>(value - rest * 10000);
        value = rest;
        Num_PutPair(q - 4, four / 100);
        Num_PutPair(q - 2, four % 100);
    }
    uint32_t v = static_cast<uint32_t>(value);
    if (v >= 100) {
        q -= 2;
        Num_PutPair(q, v % 100);
        v /= 100;
    }
    if (v >= 10) {
        q -= 2;
        Num_PutPair(q, v);
    } else {
        *--q = static_cast<char>('0' + v);
    }
    return q;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "digits are stored as the bytes of a word, the first digit lowest");

// The eight decimal digits of a value below 10^8, leading zeros included,
// as the bytes of a word in text order, each byte 0 to 9: the value is
// split into two halves of four digits, each half into two pairs and each
// pair into two digits, all halves (pairs) at once in the word's lanes. A
// lane's quotient q and remainder x - d * q, moved up a lane of w bits, are
// (x << w) - q * (d * 2^w - 1).
inline uint64_t Num_EightDigits(uint32_t value) {
    const uint64_t high = value / 10000;
    const uint64_t halves = (static_cast<uint64_t>(value) << 32) - high * 42949672959999ULL;
    const uint64_t hundreds = (halves * 10486 >> 20) & 0x0000007F0000007FULL;  // a half / 100
    const uint64_t pairs = (halves << 16) - hundreds * 6553599;
    const uint64_t tens = (pairs * 103 >> 10) & 0x000F000F000F000FULL;  // a pair / 10
    return (pairs << 8) - tens * 2559;
}

// The text of Num_EightDigits.
inline uint64_t Num_EightText(uint32_t value) {
    return Num_EightDigits(value) | 0x3030303030303030ULL;
}

// Writes a value from 1 to 10^8 - 1 at p without leading zeros, storing
// 8 bytes; returns the end.
inline char* Num_PutUpToEight(char* p, uint32_t value) {
    const uint64_t digits = Num_EightDigits(value);
    const int zeros = __builtin_ctzll(digits) >> 3;  // the leading zeros are the low bytes
    const uint64_t text = (digits | 0x3030303030303030ULL) >> (8 * zeros);
    std::memcpy(p, &text, sizeof text);
    return p + 8 - zeros;
}

// Writes a value below 10^4 at p, in pairs; returns the end.
inline char* Num_PutUpToFour(char* p, uint32_t value) {
    if (value < 100) return Num_PutSmall(p, value);
    p = Num_PutSmall(p, value / 100);
    Num_PutPair(p, value % 100);
    return p + 2;
}

// Writes a value below 10^6 at p, in pairs (fewer steps than all eight
// digits at once); returns the end.
inline char* Num_PutUpToSix(char* p, uint32_t value) {
    const uint32_t high = value / 10000;
    if (high == 0) return Num_PutUpToFour(p, value);
    const uint32_t low = value - high * 10000;
    p = Num_PutSmall(p, high);
    Num_PutPair(p, low / 100);
    Num_PutPair(p + 2, low % 100);
    return p + 4;
}

// Writes a value of 10^6 or more at p (in a room of 20); returns the end.
// Kept out of line, so that the short ways of Num_PutUnsigned stay small
// where they are inlined.
[[gnu::noinline]] inline char* Num_PutLarge(char* p, uint64_t value) {
    if (value < kNumPowers[8]) return Num_PutUpToEight(p, static_cast<uint32_t>(value));
    if (value < kNumPowers[16]) {
        const uint32_t high = static_cast<uint32_t>(value / kNumPowers[8]);
        p = high < 10000 ? Num_PutUpToFour(p, high) : Num_PutUpToEight(p, high);
        const uint64_t low = Num_EightText(static_cast<uint32_t>(value - high * kNumPowers[8]));
        std::memcpy(p, &low, sizeof low);
        return p + 8;
    }
    char* end = p + Num_DigitCount(value);
    Num_DigitsBefore(end, value);
    return end;
}

// "%I64u" at p (at most 20 characters, in a room of 20); returns the end.
[[gnu::always_inline]] inline char* Num_PutUnsigned(char* p, uint64_t value) {
    if (value < 100) return Num_PutSmall(p, static_cast<uint32_t>(value));
    if (value < kNumPowers[6]) return Num_PutUpToSix(p, static_cast<uint32_t>(value));
    return Num_PutLarge(p, value);
}

// "%I64d" (and "%d" of a 32-bit value) at p (at most 20 characters, in a
// room of 20); returns the end.
inline char* Num_PutSigned(char* p, int64_t value) {
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
        *p++ = '-';
        magnitude = 0 - magnitude;
    }
    return Num_PutUnsigned(p, magnitude);
}

// "%.2d" of a value from 0 to 65535 at p (in a room of 8); returns the end.
inline char* Num_PutTwo(char* p, uint32_t value) {
    if (value >= 100) return Num_PutUnsigned(p, value);
    Num_PutPair(p, value);
    return p + 2;
}

// The fraction digits of "%.<digits>f" (digits 0 to 9; others are held
// there) for a fraction 0 <= f < 1: f times 10^digits rounded to the
// nearest integer, halves up, on f's exact value; 10^digits when it rounds
// up into the integer part.
uint64_t Num_ScaledFraction(double f, int digits);

// x times 10^4 rounded to the nearest integer, halves up, on x's exact
// value, for 0 <= x < 2^49: x is its significand m times 2^-shift (shift at
// least 4), and m * 10^4 (below 2^67) shifted right by shift - 1 (below
// 2^64) keeps the bit of the half, which rounds it.
inline uint64_t Num_ScaledFour(double x) {
    uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    const int exponent = static_cast<int>(bits >> 52);
    const uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (exponent != 0 ? uint64_t{1} << 52 : 0);
    const int shift = exponent != 0 ? 1075 - exponent : 1074;
    if (shift > 80) return 0;  // below a quarter even after scaling
    const uint64_t halves =
        static_cast<uint64_t>(static_cast<unsigned __int128>(m) * 10000 >> (shift - 1));
    return (halves + 1) >> 1;
}

// Writes whole, a point and the four digits of fraction (below 10^4) at p
// (in a room of 25); returns the end.
inline char* Num_PutWholeAndFour(char* p, uint64_t whole, uint32_t fraction) {
    p = Num_PutUnsigned(p, whole);
    *p++ = '.';
    Num_PutPair(p, fraction / 100);
    Num_PutPair(p + 2, fraction % 100);
    return p + 4;
}

// Writes scaled / 10^4, a point and the four digits of scaled % 10^4 at p
// (in a room of 25); returns the end. Below 10^8 the eight digits come at
// once: the last four of the whole part and the fraction's.
inline char* Num_PutScaledFour(char* p, uint64_t scaled) {
    if (scaled >= kNumPowers[8]) {
        const uint64_t whole = scaled / 10000;
        return Num_PutWholeAndFour(p, whole, static_cast<uint32_t>(scaled - whole * 10000));
    }
    const uint64_t digits = Num_EightDigits(static_cast<uint32_t>(scaled));
    // The whole part's leading zeros go; its units digit, byte 3, stays.
    const int zeros = __builtin_ctzll(digits | uint64_t{1} << 24) >> 3;
    const uint64_t text = digits | 0x3030303030303030ULL;
    const uint32_t whole = static_cast<uint32_t>(text) >> (8 * zeros);
    const uint32_t fraction = static_cast<uint32_t>(text >> 32);
    std::memcpy(p, &whole, sizeof whole);
    p += 4 - zeros;
    *p = '.';
    std::memcpy(p + 1, &fraction, sizeof fraction);
    return p + 5;
}

// "%.4f" of x at p (at most 26 characters, in a room of 26) with the
// formatter's rounding (the fraction rounded on its exact value, halves
// up). Returns the end, or null and nothing written for NaN and magnitudes
// of 2^64 or more.
inline char* Num_PutFixed4(char* p, double x) {
    const double magnitude = std::fabs(x);
    if (magnitude < 562949953421312.0) {  // 2^49
        if (x < 0.0) *p++ = '-';
        return Num_PutScaledFour(p, Num_ScaledFour(magnitude));
    }
    if (!(magnitude < kNumTwoTo64)) return nullptr;
    if (x < 0.0) *p++ = '-';
    // The conversion is the floor of a magnitude and the fraction left is exact.
    uint64_t g = static_cast<uint64_t>(magnitude);
    uint32_t m = static_cast<uint32_t>(Num_ScaledFraction(magnitude - static_cast<double>(g), 4));
    if (m >= 10000) {
        g++;
        m -= 10000;
    }
    return Num_PutWholeAndFour(p, g, m);
}

// The most digits Num_HugeDigitsBefore writes: those of the largest double.
constexpr int kNumHugeDigits = 309;

// Writes the exact decimal digits of a finite magnitude x of 2^64 or more
// (a whole number) backwards, ending just before end; returns the first
// digit. REQUIRES: room for kNumHugeDigits characters before end.
char* Num_HugeDigitsBefore(char* end, double x);
