// tarn-fmt: the library's own formatter and its directive language.
//
// One pass over the format stores straight into the caller's buffer through
// one sink (Format_PutChar and its bulk forms, which never store at or past
// end). Every converted number is built backwards in a scratch area and then
// written by Format_EmitField with sign, padding and leading zeros.
//
// Arguments arrive packed with their kind (FormatArg). A conversion that wants
// another kind than it was given converts it, never reading a value of
// another size:
// - integer kinds are taken by value and cut to the conversion's width:
//   32-bit conversions take the low 32 bits (sign-extended for "d", "i", "l",
//   zero-extended for the others), 64-bit ones widen a 32-bit value by its
//   own signedness;
// - a double given to an integer conversion is truncated toward zero and
//   saturated to the conversion's range; a NaN gives 0;
// - a pointer given to an integer conversion is taken as its address ("%p"
//   takes the whole 64-bit address);
// - "f" converts every integer kind to double and takes 0.0 for the rest;
// - the pointer conversions ("s", "unicode", "ipv4", "hex") read a text or
//   other pointer, and take any other kind as NULL;
// - once the arguments are used up, every conversion gets kind NONE: 0, 0.0
//   or NULL.
#include <cmath>
#include <cstring>

#include "tarn-internal.h"
#include "tarn-num.h"

namespace {

// Location text of this file's aborts and allocations.
constexpr char kSourceFile[] = "vezovavu\\tarn-fmt";

// A number text of this many characters or more does not fit the digit area.
constexpr int kNumberLimit = 55;
// Scratch for one number: a real of 2^64 or more has at most 309 digits
// before the point, with 102 group commas, and at most 9 after it.
constexpr int kScratchSize = 432;

static_assert(sizeof(FormatState{}.digits) == 60, "the digit area holds 60 characters");
static_assert(kNumberLimit <= static_cast<int>(sizeof(FormatState{}.digits)), "limit fits the area");

// Width and signedness an integer conversion wants of its argument.
enum IntForm { FORM_S32, FORM_U32, FORM_S64, FORM_U64 };

// The state of one formatting call beyond its FormatState.
struct FormatRun {
    FormatState state;      // output sink and the field being built
    const FormatArg* args;  // packed arguments of the call
    int argCount;           // number of packed arguments
    int argNext;            // index of the next argument to take
    int stop;               // 1 once a field could not be stored
};

// The markers of one directive that FormatState does not hold.
struct Directive {
    int alternate;  // 1 after the flag "#"
    int precision;  // -1 when there is none
};

// Given to every conversion once the arguments are used up: kind NONE, all zero.
const FormatArg kNoArg{};

// The next argument, or kNoArg when all were taken.
const FormatArg* Arg_Next(FormatRun* run) {
    if (run->argNext >= run->argCount) {
        return &kNoArg;
    }
    return &run->args[run->argNext++];
}

// A double truncated toward zero and saturated to the range of form; NaN is 0.
uint64_t Arg_Saturate(double d, IntForm form) {
    if (std::isnan(d)) {
        return 0;
    }
    switch (form) {
        case FORM_S32:
            d = std::fmax(std::fmin(d, 2147483647.0), -2147483648.0);
            return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(d)));
        case FORM_U32:
            return static_cast<uint32_t>(std::fmax(std::fmin(d, 4294967295.0), 0.0));
        case FORM_S64:
            if (d >= 9223372036854775808.0) {
                return static_cast<uint64_t>(INT64_MAX);
            }
            return static_cast<uint64_t>(static_cast<int64_t>(std::fmax(d, -9223372036854775808.0)));
        case FORM_U64:
            if (d >= kNumTwoTo64) {
                return UINT64_MAX;
            }
            return static_cast<uint64_t>(std::fmax(d, 0.0));
    }
    return 0;
}

// The argument as the 64-bit pattern that an integer conversion of form wants:
// 32-bit forms are sign- or zero-extended from their low 32 bits.
uint64_t Arg_Integer(const FormatArg* a, IntForm form) {
    uint64_t bits = 0;
    switch (a->kind) {
        case FormatArg::I32: bits = static_cast<uint64_t>(static_cast<int64_t>(a->i32)); break;
        case FormatArg::U32: bits = a->u32; break;
        case FormatArg::I64: bits = static_cast<uint64_t>(a->i64); break;
        case FormatArg::U64: bits = a->u64; break;
        case FormatArg::DOUBLE: return Arg_Saturate(a->dbl, form);
        case FormatArg::TEXT: bits = reinterpret_cast<uintptr_t>(a->text); break;
        case FormatArg::POINTER: bits = reinterpret_cast<uintptr_t>(a->pointer); break;
        case FormatArg::NONE: break;
    }
    uint32_t low = static_cast<uint32_t>(bits);
    if (form == FORM_S32) {
        return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(low)));
    }
    return form == FORM_U32 ? low : bits;
}

