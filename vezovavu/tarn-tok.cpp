// tarn-tok: the command-line tokeniser of the core. Bytes are compared as
// unsigned, so that only 1 to 32 separate. The scan of a field starts at its
// first character, an opening quote included, so that the quote toggles
// quoted mode like any other that is not half of a doubled pair.
#include "tarn-core.h"

namespace {

// Location text of this file's aborts and allocations.
constexpr char kSourceFile[] = "vezovavu\\tarn-tok";

constexpr int kNoField = 9999;  // a field number no command line reaches

int Core_IsSeparator(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}

const char* Core_SkipSeparators(const char* p) {
    while (Core_IsSeparator(*p)) {
        ++p;
    }
    return p;
}

// Where the scan for a field stopped and why.
struct FieldScan {
    const char* stop;   // the closing quote of the field, the next field's start, or the end
    const char* start;  // first character of the wanted field; null until it begins
    int lastField;      // number of the last field begun
    int found;          // 1 when the wanted field exists
};

// Scans one field from p (its first character) to its end; returns the
// position after it (past a closing quote) and sets *closing when a quote
// ended it.
const char* Core_ScanField(const char* p, const char** closing) {
    int quoted = 0;
    *closing = nullptr;
    for (;;) {
        if (*p == '\0') {
            return p;
        }
        if (p[0] == '"' && p[1] == '"') {
            p += 2;
            continue;
        }
        if (*p == '"') {
            quoted = !quoted;
            if (!quoted) {
                *closing = p;
                return p + 1;
            }
        } else if (!quoted && Core_IsSeparator(*p)) {
            return p;
        }
        ++p;
    }
}

// Runs the scan for field n over the whole text.
FieldScan Core_Scan(const char* text, int n) {
    FieldScan scan = {nullptr, nullptr, 0, 0};
    const char* p = Core_SkipSeparators(text);
    for (int field = 0;; ++field) {
        scan.lastField = field;
        if (field == n + 1) {
            scan.stop = p;
            scan.found = 1;
            return scan;
        }
        if (field == n) {
            scan.start = *p == '"' ? p + 1 : p;
        }
        const char* closing = nullptr;
        p = Core_ScanField(p, &closing);
        if (field == n && closing != nullptr) {
            scan.stop = closing;
            scan.found = 1;
            return scan;
        }
        p = Core_SkipSeparators(p);
        if (*p == '\0') {
            scan.stop = p;
            scan.found = field == n;
            return scan;
        }
    }
}

// Last character of the field that begins at start and whose scan stopped
// at stop: trailing separators and single quotes are stepped over, never
// past the start.
const char* Core_FieldEnd(const char* start, const char* stop) {
    const char* end = stop > start ? stop - 1 : start;
    while (end > start &&
           (Core_IsSeparator(*end) || (*end == '"' && end[-1] != '"'))) {
        --end;
    }
    return end;
}

}  // namespace

int Core_FindField(const char* text, int n, int* count, const char** start, const char** end) {
    CORE_REQUIRE_POINTER(kSourceFile, text);
    CORE_REQUIRE_POINTER(kSourceFile, start);
    CORE_REQUIRE_POINTER(kSourceFile, end);
    const FieldScan scan = Core_Scan(text, n);
    if (count != nullptr) {
        *count = scan.lastField + 1;
    }
    if (!scan.found) {
        *start = nullptr;
        *end = nullptr;
        return 0;
    }
    *start = scan.start;
    *end = Core_FieldEnd(scan.start, scan.stop);
    return 1;
}

int Core_CountFields(const char* text, int* count) {
    CORE_REQUIRE_POINTER(kSourceFile, text);
    CORE_REQUIRE_POINTER(kSourceFile, count);
    *count = 0;
    const char* start = nullptr;
    const char* end = nullptr;
    Core_FindField(text, kNoField, count, &start, &end);
    return *count != 0 ? 1 : 0;
}

int Core_GetField(const char* text, int n, char* buffer, int size) {
    CORE_REQUIRE_POINTER(kSourceFile, text);
    CORE_REQUIRE_POINTER(kSourceFile, buffer);
    if (size > 0) {
        buffer[0] = '\0';
    }
    const char* start = nullptr;
    const char* end = nullptr;
    if (!Core_FindField(text, n, nullptr, &start, &end)) {
        return 0;
    }
    return Core_CopyField(start, end, buffer, size);
}

int Core_CopyField(const char* start, const char* end, char* buffer, int size) {
    CORE_REQUIRE_POINTER(kSourceFile, start);
    CORE_REQUIRE_POINTER(kSourceFile, end);
    CORE_REQUIRE_POINTER(kSourceFile, buffer);
    if (size <= 0) {
        return 1;
    }
    int consumed = 0;
    int stored = 0;
    for (const char* p = start; p <= end && *p != '\0' && consumed < size - 1;) {
        const int pair = p < end && p[0] == '"' && p[1] == '"';
        if (pair && consumed + 2 > size - 1) {
            break;
        }
        buffer[stored++] = *p;
        consumed += pair ? 2 : 1;
        p += pair ? 2 : 1;
    }
    buffer[stored] = '\0';
    return 1;
}
