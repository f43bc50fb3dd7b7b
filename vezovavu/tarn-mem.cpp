// tarn-mem: the memory tracker. Every block is rounded to 4 bytes and framed
// by two 4-byte guards whose bytes follow from the block's own address; in
// tracking mode a MemRecord follows the block and all live blocks form a list.
//
// Layout of one allocation (raw is what the heap gave, 16-byte aligned):
//   raw + 0 .. raw + 11   unused, so that the caller's address is 16-aligned
//   b = raw + 12          leading guard (4 bytes)
//   b + 4                 the caller's bytes, n - 8 of them (address returned)
//   b + n - 4             trailing guard (4 bytes)
//   record                tracking mode only: a MemRecord at the first 8-byte
//                         boundary at or after b + n (the gap, if any, is zero)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sys.h"
#include "tarn-internal.h"

MemState g_mem = {0, 0, 0, 0, 0,
#ifdef QUERIST_MEMTRACK
                  1,
#else
                  0,
#endif
                  nullptr, UINTPTR_MAX, 0};

namespace {

// Location text of this file's aborts and allocations.
constexpr char kSourceFile[] = "vezovavu\\tarn-mem";

constexpr uintptr_t kLeadRoom = 12;  // bytes of the heap block before b
constexpr int kGuardSize = 4;        // bytes of each guard
const char kUnsafe[] = "Unsafe";     // location of aborts on a record that cannot be trusted
constexpr size_t kProbeSize = 64;    // the most bytes one readability probe copies
constexpr int kTextSize = 260;       // room for a record's source text when it is checked

static_assert(alignof(std::max_align_t) >= 16,
              "the heap must align blocks to 16 bytes so that b + 4 is 16-aligned");
static_assert((kLeadRoom + kGuardSize) % 16 == 0, "the caller's address must be 16-aligned");
static_assert(alignof(MemRecord) <= 8, "records are placed on 8-byte boundaries");
static_assert(sizeof(MemRecord) <= kProbeSize, "a record is probed in one piece");

// Block bytes of a request: the caller's size rounded up to 4 plus two guards.
int64_t Mem_BlockBytes(int32_t size) { return (static_cast<int64_t>(size) + 11) & ~int64_t{3}; }

// Expected guard byte i of the block starting at b.
unsigned char Mem_GuardByte(uintptr_t b, int i) {
    return static_cast<unsigned char>(((b >> i) & 0xFF) ^ 0xCC);
}

// Writes the 4 guard bytes of block b at `at`.
void Mem_WriteGuard(unsigned char* at, uintptr_t b) {
    for (int i = 0; i < kGuardSize; ++i) {
        at[i] = Mem_GuardByte(b, i);
    }
}

// Number of the 4 guard bytes at `at` that differ from those of block b.
int Mem_GuardDamage(const unsigned char* at, uintptr_t b) {
    int damaged = 0;
    for (int i = 0; i < kGuardSize; ++i) {
        damaged += at[i] != Mem_GuardByte(b, i) ? 1 : 0;
    }
    return damaged;
}

// Address of the record of block b with n block bytes.
uintptr_t Mem_RecordAddress(uintptr_t b, int64_t n) {
    const uintptr_t end = b + static_cast<uintptr_t>(n);
    return (end + 7) & ~uintptr_t{7};
}

// Bytes the heap must give for n block bytes.
size_t Mem_RawBytes(int64_t n) {
    const size_t bytes = kLeadRoom + static_cast<size_t>(n);
    return g_mem.trackingOn ? bytes + 4 + sizeof(MemRecord) : bytes;
}

// The record of block b with n block bytes, as a pointer into the block's allocation.
MemRecord* Mem_RecordOf(unsigned char* b, int64_t n) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(b);
    return reinterpret_cast<MemRecord*>(b + (Mem_RecordAddress(base, n) - base));
}

// 1 when the length bytes at address (at most kProbeSize) can be read;
// nothing is read through address itself.
int Mem_CanRead(const void* address, size_t length) {
    unsigned char scratch[kProbeSize];
    return Sys_ReadMemory(scratch, address, length);
}

// 1 when record lies in the address range and all its bytes can be read.
int Mem_RecordUsable(const MemRecord* record) {
    return Mem_InRange(reinterpret_cast<uintptr_t>(record)) && Mem_CanRead(record, sizeof *record);
}