// The argument as a signed 32-bit value (widths, precisions, characters).
int32_t Arg_Int32(const FormatArg* a) {
    return static_cast<int32_t>(static_cast<uint32_t>(Arg_Integer(a, FORM_S32)));
}

// The argument as a double for "f": integers converted, anything else 0.0.
double Arg_Real(const FormatArg* a) {
    switch (a->kind) {
        case FormatArg::I32: return a->i32;
        case FormatArg::U32: return a->u32;
        case FormatArg::I64: return static_cast<double>(a->i64);
        case FormatArg::U64: return static_cast<double>(a->u64);
        case FormatArg::DOUBLE: return a->dbl;
        default: return 0.0;
    }
}

// The argument as a byte pointer for the pointer conversions; NULL unless it
// is a text or another pointer.
const unsigned char* Arg_Bytes(const FormatArg* a) {
    if (a->kind == FormatArg::TEXT) {
        return reinterpret_cast<const unsigned char*>(a->text);
    }
    if (a->kind == FormatArg::POINTER) {
        return static_cast<const unsigned char*>(a->pointer);
    }
    return nullptr;
}

// Claims the next min(n, room) bytes of the buffer (none for n below 1):
// their start goes to *at, the write position and count move past them, and
// the number claimed is returned.
size_t Format_Claim(FormatState* s, int64_t n, char** at) {
    int64_t room = s->end - s->writePos;
    int64_t k = n < room ? n : room;
    k = k > 0 ? k : 0;
    *at = s->writePos;
    s->writePos += k;
    s->count += static_cast<int32_t>(k);
    return static_cast<size_t>(k);
}

// Stores as many of the n bytes as fit; 1 when all of them were stored.
int Format_PutBytes(FormatState* s, const char* bytes, int64_t n) {
    char* at = nullptr;
    size_t k = Format_Claim(s, n, &at);
    std::memcpy(at, bytes, k);
    return n <= 0 || static_cast<int64_t>(k) == n;
}

// Stores c n times, or as many times as fit; 1 when all were stored.
int Format_PutRepeat(FormatState* s, char c, int64_t n) {
    char* at = nullptr;
    size_t k = Format_Claim(s, n, &at);
    std::memset(at, c, k);
    return n <= 0 || static_cast<int64_t>(k) == n;
}

// Stores a constant text ("NULL", "NONASCII", a "#" prefix) that ignores
// width and precision; a failed store does not stop the run, so always 1.
int Format_PutDirect(FormatState* s, const char* text) {
    Format_PutBytes(s, text, static_cast<int64_t>(std::strlen(text)));
    return 1;
}

// Stores the field's text, length characters `step` bytes apart, upper-cased
// with FMT_UPPER; 0 at the first character that cannot be stored.
int Format_PutText(FormatState* s, int step) {
    const char* t = s->text;
    if (step == 1 && !(s->flags & FMT_UPPER)) {
        return Format_PutBytes(s, t, s->length);
    }
    for (int32_t i = 0; i < s->length; i++, t += step) {
        char c = *t;
        if ((s->flags & FMT_UPPER) && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - ('a' - 'A'));
        }
        if (!Format_PutChar(s, c)) {
            return 0;
        }
    }
    return 1;
}

// Writes the digits of value in Base backwards ending before p; returns the
// first character.
template <unsigned Base>
char* Format_DigitsIn(char* p, uint64_t value) {
    do {
        *--p = "0123456789abcdef"[value % Base];
        value /= Base;
    } while (value != 0);
    return p;
}

// Puts a "," before every third of the digits from first to end, counted
// from the end, moving them toward the front; returns the new first
// character. REQUIRES: room for the commas before first.
char* Format_Group(char* first, char* end) {
    const int64_t n = end - first;
    char* p = first - (n - 1) / 3;
    char* const start = p;
    for (int64_t i = 0; i < n; i++) {
        if (i > 0 && (n - i) % 3 == 0) {
            *p++ = ',';
        }
        *p++ = first[i];
    }
    return start;
}

// The digits of value in a base known only at run time (2, 8, 10, 16; any
// other kind is taken as 10), backwards ending before p, grouped under
// FMT_GROUP; returns the first character. Kept out of line: inlined, it
// makes Format_Number too large to be inlined into its callers, which costs
// every number more than the call.
[[gnu::noinline]] char* Format_Digits(char* p, uint64_t value, int kind, int group) {
    char* first = nullptr;
    switch (kind) {
        case FORMAT_BASE2: first = Format_DigitsIn<2>(p, value); break;
        case FORMAT_BASE8: first = Format_DigitsIn<8>(p, value); break;
        case FORMAT_BASE16: first = Format_DigitsIn<16>(p, value); break;
        default: first = Num_DigitsBefore(p, value); break;
    }
    return group ? Format_Group(first, p) : first;
}

