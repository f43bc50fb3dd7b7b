// Fuzz target of the command-line tokeniser: any text, any field number and
// buffer size. Every field found must lie inside the text, the copy must stay
// inside its buffer, and counting must agree with finding.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tarn-core.h"

namespace {

constexpr size_t kMaxText = 4096;  // longest text tried
constexpr int kMaxFields = 64;     // fields read back per input

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxText) {
        return 0;
    }
    static char text[kMaxText + 1];
    const int bufferSize = data[0] % 40;  // 0 to 39, small enough to cut often
    std::memcpy(text, data + 1, size - 1);
    text[size - 1] = '\0';
    const size_t length = std::strlen(text);
    int count = 0;
    Check(Core_CountFields(text, &count) == 1 && count >= 1);
    char buffer[40];
    for (int n = 0; n <= count && n < kMaxFields; ++n) {
        const char* start = nullptr;
        const char* end = nullptr;
        const int found = Core_FindField(text, n, nullptr, &start, &end);
        Check(found == (n < count ? 1 : 0));
        if (found) {
            Check(start >= text && start <= text + length);
            Check(end >= start && end <= text + length);
        }
        std::memset(buffer, 0x55, sizeof buffer);
        Check(Core_GetField(text, n, buffer, bufferSize) == found);
        if (bufferSize > 0) {
            Check(std::strlen(buffer) < static_cast<size_t>(bufferSize));
        }
        for (int i = bufferSize; i < static_cast<int>(sizeof buffer); ++i) {
            Check(buffer[i] == 0x55);
        }
    }
    return 0;
}
