// tarn-num: the number writers that are not inline, for reals.
#include "tarn-num.h"

#include <cmath>

uint64_t Num_ScaledFraction(double f, int digits) {
    // f is its 53-bit significand m times 2^-shift, and m * 10^digits (below
    // 2^83) is rounded by adding half of 2^shift before shifting it out.
    digits = digits < 0 ? 0 : digits > 9 ? 9 : digits;
    uint64_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    const uint64_t significand = bits & ((uint64_t{1} << 52) - 1);
    const uint64_t m = exponent != 0 ? significand | (uint64_t{1} << 52) : significand;
    const int shift = exponent != 0 ? 1075 - exponent : 1074;
    if (m == 0 || shift > 85) {
        return 0;  // below a quarter even after scaling: rounds to 0
    }
    const unsigned __int128 scaled = static_cast<unsigned __int128>(m) * kNumPowers[digits];
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    return static_cast<uint64_t>((scaled + half) >> shift);
}

char* Num_HugeDigitsBefore(char* end, double x) {
    // x is mantissa * 2^exponent, a whole number: worked out exactly in base
    // 10^9 limbs, 40 of which hold the 309 digits of the largest double.
    uint32_t limbs[40] = {};
    int exponent = 0;
    const double mantissa = std::frexp(x, &exponent);  // [0.5, 1)
    const uint64_t whole = static_cast<uint64_t>(std::ldexp(mantissa, 53));
    exponent -= 53;
    limbs[0] = static_cast<uint32_t>(whole % 1000000000u);
    limbs[1] = static_cast<uint32_t>(whole / 1000000000u % 1000000000u);
    limbs[2] = static_cast<uint32_t>(whole / 1000000000u / 1000000000u);
    int count = limbs[2] != 0 ? 3 : limbs[1] != 0 ? 2 : 1;
    while (exponent > 0) {
        const int step = exponent > 28 ? 28 : exponent;
        uint64_t carry = 0;
        for (int i = 0; i < count; i++) {
            const uint64_t v = (static_cast<uint64_t>(limbs[i]) << step) + carry;
            limbs[i] = static_cast<uint32_t>(v % 1000000000u);
            carry = v / 1000000000u;
        }
        while (carry != 0 && count < 40) {
            limbs[count++] = static_cast<uint32_t>(carry % 1000000000u);
            carry /= 1000000000u;
        }
        exponent -= step;
    }
    char* p = end;
    for (int i = 0; i < count; i++) {
        uint32_t limb = limbs[i];
        // Every limb but the first holds nine digits, leading zeros included.
        for (int k = 0; k < 9 && (i < count - 1 || limb != 0); k++, limb /= 10) {
            *--p = static_cast<char>('0' + limb % 10);
        }
    }
    return p;
}