// Writes count decimal digits of value backwards before p, "0"-padded.
char* Format_Fraction(char* p, uint64_t value, int count) {
    for (int i = 0; i < count; i++, value /= 10) {
        *--p = static_cast<char>('0' + value % 10);
    }
    return p;
}

// Fixed notation of a finite magnitude before end: precision digits
// (default 6, at most 9) rounded to the nearest, halves up. The integer part
// and the fraction are split exactly, so no rounding happens in floating
// point before the last digit is decided; from 2^64 on a real is a whole
// number, its fraction zeros.
char* Format_RealDigits(char* end, double x, int precision, int group) {
    if (precision < 0) {
        precision = 6;
    }
    if (precision > 9) {
        precision = 9;
    }
    if (x >= kNumTwoTo64) {
        char* p = Format_Fraction(end, 0, precision);
        if (precision > 0) {
            *--p = '.';
        }
        char* first = Num_HugeDigitsBefore(p, x);
        return group ? Format_Group(first, p) : first;
    }
    const double whole = std::floor(x);
    uint64_t g = static_cast<uint64_t>(whole);
    uint64_t m = Num_ScaledFraction(x - whole, precision);
    const uint64_t scale = kNumPowers[precision];
    if (m >= scale) {
        g++;
        m -= scale;
    }
    if (precision == 0) {
        return Format_Digits(end, g, FORMAT_BASE10, group);
    }
    char* p = Format_Fraction(end, m, precision);
    *--p = '.';
    return Format_Digits(p, g, FORMAT_BASE10, group);
}

// The digits of value (precision 0 to 9) before end, with a '-' before
// them for a value below 0 (not for -0.0, as the "%f" directive writes it).
char* Format_SignedRealDigits(char* end, double value, int precision) {
    char* p = Format_RealDigits(end, std::fabs(value), precision, 0);
    if (value < 0) {
        *--p = '-';
    }
    return p;
}

// 16.16 fixed point before end: integer part, ".", six truncated fraction digits.
char* Format_FixedDigits(char* end, uint64_t value, int group) {
    uint32_t f = static_cast<uint32_t>(value & 0xFFFFu);
    uint32_t i = static_cast<uint32_t>((value >> 16) & 0xFFFFu);
    char* p = Format_Fraction(end, static_cast<uint64_t>(f * 0.0000152587890625 * 1000000.0), 6);
    *--p = '.';
    return Format_Digits(p, i, FORMAT_BASE10, group);
}

// Places one of the 8-character texts of NaN and infinity at the start of
// the digit area.
int Format_Special(FormatState* s, const char* text) {
    std::memcpy(s->digits, text, 8);
    s->text = s->digits;
    s->length += 8;
    return 1;
}

// Applies an integer directive's precision to the converted text: zeros up
// to that many digits. 0 when the directive stores nothing at all, which is
// for precision 0 with a text that starts with "0".
int Format_Precision(FormatState* s, int precision) {
    if (precision > s->length) {
        s->zeros = precision - s->length;
    }
    return !(precision == 0 && s->text[0] == '0');
}

// Integer conversions: the value, its digits and zeros from the precision.
int Format_Integer(FormatRun* run, const Directive* d, IntForm form, FormatKind kind) {
    FormatState* s = &run->state;
    uint64_t value = Arg_Integer(Arg_Next(run), form);
    Format_Number(s, value, form == FORM_S32 || form == FORM_S64, 0.0, kind, d->precision);
    if (!Format_Precision(s, d->precision)) {
        return 1;
    }
    return Format_EmitField(s, 1);
}

// Unsigned integer conversions: "+" has no effect; "#" stores its prefix now.
int Format_Unsigned(FormatRun* run, const Directive* d, const char* prefix, IntForm form,
                    FormatKind kind) {
    run->state.flags &= ~FMT_PLUS;
    if (prefix != nullptr && d->alternate) {
        Format_PutDirect(&run->state, prefix);
    }
    return Format_Integer(run, d, form, kind);
}

// "f": fixed notation of a double.
int Format_Float(FormatRun* run, const Directive* d) {
    double real = Arg_Real(Arg_Next(run));
    Format_Number(&run->state, 0, 0, real, FORMAT_FLOAT, d->precision);
    return Format_EmitField(&run->state, 1);
}

