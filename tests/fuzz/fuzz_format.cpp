// Fuzz target of the formatter: a generated format with typed arguments,
// formatted into a buffer of exactly the given size. Nothing may be read or
// written outside the buffers (the sanitizers watch every block), and the
// result must be the stored length with the terminator behind it.
//
// Input: byte 0 gives the size (-8 to 247), byte 1 the argument count, then
// 9 bytes per argument (kind, 8 value bytes), then the format up to the
// first 0 byte, then the bytes that text and pointer arguments point into.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tarn-str.h"

namespace {

constexpr size_t kMaxArgs = 8;
constexpr size_t kArgBytes = 9;
// Zero bytes behind the pointed-to data: a text of 8- or 16-bit units ends
// there, and a byte dump cannot use them up before the output is full.
constexpr size_t kTrailer = 512;

// One argument of the given kind from 8 value bytes; texts and pointers
// point into data (or are NULL).
FormatArg Fuzz_Arg(uint8_t kind, const uint8_t* value, const unsigned char* data, size_t size) {
    uint64_t bits = 0;
    std::memcpy(&bits, value, sizeof bits);
    const unsigned char* target = data + bits % (size + 1);
    switch (kind % 8) {
        case 0: return FormatArg{};
        case 1: return Format_Pack(static_cast<int32_t>(bits));
        case 2: return Format_Pack(static_cast<uint32_t>(bits));
        case 3: return Format_Pack(static_cast<int64_t>(bits));
        case 4: return Format_Pack(bits);
        case 5: {
            double real = 0;
            std::memcpy(&real, value, sizeof real);
            return Format_Pack(real);
        }
        case 6: return Format_Pack(reinterpret_cast<const char*>(target));
        default: return Format_Pack((kind & 0x80) ? nullptr : static_cast<const void*>(target));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t length) {
    if (length < 2) {
        return 0;
    }
    const int size = static_cast<int>(input[0]) - 8;
    const size_t count = input[1] % (kMaxArgs + 1);
    if (length < 2 + count * kArgBytes) {
        return 0;
    }
    const uint8_t* rest = input + 2 + count * kArgBytes;
    const size_t restLength = length - 2 - count * kArgBytes;
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(rest, 0, restLength));
    const size_t formatLength = zero != nullptr ? static_cast<size_t>(zero - rest) : restLength;
    std::unique_ptr<char[]> format(new char[formatLength + 1]);
    std::memcpy(format.get(), rest, formatLength);
    format[formatLength] = 0;

    const size_t dataLength = restLength - formatLength;
    std::unique_ptr<unsigned char[]> data(new unsigned char[dataLength + kTrailer]());
    std::memcpy(data.get(), rest + formatLength, dataLength);

    FormatArg args[kMaxArgs];
    for (size_t i = 0; i < count; i++) {
        const uint8_t* a = input + 2 + i * kArgBytes;
        args[i] = Fuzz_Arg(a[0], a + 1, data.get(), dataLength);
    }

    const size_t bufferSize = size > 0 ? static_cast<size_t>(size) : 1;
    std::unique_ptr<char[]> buffer(new char[bufferSize]);
    std::memset(buffer.get(), 'X', bufferSize);
    const int n = Str_Format(buffer.get(), size, format.get(),
                             FormatArgs{args, static_cast<int>(count)});
    if (size <= 0) {
        if (n != 0 || buffer[0] != 'X') {
            std::abort();
        }
    } else if (n < 0 || n >= size || buffer[static_cast<size_t>(n)] != 0) {
        std::abort();
    }
    return 0;
}
