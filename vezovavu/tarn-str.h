// tarn-str: string primitives and the library's own formatter.
//
// Texts are 8-bit and ended by a 0 byte; case folding touches only the ASCII
// letters. Every operation keeps its state in its arguments, so any thread may
// call any of them. A NULL pointer named in a contract below is a programming
// fault: the program stops with "Pointer is NULL\n" located in this module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Record tag of the string module; also the location text of tarn-str.cpp
// (tarn-fmt.cpp passes its own path text).
extern const char STR_MODULE[];

// One argument of a formatting call, packed with its kind so that a
// conversion can never read a value of another size than was passed.
struct FormatArg {
    enum Kind : uint8_t { NONE, I32, U32, I64, U64, DOUBLE, TEXT, POINTER };
    Kind kind;
    union {
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
        double dbl;
        const char* text;
        const void* pointer;
    };
};

// The argument list of one formatting call: a view over packed arguments.
// The formatter takes them in order; once they are used up, every further
// conversion receives a FormatArg of kind NONE (zero, or NULL for pointers).
// A conversion given another kind than it wants converts it (integers cut or
// widened to its width, doubles saturated, pointers taken as addresses, a
// non-pointer for "s" as NULL); tarn-fmt.cpp lists the rules.
struct FormatArgs {
    const FormatArg* items;  // first argument; may be null when count is 0
    int count;               // number of arguments
};

// Packs one argument. Integers keep their signedness and are widened to 32
// or 64 bits by their own size; every pointer that is not a text is POINTER.
template <class T>
constexpr FormatArg Format_Pack(T value) {
    FormatArg a{};
    if constexpr (std::is_same_v<T, bool>) {
        a.kind = FormatArg::I32;
        a.i32 = value ? 1 : 0;
    } else if constexpr (std::is_enum_v<T>) {
        return Format_Pack(static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T> && sizeof(T) <= 4) {
        a.kind = FormatArg::I32;
        a.i32 = static_cast<int32_t>(value);
    } else if constexpr (std::is_integral_v<T> && sizeof(T) <= 4) {
        a.kind = FormatArg::U32;
        a.u32 = static_cast<uint32_t>(value);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        a.kind = FormatArg::I64;
        a.i64 = static_cast<int64_t>(value);
    } else if constexpr (std::is_integral_v<T>) {
        a.kind = FormatArg::U64;
        a.u64 = static_cast<uint64_t>(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        a.kind = FormatArg::DOUBLE;
        a.dbl = static_cast<double>(value);
    } else if constexpr (std::is_same_v<std::decay_t<T>, char*> ||
                         std::is_same_v<std::decay_t<T>, const char*>) {
        a.kind = FormatArg::TEXT;
        a.text = value;
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        a.kind = FormatArg::POINTER;
        a.pointer = nullptr;
    } else {
        static_assert(std::is_pointer_v<T>, "formatter arguments are numbers or pointers");
        a.kind = FormatArg::POINTER;
        a.pointer = static_cast<const void*>(value);
    }
    return a;
}

// Holds the packed arguments of one call for as long as the call runs.
template <int N>
struct FormatPack {
    FormatArg items[N > 0 ? N : 1];
    FormatArgs View() const { return FormatArgs{items, N}; }
};

template <class... T>
FormatPack<sizeof...(T)> Format_PackAll(const T&... args) {
    return FormatPack<sizeof...(T)>{{Format_Pack(args)...}};
}

// Number of bytes before the terminator. A NULL text stops the program.
int Str_Length(const char* text);
// Copies source with its terminator. Returns 1.
int Str_Copy(char* destination, const char* source);
// Copies at most size - 1 characters and a terminator. Returns 1 only when the
// source was shorter than size - 1 characters, else 0 (cut or exactly full).
// A size below 1 stores nothing; a size of 1 stores only the terminator
// (both answer 0).
int Str_CopyN(char* destination, const char* source, int size);
// Copies source behind the destination's text. Returns 1.
// REQUIRES: destination is not NULL (a NULL one stops the program).
int Str_Append(char* destination, const char* source);
// 1 when both texts are equal under ASCII case folding.
int Str_EqualNoCase(const char* first, const char* second);
// 1 when text begins with prefix under ASCII case folding; an empty prefix gives 1.
int Str_StartsWithNoCase(const char* text, const char* prefix);
// 1 when both texts are equal byte for byte.
int Str_Equal(const char* first, const char* second);
// 1 and the first match of pattern in text (case folded), or 0 and NULL.
// An empty text never matches, not even an empty pattern.
int Str_FindNoCase(const char* text, const char* pattern, const char** position);
// CRC-32/ISO-HDLC of the text; mode 1 hashes bytes as they are, any other
// mode folds a-z to upper case first. Always 1. REQUIRES: text, crc not NULL.
int Str_Crc32(const char* text, int32_t mode, uint32_t* crc);

// What "%f" shows of a finite real whose text would not fit the formatter's
// digit area (55 characters or more, about 10^50 and above with four
// decimals); no number reads like it. A NaN shows as "1.#QNAN0", an infinity
// as "1.#INF00"; every other real gets its true digits.
inline constexpr char STR_LARGE_REAL[] = "1.#LARGE";

// Formats into buffer (size bytes, terminator included) and returns the number
// of characters stored before the terminator. Never writes past the buffer;
// output that does not fit is cut and reported through Core_Write.
int Str_Format(char* buffer, int size, const char* format, FormatArgs args);

template <class... T>
int Str_Format(char* buffer, int size, const char* format, const T&... args) {
    auto pack = Format_PackAll(args...);
    return Str_Format(buffer, size, format, pack.View());
}

// Str_Printf(buffer, size, "%.<precision>I64d", value) without reading a
// format, for callers that convert numbers for every value of a large result;
// a negative precision stands for none ("%I64d"), one above 9 is taken as 9.
int Str_FormatInteger(char* buffer, int size, int64_t value, int precision);
// Str_Printf(buffer, size, "%.<precision>f", value) the same way; a
// negative precision stands for none (6 digits), one above 9 is taken as 9.
int Str_FormatReal(char* buffer, int size, double value, int precision);
// Str_FormatReal with the true digits of every finite value, however many
// (at most 309 before the point), cut to size - 1 characters without a
// report; NaN and infinity as Str_FormatReal shows them. Returns the
// characters stored; 0 for a size below 1.
int Str_FormatWholeReal(char* buffer, int size, double value, int precision);

// Str_Format with the arguments given directly.
template <class... T>
int Str_Printf(char* buffer, int size, const char* format, const T&... args) {
    auto pack = Format_PackAll(args...);
    return Str_Format(buffer, size, format, pack.View());
}