// "c", "C": the low byte of the argument as a text of one character.
int Format_Char(FormatRun* run) {
    FormatState* s = &run->state;
    s->flags &= ~(FMT_ZERO | FMT_PLUS);
    s->digits[0] = static_cast<char>(Arg_Int32(Arg_Next(run)) & 0xFF);
    s->text = s->digits;
    s->length = 1;
    return Format_EmitField(s, 1);
}

// "s", "S" (step 1) and "unicode", "Unicode" (step 2: the low byte of each
// little-endian 16-bit unit): the text up to a 0 or DEL, cut by the precision;
// "NONASCII" with "#" when a DEL ended it.
int Format_Text(FormatRun* run, const Directive* d, int step) {
    FormatState* s = &run->state;
    const unsigned char* bytes = Arg_Bytes(Arg_Next(run));
    s->flags &= ~(FMT_ZERO | FMT_PLUS);
    if (bytes == nullptr) {
        return Format_PutDirect(s, "NULL");
    }
    int32_t limit = (!d->alternate && d->precision >= 0) ? d->precision : INT32_MAX;
    int32_t n = 0;
    const unsigned char* q = bytes;
    for (; n < limit && *q != 0 && *q != 0x7F; q += step) {
        n++;
    }
    if (d->alternate && *q == 0x7F) {
        return Format_PutDirect(s, "NONASCII");
    }
    s->text = reinterpret_cast<const char*>(bytes);
    s->length = (d->precision >= 0 && d->precision < n) ? d->precision : n;
    return Format_EmitField(s, step);
}

// "ipv4": four bytes in dotted decimal, built in the digit area.
int Format_Ipv4(FormatRun* run, const Directive* d) {
    FormatState* s = &run->state;
    const unsigned char* bytes = Arg_Bytes(Arg_Next(run));
    s->flags &= ~(FMT_ZERO | FMT_PLUS);
    if (bytes == nullptr) {
        return Format_PutDirect(s, "NULL");
    }
    char* p = s->digits;
    for (int i = 0; i < 4; i++) {
        unsigned b = bytes[i];
        if (b >= 100) *p++ = static_cast<char>('0' + b / 100);
        if (b >= 10) *p++ = static_cast<char>('0' + b / 10 % 10);
        *p++ = static_cast<char>('0' + b % 10);
        if (i < 3) *p++ = '.';
    }
    int32_t n = static_cast<int32_t>(p - s->digits);
    s->text = s->digits;
    s->length = (d->precision >= 0 && d->precision < n) ? d->precision : n;
    return Format_EmitField(s, 1);
}

// "hex" forms: width bytes as two hexadecimal digits each, no padding; 0 at
// the first digit that cannot be stored.
int Format_Dump(FormatRun* run, int upper) {
    FormatState* s = &run->state;
    const unsigned char* bytes = Arg_Bytes(Arg_Next(run));
    s->flags &= ~(FMT_ZERO | FMT_PLUS);
    if (bytes == nullptr) {
        return Format_PutDirect(s, "NULL");
    }
    const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int32_t i = 0; i < s->width; i++) {
        if (!Format_PutChar(s, hex[bytes[i] >> 4]) || !Format_PutChar(s, hex[bytes[i] & 0xF])) {
            return 0;
        }
    }
    return 1;
}

// One row of the directive language: the conversion text that follows the
// flags and sizes, and what it does with its argument.
struct Conversion;
using ConvertFn = int (*)(FormatRun* run, Directive* d, const Conversion* c);
struct Conversion {
    const char* text;    // the letters of the conversion
    ConvertFn convert;   // carries it out; 0 when a field could not be stored
    IntForm form;        // width and signedness an integer conversion wants
    FormatKind kind;     // base or notation of a number conversion
    const char* prefix;  // what "#" stores before an unsigned number; may be NULL
};

// Integer conversions: the sign by the row's form, "+" written, "#" ignored.
int Convert_Integer(FormatRun* run, Directive* d, const Conversion* c) {
    return Format_Integer(run, d, c->form, c->kind);
}
// Unsigned conversions: "+" ignored, "#" stores the row's prefix.
int Convert_Unsigned(FormatRun* run, Directive* d, const Conversion* c) {
    return Format_Unsigned(run, d, c->prefix, c->form, c->kind);
}
// "p": the whole address in upper-case hexadecimal, at least 8 digits.
int Convert_Pointer(FormatRun* run, Directive* d, const Conversion* c) {
    run->state.flags |= FMT_UPPER;
    d->precision = 8;
    return Convert_Unsigned(run, d, c);
}
int Convert_Real(FormatRun* run, Directive* d, const Conversion*) { return Format_Float(run, d); }
int Convert_Char(FormatRun* run, Directive*, const Conversion*) { return Format_Char(run); }
int Convert_Text(FormatRun* run, Directive* d, const Conversion*) { return Format_Text(run, d, 1); }
int Convert_Unicode(FormatRun* run, Directive* d, const Conversion*) {
    return Format_Text(run, d, 2);
}
int Convert_Ipv4(FormatRun* run, Directive* d, const Conversion*) { return Format_Ipv4(run, d); }
// The "hex" forms: the case of the first letter gives the case of the digits.
int Convert_Dump(FormatRun* run, Directive*, const Conversion* c) {
    return Format_Dump(run, c->text[0] == 'H');
}

