// tarn-str: string primitives on terminated 8-bit texts and the CRC-32 of a
// text. The formatter of this module lives in tarn-fmt.cpp.
#include <cstring>

#include "tarn-core.h"
#include "tarn-str.h"

// Measures, copies, compares, searches and checksums zero-terminated texts in one forward pass,
// except the search, which tries the prefix test again at each position. Str_Fold is the one case
// rule, shared by the caseless comparisons and the CRC, so texts that differ only in ASCII case
// compare equal and hash alike in the folding modes. The CRC table is a compile-time constant, so
// no call has to set anything up first.
const char STR_MODULE[] = "vezovavu\\tarn-str";

namespace {

// The 256 entries of the table-driven CRC-32/ISO-HDLC (reflected 0xEDB88320).
struct Crc32Table {
    uint32_t entry[256];  // CRC of each byte value alone, without the final inversion
};

// Builds the table at compile time, one bit of the polynomial division at a time.
constexpr Crc32Table Crc32_MakeTable() {
    Crc32Table table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; bit++) {
            // The bit shifted out decides whether the polynomial is mixed in: 128 shifts down to 1
            // in seven steps, and the eighth gives 0xEDB88320, the value asserted for entry 128.
            c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        table.entry[i] = c;
    }
    return table;
}

constexpr Crc32Table kCrc32 = Crc32_MakeTable();
static_assert(kCrc32.entry[1] == 0x77073096u, "CRC-32 table entry 1");
static_assert(kCrc32.entry[128] == 0xEDB88320u, "CRC-32 table entry 128");
static_assert(kCrc32.entry[255] == 0x2D02EF8Du, "CRC-32 table entry 255");

// The byte with "a" to "z" turned into "A" to "Z"; every other byte unchanged.
inline unsigned char Str_Fold(char c) {
    unsigned char b = static_cast<unsigned char>(c);
    return (b >= 'a' && b <= 'z') ? static_cast<unsigned char>(b - ('a' - 'A')) : b;
}

}  // namespace

int Str_Length(const char* text) {
    CORE_REQUIRE_POINTER(STR_MODULE, text);
    return static_cast<int>(std::strlen(text));
}

int Str_Copy(char* destination, const char* source) {
    CORE_REQUIRE_POINTER(STR_MODULE, destination);
    CORE_REQUIRE_POINTER(STR_MODULE, source);
    // The + 1 carries the terminator along. The texts must not overlap, and destination needs room
    // for all of source, as no size is checked.
    std::memcpy(destination, source, std::strlen(source) + 1);
    return 1;
}

int Str_CopyN(char* destination, const char* source, int size) {
    CORE_REQUIRE_POINTER(STR_MODULE, destination);
    CORE_REQUIRE_POINTER(STR_MODULE, source);
    if (size < 1) {
        return 0;
    }
    char* last = destination + size - 1;
    for (char* d = destination;; d++) {
        // Tested before the next byte is read, so "abc" with size 4 is stored whole yet returns 0,
        // while "ab" returns 1.
        if (d == last) {
            *d = 0;
            return 0;
        }
        *d = *source++;
        if (*d == 0) {
            return 1;
        }
    }
}

int Str_Append(char* destination, const char* source) {
    // Str_Length finds the terminator, which the first copied byte overwrites.
    return Str_Copy(destination + Str_Length(destination), source);
}

int Str_EqualNoCase(const char* first, const char* second) {
    CORE_REQUIRE_POINTER(STR_MODULE, first);
    CORE_REQUIRE_POINTER(STR_MODULE, second);
    for (;; first++, second++) {
        if (Str_Fold(*first) != Str_Fold(*second)) {
            return 0;
        }
        // Only 0 folds to 0, so here both texts have ended together.
        if (*first == 0) {
            return 1;
        }
    }
}

int Str_StartsWithNoCase(const char* text, const char* prefix) {
    CORE_REQUIRE_POINTER(STR_MODULE, text);
    CORE_REQUIRE_POINTER(STR_MODULE, prefix);
    for (; *prefix != 0; text++, prefix++) {
        // A text shorter than the prefix stops here, its terminator differing from the prefix
        // byte, so nothing past its end is read.
        if (Str_Fold(*text) != Str_Fold(*prefix)) {
            return 0;
        }
    }
    return 1;
}

int Str_Equal(const char* first, const char* second) {
    CORE_REQUIRE_POINTER(STR_MODULE, first);
    CORE_REQUIRE_POINTER(STR_MODULE, second);
    for (;; first++, second++) {
        if (*first != *second) {
            return 0;
        }
        if (*first == 0) {
            return 1;
        }
    }
}

int Str_FindNoCase(const char* text, const char* pattern, const char** position) {
    CORE_REQUIRE_POINTER(STR_MODULE, text);
    CORE_REQUIRE_POINTER(STR_MODULE, pattern);
    CORE_REQUIRE_POINTER(STR_MODULE, position);
    // An empty pattern matches at the first byte of a non-empty text.
    for (; *text != 0; text++) {
        if (Str_StartsWithNoCase(text, pattern)) {
            *position = text;
            return 1;
        }
    }
    *position = nullptr;
    return 0;
}

int Str_Crc32(const char* text, int32_t mode, uint32_t* crc) {
    CORE_REQUIRE_POINTER(STR_MODULE, text);
    CORE_REQUIRE_POINTER(STR_MODULE, crc);
    uint32_t c = 0xFFFFFFFFu;
    for (; *text != 0; text++) {
        unsigned char b = (mode == 1) ? static_cast<unsigned char>(*text) : Str_Fold(*text);
        // The low byte of c mixed with b picks the entry that replaces eight single-bit steps. An
        // empty text skips the loop and gives 0, as the two inversions cancel.
        c = (c >> 8) ^ kCrc32.entry[(c ^ b) & 0xFFu];
    }
    *crc = c ^ 0xFFFFFFFFu;
    return 1;
}