// 1 when every byte that the guard check of block b (n block bytes) and its
// dumps read can be read: the leading guard and the 4 bytes after it, the
// trailing guard and, in tracking mode, the record's first 4 bytes.
int Mem_GuardsReadable(const unsigned char* b, int64_t n) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(b);
    const uintptr_t trailing = base + static_cast<uintptr_t>(n) - kGuardSize;
    const uintptr_t end = g_mem.trackingOn ? Mem_RecordAddress(base, n) + 4 : trailing + kGuardSize;
    return Mem_CanRead(b, 2 * kGuardSize) &&
           Mem_CanRead(reinterpret_cast<const void*>(trailing), end - trailing);
}

// 1 when a record's source text can be shown: NULL, or a text that can be read.
int Mem_SourceSound(const MemRecord* record, char* text) {
    return record->srcFile == nullptr || Core_ReadText(record->srcFile, text, kTextSize);
}

// Aborts at the caller's location, after recording it; the lock is held.
[[noreturn]] void Mem_AbortAt(const char* file, int line, const char* format, FormatArgs args) {
    Core_SetWhere(file, line);
    Core_AbortList(format, args);
}

// Mem_AbortAt with the arguments given directly.
template <class... T>
[[noreturn]] void Mem_Abort(const char* file, int line, const char* format, const T&... args) {
    auto pack = Format_PackAll(args...);
    Mem_AbortAt(file, line, format, pack.View());
}

// Stops, after the listing, at a record that is outside the range or cannot
// be read; nothing of it is read before.
void Mem_RequireRecord(const MemRecord* record) {
    if (!Mem_RecordUsable(record)) {
        Mem_ListBlocks();
        Mem_Abort(kUnsafe, 0, "Tracker invalid address <0x%p>\n", record);
    }
}

// The full check of CORE_MEMCHECK, when that flag is set.
void Mem_CheckOnCall(const char* file, int line) {
    if (!(g_core.coreFlags & CORE_MEMCHECK)) {
        return;
    }
    if (!g_mem.trackingOn) {
        Mem_Abort(file, line, "Memory tracking must be enabled\n");
    }
    Mem_CheckAll();
}

// Takes n bytes (plus the lead room and record) from the heap the flags name.
unsigned char* Mem_Obtain(int32_t size, int64_t n, int32_t flags, const char* file, int line) {
    const size_t bytes = Mem_RawBytes(n);
    void* raw = (flags & MEM_LOCAL) ? std::calloc(1, bytes) : std::malloc(bytes);
    if (raw == nullptr) {
        Mem_Abort(file, line,
                  (flags & MEM_LOCAL) ? "No Local Memory available (%d / %I64d)\n"
                                      : "No Memory available (%d / %I64d)\n",
                  size, n);
    }
    return static_cast<unsigned char*>(raw) + kLeadRoom;
}

// Puts a new record at the head of the live list.
void Mem_Link(MemRecord* record, unsigned char* b, int32_t size, int32_t flags, const char* file,
              int line) {
    record->srcLine = line;
    record->srcFile = file;
    record->reqSize = size;
    record->allocFlags = flags;
    record->blockBase = b;
    record->nextRecord = g_mem.liveHead;
    record->prevRecord = nullptr;
    if (g_mem.liveHead != nullptr) {
        record->prevRecord = g_mem.liveHead->prevRecord;
        g_mem.liveHead->prevRecord = record;
    }
    g_mem.liveHead = record;
}

// Takes a checked record out of the live list and clears it.
void Mem_Unlink(MemRecord* record) {
    if (record->prevRecord != nullptr) {
        record->prevRecord->nextRecord = record->nextRecord;
    }
    if (record->nextRecord != nullptr) {
        record->nextRecord->prevRecord = record->prevRecord;
    }
    if (g_mem.liveHead == record) {
        g_mem.liveHead = record->prevRecord != nullptr ? record->prevRecord : record->nextRecord;
    }
    *record = MemRecord{};
}

// Widens the address range to a new block; in tracking mode the range also
// takes in its record, which may lie past the block's end.
void Mem_Widen(uintptr_t low, uintptr_t high) {
    if (low < g_mem.lowestAddress) {
        g_mem.lowestAddress = low;
    }
    if (high > g_mem.highestAddress) {
        g_mem.highestAddress = high;
    }
}