// The whole directive language, longest text first: the first row whose text
// follows the flags and sizes wins. A text that no row starts is stored as
// its first character alone, so "%h" stores "h" and "%I6" stores "I6"; a
// letter after a shorter row's text is ordinary text again, so "%ld" stores
// the number and then "d". An upper-case first letter makes the digits and
// letters of the field upper case (Format_Directive).
constexpr Conversion kConversions[] = {
    {"unicode", Convert_Unicode, FORM_S32, FORMAT_BASE10, nullptr},
    {"Unicode", Convert_Unicode, FORM_S32, FORMAT_BASE10, nullptr},
    {"I64d", Convert_Integer, FORM_S64, FORMAT_BASE10, nullptr},
    {"I64u", Convert_Integer, FORM_U64, FORMAT_BASE10, nullptr},
    {"I64x", Convert_Integer, FORM_S64, FORMAT_BASE16, nullptr},
    {"ipv4", Convert_Ipv4, FORM_S32, FORMAT_BASE10, nullptr},
    {"hex", Convert_Dump, FORM_S32, FORMAT_BASE10, nullptr},
    {"hEX", Convert_Dump, FORM_S32, FORMAT_BASE10, nullptr},
    {"Hex", Convert_Dump, FORM_S32, FORMAT_BASE10, nullptr},
    {"HEX", Convert_Dump, FORM_S32, FORMAT_BASE10, nullptr},
    {"ll", Convert_Integer, FORM_S64, FORMAT_BASE10, nullptr},
    {"d", Convert_Integer, FORM_S32, FORMAT_BASE10, nullptr},
    {"i", Convert_Integer, FORM_S32, FORMAT_BASE10, nullptr},
    {"l", Convert_Integer, FORM_S32, FORMAT_BASE10, nullptr},
    {"u", Convert_Unsigned, FORM_U32, FORMAT_BASE10, nullptr},
    {"U", Convert_Unsigned, FORM_U32, FORMAT_BASE10, nullptr},
    {"x", Convert_Unsigned, FORM_U32, FORMAT_BASE16, "0x"},
    {"X", Convert_Unsigned, FORM_U32, FORMAT_BASE16, "0x"},
    {"p", Convert_Pointer, FORM_U64, FORMAT_BASE16, "0x"},
    {"o", Convert_Unsigned, FORM_U32, FORMAT_BASE8, "0"},
    {"O", Convert_Unsigned, FORM_U32, FORMAT_BASE8, "0"},
    {"b", Convert_Unsigned, FORM_U32, FORMAT_BASE2, nullptr},
    {"a", Convert_Integer, FORM_U32, FORMAT_FIXED1616, nullptr},
    {"f", Convert_Real, FORM_S32, FORMAT_FLOAT, nullptr},
    {"c", Convert_Char, FORM_S32, FORMAT_BASE10, nullptr},
    {"C", Convert_Char, FORM_S32, FORMAT_BASE10, nullptr},
    {"s", Convert_Text, FORM_S32, FORMAT_BASE10, nullptr},
    {"S", Convert_Text, FORM_S32, FORMAT_BASE10, nullptr},
};
constexpr int kConversionCount = static_cast<int>(sizeof kConversions / sizeof kConversions[0]);

constexpr int Text_Length(const char* t) { return *t == 0 ? 0 : 1 + Text_Length(t + 1); }

// True when no row is shorter than a row after it.
constexpr bool Conversions_LongestFirst() {
    for (int i = 1; i < kConversionCount; i++) {
        if (Text_Length(kConversions[i - 1].text) < Text_Length(kConversions[i].text)) {
            return false;
        }
    }
    return true;
}
static_assert(Conversions_LongestFirst(), "a longer conversion text must come before a shorter one");

// For every byte, the first row whose text starts with it (kConversionCount
// for none), so that a directive is matched against its own letter's rows only.
struct ConversionIndex {
    uint8_t first[256];  // first row of each leading byte
    uint8_t next[kConversionCount];  // next row with the same leading byte
};
constexpr ConversionIndex Conversions_Index() {
    ConversionIndex index{};
    for (int b = 0; b < 256; b++) {
        index.first[b] = kConversionCount;
    }
    for (int i = kConversionCount - 1; i >= 0; i--) {
        uint8_t lead = static_cast<uint8_t>(kConversions[i].text[0]);
        index.next[i] = index.first[lead];
        index.first[lead] = static_cast<uint8_t>(i);
    }
    return index;
}
constexpr ConversionIndex kConversionIndex = Conversions_Index();

