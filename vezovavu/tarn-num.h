// tarn-num: the decimal text of numbers, for the formatter and the row path
// alike: unsigned and signed integers, at least two digits, "%.4f" of a real
// below 2^64, and the exact digits of a whole real of 2^64 or more.
//
// Writers take a position with room for what they write and never a size:
// their callers know the largest text they can ask for. No writer
// terminates its text. The integer writers are inline: they run for every
// value of a result. The module holds no state and allocates nothing, so it
// has no record tag; any thread may call any of it.
#pragma once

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

// "%I64u" at p (at most 20 characters); returns the end.
inline char* Num_PutUnsigned(char* p, uint64_t value) {
    if (value < 100) return Num_PutSmall(p, static_cast<uint32_t>(value));
    char* end = p + Num_DigitCount(value);
    Num_DigitsBefore(end, value);
    return end;
}

// "%I64d" (and "%d" of a 32-bit value) at p (at most 20 characters);
// returns the end.
inline char* Num_PutSigned(char* p, int64_t value) {
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
        *p++ = '-';
        magnitude = 0 - magnitude;
    }
    return Num_PutUnsigned(p, magnitude);
}

// "%.2d" of a value from 0 to 65535 at p; returns the end.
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

// "%.4f" of x at p (at most 26 characters) with the formatter's rounding
// (the fraction rounded on its exact value, halves up). Returns the end, or
// null and nothing written for NaN and magnitudes of 2^64 or more.
inline char* Num_PutFixed4(char* p, double x) {
    if (!(x < kNumTwoTo64 && x > -kNumTwoTo64)) return nullptr;
    if (x < 0.0) {
        *p++ = '-';
        x = -x;
    }
    // Below 2^64 the conversion is the floor of a magnitude and the fraction
    // left is exact.
    uint64_t g = static_cast<uint64_t>(x);
    uint32_t m = static_cast<uint32_t>(Num_ScaledFraction(x - static_cast<double>(g), 4));
    if (m >= 10000) {
        g++;
        m -= 10000;
    }
    p = Num_PutUnsigned(p, g);
    *p++ = '.';
    Num_PutPair(p, m / 100);
    Num_PutPair(p + 2, m % 100);
    return p + 4;
}

// The most digits Num_HugeDigitsBefore writes: those of the largest double.
constexpr int kNumHugeDigits = 309;

// Writes the exact decimal digits of a finite magnitude x of 2^64 or more
// (a whole number) backwards, ending just before end; returns the first
// digit. REQUIRES: room for kNumHugeDigits characters before end.
char* Num_HugeDigitsBefore(char* end, double x);