// Prints the 8 bytes of a dump line: the 4 guard bytes at `guard` and the
// 4 bytes at `next`, or only the guard when next is null.
void Mem_Dump(const char* title, const unsigned char* guard, const unsigned char* next) {
    Core_PrintLocked(title);
    for (int i = 0; i < kGuardSize; ++i) {
        Core_PrintLocked(" %.2X", guard[i]);
    }
    for (int i = 0; next != nullptr && i < 4; ++i) {
        Core_PrintLocked(" %.2X", next[i]);
    }
    Core_PrintLocked("\n");
}

// The full check of one record reached by the walk: its links (a fault
// aborts), then its guards; 0 when the guards are damaged. A record whose
// source text cannot be read is checked at the location "Unsafe", line 0.
int Mem_CheckTracked(MemRecord* record) {
    Mem_RequireRecord(record);
    char text[kTextSize];
    const int sound = Mem_SourceSound(record, text);
    const char* file = sound ? record->srcFile : kUnsafe;
    const int line = sound ? record->srcLine : 0;
    Mem_CheckLinks(record, record->blockBase, record->reqSize, file, line);
    return Mem_CheckBlock(0, record->blockBase, record->reqSize, file, line);
}

// Lists one record reached after before (NULL for the head). 0 when the
// listing stops here: the record cannot be read or does not link back to
// before. A record whose source text cannot be read is shown as damaged,
// and the listing goes on after it.
int Mem_ListRecord(const MemRecord* record, const MemRecord* before) {
    if (!Mem_RecordUsable(record)) {
        Core_PrintLocked("Memory Tracking: record <0x%p> cannot be read\n", record);
        return 0;
    }
    if (record->prevRecord != before) {
        Core_PrintLocked("Memory Tracking: record <0x%p> links back to <0x%p>, not <0x%p>\n",
                         record, record->prevRecord, before);
        return 0;
    }
    const uintptr_t address = reinterpret_cast<uintptr_t>(record->blockBase) + kGuardSize;
    char text[kTextSize];
    if (!Mem_SourceSound(record, text)) {
        Core_PrintLocked(
            "Memory Tracking: 0x%p record <0x%p> damaged: source text <0x%p> cannot be read\n",
            reinterpret_cast<const void*>(address), record,
            reinterpret_cast<const void*>(record->srcFile));
        return 1;
    }
    const char* source = record->srcFile != nullptr ? text : nullptr;
    Core_PrintLocked("Memory Tracking: 0x%p alloc'd from [Line %d/%s] [%d/0x%.8X]\n",
                     reinterpret_cast<const void*>(address), record->srcLine, source,
                     record->reqSize, record->allocFlags);
    return 1;
}

}  // namespace

void* Mem_Alloc(int32_t size, int32_t flags, const char* file, int line) {
    Core_Lock();
    Mem_CheckOnCall(file, line);
    if (size <= 0) {
        Mem_Abort(file, line, "Invalid Memory Size (%d)\n", size);
    }
    const int64_t n = Mem_BlockBytes(size);
    if (static_cast<int64_t>(g_mem.bytesInUse) + n > g_mem.byteLimit) {
        Mem_Abort(file, line, "Memory exceeds limit ((%d + %I64d) / %d)\n", g_mem.bytesInUse, n,
                  g_mem.byteLimit);
    }
    unsigned char* b = Mem_Obtain(size, n, flags, file, line);
    const uintptr_t base = reinterpret_cast<uintptr_t>(b);
    MemRecord* record = nullptr;
    if (g_mem.trackingOn) {
        record = Mem_RecordOf(b, n);
        std::memset(b + n, 0, static_cast<size_t>(reinterpret_cast<unsigned char*>(record) - (b + n)));
        Mem_Link(record, b, size, flags, file, line);
    }
    const uintptr_t end = base + static_cast<uintptr_t>(n);
    const uintptr_t recordAt = reinterpret_cast<uintptr_t>(record);
    Mem_Widen(base, recordAt > end ? recordAt : end);
    Mem_WriteGuard(b, base);
    std::memset(b + kGuardSize, 0, static_cast<size_t>(n - 2 * kGuardSize));
    Mem_WriteGuard(b + n - kGuardSize, base);
    g_mem.blockCount += 1;
    g_mem.bytesInUse += static_cast<int32_t>(n);
    if (g_mem.blockCount > g_mem.peakBlocks) {
        g_mem.peakBlocks = g_mem.blockCount;
    }
    if (g_mem.bytesInUse > g_mem.peakBytes) {
        g_mem.peakBytes = g_mem.bytesInUse;
    }
    Core_Unlock();
    if (g_core.coreFlags & CORE_MEMTRACE) {
        Core_Print("-- Alloc 0x%p 0x%p: %10d [%s / %d]\n", b + kGuardSize,
                   static_cast<const void*>(record), size, file, line);
    }
    return b + kGuardSize;
}