// The number of letters of text that p continues with, or 0 when it does
// not continue with all of them; never reads past a mismatch, so never past
// the format's terminator.
int Format_Follows(const char* p, const char* text) {
    int n = 0;
    for (; text[n] != 0; n++) {
        if (p[n] != text[n]) {
            return 0;
        }
    }
    return n;
}

// Carries out the conversion whose text starts at p; a field that cannot be
// stored sets the stop flag. Returns the format position after the conversion.
const char* Format_Convert(FormatRun* run, Directive* d, const char* p) {
    int row = kConversionIndex.first[static_cast<unsigned char>(*p)];
    for (; row < kConversionCount; row = kConversionIndex.next[row]) {
        const Conversion* c = &kConversions[row];
        int n = Format_Follows(p, c->text);
        if (n > 0) {
            if (!c->convert(run, d, c)) {
                run->stop = 1;
            }
            return p + n;
        }
    }
    if (!Format_PutChar(&run->state, *p)) {
        run->stop = 1;
    }
    return p + 1;
}

// A run of decimal digits as a count, saturated at INT32_MAX.
const char* Format_ReadCount(const char* p, int32_t* value) {
    int32_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = (v > 214748363) ? INT32_MAX : v * 10 + (*p - '0');
    }
    *value = v;
    return p;
}

// The flags "#", "-", "+", "'", "0", each at most once and in this order.
const char* Format_ReadFlags(FormatState* s, Directive* d, const char* p) {
    if (*p == '#') {
        d->alternate = 1;
        p++;
    }
    if (*p == '-') {
        s->flags &= ~FMT_RIGHT;
        p++;
    }
    if (*p == '+') {
        s->flags |= FMT_PLUS;
        p++;
    }
    if (*p == '\'') {
        s->flags |= FMT_GROUP;
        p++;
    }
    if (*p == '0') {
        s->flags |= FMT_ZERO;
        p++;
    }
    return p;
}

// Width ("*" or digits), then precision ("." with "*" or digits; "." alone is 0;
// a negative one is none).
const char* Format_ReadSizes(FormatRun* run, Directive* d, const char* p) {
    if (*p == '*') {
        run->state.width = Arg_Int32(Arg_Next(run));
        p++;
    } else {
        p = Format_ReadCount(p, &run->state.width);
    }
    if (*p != '.') {
        return p;
    }
    p++;
    if (*p == '*') {
        d->precision = Arg_Int32(Arg_Next(run));
        p++;
    } else {
        p = Format_ReadCount(p, &d->precision);
    }
    if (d->precision < 0) {
        d->precision = -1;
    }
    return p;
}

// One directive, p just after its "%". Returns the format position after it,
// or NULL when the format ends inside it (nothing is stored for it then).
const char* Format_Directive(FormatRun* run, const char* p) {
    FormatState* s = &run->state;
    if (*p == '%') {
        Format_PutChar(s, '%');
        return p + 1;
    }
    s->width = 0;
    s->length = 0;
    s->zeros = 0;
    s->flags = FMT_RIGHT;
    Directive d{0, -1};
    p = Format_ReadSizes(run, &d, Format_ReadFlags(s, &d, p));
    if (*p == 0) {
        return nullptr;
    }
    if (*p >= 'A' && *p <= 'Z') {
        s->flags |= FMT_UPPER;
    }
    return Format_Convert(run, &d, p);
}

// Stores the ordinary characters from p up to the next "%", tab or end;
// what does not fit is dropped. Returns the position after them.
const char* Format_Literal(FormatState* s, const char* p) {
    const char* start = p;
    while (*p != 0 && *p != '%' && *p != '\t') {
        p++;
    }
    Format_PutBytes(s, start, p - start);
    return p;
}

// Clears the record of a call for buffer and size. The digit area is left
// as it is: it is scratch that every conversion writes before it reads it,
// and clearing it would cost more than the rest of a short call.
void Format_Start(FormatRun* run, char* buffer, int size, FormatArgs args) {
    FormatState* s = &run->state;
    s->width = 0;
    s->flags = 0;
    s->length = 0;
    s->zeros = 0;
    s->writePos = buffer;
    s->end = buffer + size;
    s->count = 0;
    s->text = nullptr;
    run->args = args.items;
    run->argCount = args.items != nullptr ? args.count : 0;
    run->argNext = 0;
    run->stop = 0;
}

// Walks the whole format until its end, the end of a directive cut by it, or
// the stop flag.
void Format_Run(FormatRun* run, const char* p) {
    FormatState* s = &run->state;
    while (*p != 0 && !run->stop) {
        if (*p == '%') {
            p = Format_Directive(run, p + 1);
            if (p == nullptr) {
                return;
            }
        } else if (*p == '\t') {
            Format_PutRepeat(s, ' ', 4 - s->count % 4);
            p++;
        } else {
            p = Format_Literal(s, p);
        }
    }
}

}  // namespace

// Stores c; 0 when the write position is at or past end.
int Format_PutChar(FormatState* state, char c) {
    if (state->writePos >= state->end) {
        return 0;
    }
    *state->writePos++ = c;
    state->count++;
    return 1;
}

// Writes sign, padding, zeros and text of the field; 0 at the first store
// that fails. A NULL text stops the program.
int Format_EmitField(FormatState* state, int step) {
    CORE_REQUIRE_POINTER(kSourceFile, state->text);
    uint32_t flags = state->flags;
    char sign = (flags & FMT_NEGATIVE) ? '-' : (flags & FMT_PLUS) ? '+' : 0;
    int64_t pad = static_cast<int64_t>(state->width) - state->length - state->zeros - (sign ? 1 : 0);
    if ((flags & FMT_ZERO) && sign && !Format_PutChar(state, sign)) {
        return 0;
    }
    if ((flags & FMT_RIGHT) && !Format_PutRepeat(state, (flags & FMT_ZERO) ? '0' : ' ', pad)) {
        return 0;
    }
    if (!(flags & FMT_ZERO) && sign && !Format_PutChar(state, sign)) {
        return 0;
    }
    if (!Format_PutRepeat(state, '0', state->zeros) || !Format_PutText(state, step)) {
        return 0;
    }
    if (!(flags & FMT_RIGHT) && !Format_PutRepeat(state, ' ', pad)) {
        return 0;
    }
    return 1;
}

// Converts the magnitude of a number to text at the end of the digit area
// (NaN, infinity and a real too large for it at its start), sets
// FMT_NEGATIVE for a negative value and adds the characters to length.
// Always 1; an integer's text of 55 characters or more stops the program,
// as does a NULL state.
int Format_Number(FormatState* state, uint64_t value, int isSigned, double real,
                  FormatKind kind, int precision) {
    CORE_REQUIRE_POINTER(kSourceFile, state);
    char scratch[kScratchSize];
    char* p = nullptr;
    int group = (state->flags & FMT_GROUP) != 0;
    // Every text but a grouped or binary one is shorter than the digit area
    // and is built in it straight away; those two may be longer and are built
    // in the scratch first, so that the limit is checked before they are moved.
    int direct = !group && kind != FORMAT_BASE2 && !(kind == FORMAT_FLOAT && std::fabs(real) >= kNumTwoTo64);
    char* end = direct ? state->digits + sizeof state->digits : scratch + kScratchSize;
    if (kind == FORMAT_FLOAT) {
        if (real < 0.0) {
            state->flags |= FMT_NEGATIVE;
            real = -real;
        }
        if (std::isnan(real)) {
            return Format_Special(state, "1.#QNAN0");
        }
        if (std::isinf(real)) {
            return Format_Special(state, "1.#INF00");
        }
        p = Format_RealDigits(end, real, precision, group);
        if (end - p >= kNumberLimit) {
            return Format_Special(state, STR_LARGE_REAL);
        }
    } else {
        if (isSigned && (value >> 63) != 0) {
            state->flags |= FMT_NEGATIVE;
            value = 0 - value;
        }
        p = (kind == FORMAT_FIXED1616) ? Format_FixedDigits(end, value, group)
                                       : Format_Digits(end, value, kind, group);
    }
    int n = static_cast<int>(end - p);
    if (n >= kNumberLimit) {
        Core_Where(kSourceFile, __LINE__);
        Core_Abort("Value exceeds buffer size (%d > %d)\n", n, kNumberLimit);
    }
    char* text = state->digits + sizeof state->digits - n;
    if (!direct) {
        std::memcpy(text, p, static_cast<size_t>(n));
    }
    state->text = text;
    state->length += n;
    return 1;
}