// Blocks of both heaps (calloc and malloc) go back through free, so the
// flags play no part in the release.
void* Mem_Free(void* address, int32_t size, int32_t /*flags*/, const char* file, int line) {
    const int64_t n = Mem_BlockBytes(size);
    if (g_core.coreFlags & CORE_MEMTRACE) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(address);
        const uintptr_t recordAt = g_mem.trackingOn ? Mem_RecordAddress(at - kGuardSize, n) : 0;
        Core_Print("-- Free  0x%p 0x%p: %10d [%s / %d]\n", address,
                   reinterpret_cast<const void*>(recordAt), size, file, line);
    }
    Core_Lock();
    Mem_CheckOnCall(file, line);
    if (size <= 0) {
        Mem_Abort(file, line, "Invalid Memory Size (%d)\n", size);
    }
    if (address == nullptr) {
        Mem_Abort(file, line, "No Memory address to free (%d / %I64d)\n", size, n);
    }
    unsigned char* b = static_cast<unsigned char*>(address) - kGuardSize;
    if (g_mem.trackingOn) {
        MemRecord* record = Mem_RecordOf(b, n);
        Mem_CheckLinks(record, b, size, file, line);
        Mem_Unlink(record);
    }
    Mem_CheckBlock(1, b, size, file, line);
    std::memset(b, 0, static_cast<size_t>(n));
    std::free(b - kLeadRoom);
    g_mem.blockCount -= 1;
    g_mem.bytesInUse -= static_cast<int32_t>(n);
    Core_Unlock();
    return nullptr;
}

int Mem_CheckBlock(int strict, unsigned char* block, int32_t size, const char* file, int line) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(block);
    const uintptr_t last = base + static_cast<uintptr_t>(size);
    const int64_t n = Mem_BlockBytes(size);
    if (size <= 0 || !Mem_InRange(base) || !Mem_InRange(last) || !Mem_GuardsReadable(block, n)) {
        Mem_ListBlocks();
        Mem_Abort(file, line, "Invalid memory address (%d) <From:0x%p To:0x%p>\n", size, block,
                  reinterpret_cast<const void*>(last));
    }
    unsigned char* trailing = block + n - kGuardSize;
    const int before = Mem_GuardDamage(block, base);
    const int after = Mem_GuardDamage(trailing, base);
    if (before == 0 && after == 0) {
        return 1;
    }
    const char* message = "Memory corrupt (%d) <Addr:0x%p Before:%d After:%d Max:%d>\n";
    Core_PrintLocked(message, size, block + kGuardSize, before, after, kGuardSize);
    unsigned char expected[kGuardSize];
    Mem_WriteGuard(expected, base);
    Mem_Dump("Expected:", expected, nullptr);
    if (before != 0) {
        Mem_Dump("Prior corruption:", block, block + kGuardSize);
    }
    if (after != 0) {
        const unsigned char* record =
            g_mem.trackingOn ? reinterpret_cast<unsigned char*>(Mem_RecordOf(block, n)) : nullptr;
        Mem_Dump("After corruption:", trailing, record);
    }
    if (strict) {
        Mem_ListBlocks();
        Mem_Abort(file, line, message, size, block + kGuardSize, before, after, kGuardSize);
    }
    return 0;
}