namespace {

// Reports a call with no room at all; 1 when size leaves room for the terminator.
int Format_HasRoom(int size, const char* format) {
    if (size > 0) {
        return 1;
    }
    Core_Write("\n\nERROR: The next string too small to contain anything!\nLINE: ");
    Core_Write(format);
    return 0;
}

// Ends a call: stores the terminator, cutting the output to size - 1
// characters and reporting format when it did not fit. Returns the
// characters stored before the terminator.
int Format_Finish(FormatRun* run, const char* format) {
    int overrun = 0;
    if (run->state.writePos >= run->state.end || run->stop) {
        run->state.writePos--;
        run->state.count--;
        overrun = 1;
    }
    Format_PutChar(&run->state, 0);
    if (overrun) {
        Core_Write("\n\nERROR: The next string overran the print buffer!\nLINE: ");
        Core_Write(format);
    }
    return run->state.count - 1;
}

// One number directive without flags or width ("%.<precision>I64d",
// "%.<precision>f"), converted without reading a format; format is the
// directive it stands for. A text that fits is stored straight from the
// digit area; one that does not goes through the directive's own emitting
// steps, which cut it and report format.
int Format_One(char* buffer, int size, const char* format, uint64_t value, double real,
               FormatKind kind, int precision) {
    CORE_REQUIRE_POINTER(kSourceFile, buffer);
    if (!Format_HasRoom(size, format)) {
        return 0;
    }
    FormatRun run;
    Format_Start(&run, buffer, size, FormatArgs{nullptr, 0});
    FormatState* s = &run.state;
    s->flags = FMT_RIGHT;
    Format_Number(s, value, 1, real, kind, precision);
    if (kind != FORMAT_FLOAT && !Format_Precision(s, precision)) {
        buffer[0] = 0;
        return 0;
    }
    int sign = (s->flags & FMT_NEGATIVE) ? 1 : 0;
    int64_t total = static_cast<int64_t>(sign) + s->zeros + s->length;
    if (total >= size) {
        if (!Format_EmitField(s, 1)) {
            run.stop = 1;
        }
        return Format_Finish(&run, format);
    }
    char* p = buffer;
    if (sign) {
        *p++ = '-';
    }
    for (int i = 0; i < s->zeros; i++) {
        *p++ = '0';
    }
    for (int i = 0; i < s->length; i++) {
        *p++ = s->text[i];
    }
    *p = 0;
    return static_cast<int>(total);
}

}  // namespace

int Str_Format(char* buffer, int size, const char* format, FormatArgs args) {
    CORE_REQUIRE_POINTER(kSourceFile, buffer);
    CORE_REQUIRE_POINTER(kSourceFile, format);
    if (!Format_HasRoom(size, format)) {
        return 0;
    }
    FormatRun run;
    Format_Start(&run, buffer, size, args);
    Format_Run(&run, format);
    return Format_Finish(&run, format);
}

int Str_FormatInteger(char* buffer, int size, int64_t value, int precision) {
    static const char* const kFormats[11] = {"%I64d",    "%.0I64d", "%.1I64d", "%.2I64d",
                                             "%.3I64d",  "%.4I64d", "%.5I64d", "%.6I64d",
                                             "%.7I64d",  "%.8I64d", "%.9I64d"};
    precision = precision < 0 ? -1 : precision > 9 ? 9 : precision;
    return Format_One(buffer, size, kFormats[precision + 1], static_cast<uint64_t>(value), 0.0,
                      FORMAT_BASE10, precision);
}

int Str_FormatWholeReal(char* buffer, int size, double value, int precision) {
    CORE_REQUIRE_POINTER(kSourceFile, buffer);
    if (size < 1) {
        return 0;
    }
    if (!std::isfinite(value) || std::fabs(value) < kNumTwoTo64) {
        return Str_FormatReal(buffer, size, value, precision);
    }
    char scratch[kScratchSize];
    char* end = scratch + kScratchSize;
    char* p = Format_SignedRealDigits(end, value, precision < 0 ? 6 : precision);
    int n = static_cast<int>(end - p);
    if (n > size - 1) {
        n = size - 1;
    }
    std::memcpy(buffer, p, static_cast<size_t>(n));
    buffer[n] = 0;
    return n;
}

int Str_FormatReal(char* buffer, int size, double value, int precision) {
    static const char* const kFormats[10] = {"%.0f", "%.1f", "%.2f", "%.3f", "%.4f",
                                             "%.5f", "%.6f", "%.7f", "%.8f", "%.9f"};
    CORE_REQUIRE_POINTER(kSourceFile, buffer);
    precision = precision < 0 ? 6 : precision > 9 ? 9 : precision;
    // A finite value below 2^64 whose text fits is written straight from its
    // digits (the text Format_One gives it, without its general steps).
    if (std::isfinite(value) && std::fabs(value) < kNumTwoTo64) {
        char scratch[kScratchSize];
        char* end = scratch + kScratchSize;
        char* p = Format_SignedRealDigits(end, value, precision);
        const int n = static_cast<int>(end - p);
        if (n < size) {
            std::memcpy(buffer, p, static_cast<size_t>(n));
            buffer[n] = 0;
            return n;
        }
    }
    return Format_One(buffer, size, kFormats[precision], 0, value, FORMAT_FLOAT, precision);
}