int Mem_CheckLinks(MemRecord* record, unsigned char* block, int32_t size, const char* file,
                   int line) {
    Mem_RequireRecord(record);
    MemRecord* next = record->nextRecord;
    MemRecord* prev = record->prevRecord;
    if (next != nullptr && !Mem_RecordUsable(next)) {
        Mem_ListBlocks();
        Mem_Abort(kUnsafe, 0, "Tracker next invalid address <0x%p->0x%p>\n", record, next);
    }
    if (prev != nullptr && !Mem_RecordUsable(prev)) {
        Mem_ListBlocks();
        Mem_Abort(kUnsafe, 0, "Tracker prev invalid address <0x%p->0x%p>\n", record, prev);
    }
    if (!Mem_InRange(reinterpret_cast<uintptr_t>(record->blockBase))) {
        Mem_ListBlocks();
        Mem_Abort(kUnsafe, 0, "Tracker pointer invalid address <0x%p->0x%p>\n", record,
                  record->blockBase);
    }
    if (next != nullptr && next->prevRecord != record) {
        Mem_ListBlocks();
        Mem_Abort(file, line, "Tracker next invalid link <0x%p->0x%p->0x%p>\n", record, next,
                  next->prevRecord);
    }
    if (prev != nullptr && prev->nextRecord != record) {
        Mem_ListBlocks();
        Mem_Abort(file, line, "Tracker prev invalid link <0x%p->0x%p->0x%p>\n", record, prev,
                  prev->nextRecord);
    }
    if (record->reqSize == size && record->blockBase == block) {
        return 1;
    }
    Mem_ListBlocks();
    Mem_Abort(file, line, "Memory tracking mismatch (%d / %d) [0x%p / 0x%p]\n", size,
              record->reqSize, block, record->blockBase);
}

// The walk takes at most one record more than there are live blocks, so a
// loop of sound links ends in the count mismatch instead of running on.
int Mem_CheckAll() {
    int records = 0;
    int failed = 0;
    for (MemRecord* r = g_mem.liveHead; r != nullptr && records <= g_mem.blockCount;
         r = r->nextRecord) {
        ++records;
        failed += Mem_CheckTracked(r) ? 0 : 1;
    }
    if (failed != 0) {
        Mem_ListBlocks();
        Core_Abort("Failure in internal memory check (%d blocks failed)\n", failed);
    }
    if (records != g_mem.blockCount) {
        Core_Abort("Check mismatch of allocation count (%d != %d)\n", g_mem.blockCount, records);
    }
    return 1;
}

// Since no record can link back to two others, the listing stops at the
// first record it would reach a second time: a loop is never followed.
int Mem_ListBlocks() {
    if (!g_mem.trackingOn) {
        return 1;
    }
    const MemRecord* before = nullptr;
    for (const MemRecord* r = g_mem.liveHead; r != nullptr && Mem_ListRecord(r, before);
         r = r->nextRecord) {
        before = r;
    }
    return 1;
}

int Mem_InRange(uintptr_t address) {
    return address >= g_mem.lowestAddress && address <= g_mem.highestAddress ? 1 : 0;
}

void Mem_SetTracking(int on) {
    if (g_mem.blockCount != 0 || g_mem.liveHead != nullptr) {
        Core_Where(kSourceFile, __LINE__);
        Core_Abort("Memory tracking cannot change while blocks are live (%d)\n", g_mem.blockCount);
    }
    g_mem.trackingOn = on ? 1 : 0;
}

// ---- accounting at the start and end of a run -------------------------------

int Mem_Init(int32_t limit) {
    const int verbose = (g_core.coreFlags & CORE_VERBOSE) != 0;
    if (verbose) {
        Core_Section("Memory Init");
    }
    g_mem.blockCount = 0;
    g_mem.bytesInUse = 0;
    g_mem.peakBlocks = 0;
    g_mem.peakBytes = 0;
    g_mem.byteLimit = limit;
    if (verbose) {
        if (limit == 0x7FFFFFFF) {
            Core_Print("Memory Initialized (Maximum)\n");
        } else {
            Core_Print("Memory Initialized (limit %dk)\n", limit >> 10);
        }
        Core_Section(nullptr);
    }
    return 1;
}

int Mem_Report() {
    const int verbose = (g_core.coreFlags & CORE_VERBOSE) != 0;
    if (verbose) {
        Core_Section("Memory Remove");
        Core_Print("Maximum Memory in use (%d / %dk)\n", g_mem.peakBlocks, g_mem.peakBytes >> 10);
    }
    if (g_mem.bytesInUse != 0) {
        if (g_mem.bytesInUse < 1024) {
            Core_Print("Not all memory was free'd (%d / %db)\n", g_mem.blockCount, g_mem.bytesInUse);
        } else {
            Core_Print("Not all memory was free'd (%d / %dk)\n", g_mem.blockCount,
                       g_mem.bytesInUse >> 10);
        }
        Mem_ListBlocks();
    }
    if (verbose) {
        Core_Section(nullptr);
    }
    return 1;
}
