// The memory tracker: block layout and guards, accounting and its limit,
// every abort with its text and location, both tracking modes.
#include <sys/mman.h>

#include <algorithm>
#include <string>

#include "core_fixture.h"

namespace {

// Checks the memory tracker by allocating, damaging and releasing blocks and comparing its
// counters and printed text with values worked out here. A block starts 4 bytes below the address
// handed out: leading guard, caller's bytes rounded up to 4, trailing guard and, in tracking mode,
// a MemRecord on the next 8-byte boundary. MemTest runs its tests with tracking off and on; the
// later tests set the mode they need. Faults are provoked inside RunAbort, and the tests rely on
// memory changes made there not reaching their own blocks. Literal line numbers passed to
// Mem_Alloc and Mem_Free come back in the expected texts.
const char kTag[] = "memtest";  // module tag the tests allocate under

// Expected guard byte i of the block starting at b.
unsigned char GuardByte(const unsigned char* b, int i) {
    // The shift is by i bits, not bytes, so neighbouring guard bytes overlap in the address bits
    // they use. For a block whose address ends in the bits of 0x10C, byte 0 is 0x0C ^ 0xCC = 0xC0
    // and byte 1 is 0x86 ^ 0xCC = 0x4A.
    return static_cast<unsigned char>(((reinterpret_cast<uintptr_t>(b) >> i) & 0xFF) ^ 0xCC);
}

// " XX" for each of count bytes.
std::string HexBytes(const unsigned char* bytes, int count) {
    std::string text;
    char piece[8];
    for (int i = 0; i < count; ++i) {
        std::snprintf(piece, sizeof piece, " %.2X", bytes[i]);
        text += piece;
    }
    return text;
}

std::string ListingLine(const void* address, int line, int size, int flags) {
    char text[160];
    // Size is printed in decimal and flags as eight hex digits, so flags 3 appear as 0x00000003.
    std::snprintf(text, sizeof text, "Memory Tracking: 0x%s alloc'd from [Line %d/%s] [%d/0x%.8X]\n",
                  HexAddress(address).c_str(), line, kTag, size, flags);
    return text;
}

// A started core with console output, the maximum limit and the tracking
// mode of the test's parameter.
class MemTest : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        // The mode is chosen before the first allocation, because it cannot change while a block
        // is live.
        ResetCore(GetParam());
        Core_Init("debug.log", CORE_CONSOLE | CORE_NOMSGBOX);
        Mem_Init(0x7FFFFFFF);
    }
    // Goes back to tracking off, so that the mode of this run does not carry over.
    void TearDown() override { ResetCore(0); }
    int tracking() const { return GetParam(); }
};

TEST_P(MemTest, BlocksAreRoundedGuardedZeroedAndAligned) {
    const struct {
        int size;
        // The size rounded up to 4 plus 8 guard bytes: 5 gives 8 + 8 = 16. The record of tracking
        // mode is not counted, so both modes expect the same figures.
        int blockBytes;
    } cases[] = {{1, 12}, {4, 12}, {5, 16}, {8, 16}, {100, 108}};
    for (const auto& c : cases) {
        for (int flags : {1, 1 | MEM_LOCAL}) {
            auto* p = static_cast<unsigned char*>(Mem_Alloc(c.size, flags, kTag, __LINE__));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
            EXPECT_EQ(g_mem.bytesInUse, c.blockBytes);
            EXPECT_EQ(g_mem.blockCount, 1);
            // As p is a multiple of 16, the block itself starts 12 bytes past such a boundary.
            const unsigned char* b = p - 4;
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(b[i], GuardByte(b, i)) << "leading " << i;
                // The trailing guard repeats the leading one: both derive from the start of the
                // block, not from their own position.
                EXPECT_EQ(b[c.blockBytes - 4 + i], GuardByte(b, i)) << "trailing " << i;
            }
            // Covers the rounding bytes too: for size 5 all 8 bytes must be zero.
            for (int i = 0; i < c.blockBytes - 8; ++i) {
                EXPECT_EQ(p[i], 0) << "byte " << i;
            }
            EXPECT_EQ(Mem_Free(p, c.size, flags, kTag, __LINE__), nullptr);
            EXPECT_EQ(g_mem.bytesInUse, 0);
            EXPECT_EQ(g_mem.blockCount, 0);
        }
    }
    // The peaks outlast the releases. Each block is freed before the next is made, so the peak is
    // one block, and 108 comes from size 100.
    EXPECT_EQ(g_mem.peakBlocks, 1);
    EXPECT_EQ(g_mem.peakBytes, 108);
}

TEST_P(MemTest, LimitCanBeReachedExactlyButNotPassed) {
    // Replaces the limit set in SetUp by exactly the sum of the two blocks below, 12 + 16.
    Mem_Init(28);
    void* a = Mem_Alloc(1, 1, kTag, __LINE__);  // 12 block bytes
    void* b = Mem_Alloc(5, 1, kTag, __LINE__);  // 16: exactly the limit
    EXPECT_EQ(g_mem.bytesInUse, 28);
    const AbortResult r = RunAbort([] { Mem_Alloc(1, 1, kTag, 501); });
    // The refused block shows with its guards: size 1 takes 12 bytes, and 28 + 12 passes 28.
    EXPECT_EQ(r.out, AbortText("Memory exceeds limit ((28 + 12) / 28)\n", kTag, 501));
    Mem_Free(a, 1, 1, kTag, __LINE__);
    Mem_Free(b, 5, 1, kTag, __LINE__);
}

TEST_P(MemTest, SizesBeyondTheSigned32BitRangeAreRefusedNotWrapped) {
    // 2147483647 rounds up to 2147483648, and 8 guard bytes make 2147483656, more than a signed
    // 32-bit value holds. The text must show that number, not a negative one.
    AbortResult r = RunAbort([] { Mem_Alloc(0x7FFFFFFF, 1, kTag, 502); });
    EXPECT_EQ(r.out, AbortText("Memory exceeds limit ((0 + 2147483656) / 2147483647)\n", kTag, 502));
    void* p = Mem_Alloc(100, 1, kTag, __LINE__);
    // This block alone, 2147483640 bytes, would fit the limit; it is the sum with the 108 bytes in
    // use that passes it.
    r = RunAbort([] { Mem_Alloc(0x7FFFFFF0, 1, kTag, 503); });
    EXPECT_EQ(r.out, AbortText("Memory exceeds limit ((108 + 2147483640) / 2147483647)\n", kTag, 503));
    Mem_Free(p, 100, 1, kTag, __LINE__);
}

TEST_P(MemTest, MisuseAbortsAtTheCallersLocation) {
    const struct {
        void (*call)();
        const char* message;
        // Must equal the literal given in the call beside it. In the third case both address and
        // size are bad, and the text shows that size is checked first. In the last, 10 rounds to
        // 12 and the guards make 20.
        int line;
    } cases[] = {
        {[] { Mem_Alloc(0, 1, kTag, 510); }, "Invalid Memory Size (0)\n", 510},
        {[] { Mem_Alloc(-5, 1, kTag, 511); }, "Invalid Memory Size (-5)\n", 511},
        {[] { Mem_Free(nullptr, -1, 1, kTag, 512); }, "Invalid Memory Size (-1)\n", 512},
        {[] { Mem_Free(nullptr, 10, 1, kTag, 513); }, "No Memory address to free (10 / 20)\n", 513},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunAbort(c.call).out, AbortText(c.message, kTag, c.line));
    }
}

TEST_P(MemTest, DamageAfterTheBlockIsDumpedOnRelease) {
    auto* p = static_cast<unsigned char*>(Mem_Alloc(4, 1, kTag, __LINE__));
    unsigned char* b = p - 4;
    unsigned char expected[4];
    for (int i = 0; i < 4; ++i) {
        // Taken before the damage, since the report prints the guard as it should be next to what
        // was found.
        expected[i] = GuardByte(b, i);
    }
    const AbortResult r = RunAbort([&] {
        // Flipping all bits guarantees a difference whatever the guard byte is. It happens inside
        // the call given to RunAbort; the release at the end of the test needs the guard intact.
        p[4] ^= 0xFF;  // one byte past the rounded area: the trailing guard
        Mem_Free(p, 4, 1, kTag, 520);
    });
    // In tracking mode the dump runs 4 bytes past the guard. The block of 12 bytes ends on an
    // 8-byte boundary, so the record follows without a gap and its first field, already zero,
    // fills those bytes.
    unsigned char after[8] = {};  // the damaged guard, then the cleared record's line
    std::memcpy(after, expected, 4);
    after[0] ^= 0xFF;
    const std::string message =
        "Memory corrupt (4) <Addr:0x" + HexAddress(p) + " Before:0 After:1 Max:4>\n";
    EXPECT_EQ(r.out, message + "Expected:" + HexBytes(expected, 4) + "\n" +
                         "After corruption:" + HexBytes(after, tracking() ? 8 : 4) + "\n" +
                         AbortText(message, kTag, 520));
    Mem_Free(p, 4, 1, kTag, __LINE__);
}

TEST_P(MemTest, DamageBeforeTheBlockIsDumpedOnRelease) {
    auto* p = static_cast<unsigned char*>(Mem_Alloc(8, 1, kTag, __LINE__));
    // A value other than zero, to recognise the caller's bytes in the dump, which shows the 4
    // guard bytes and the 4 bytes after them.
    p[0] = 0xAB;
    unsigned char* b = p - 4;
    unsigned char prior[8];
    for (int i = 0; i < 4; ++i) {
        prior[i] = GuardByte(b, i);
    }
    std::memcpy(prior + 4, p, 4);
    const AbortResult r = RunAbort([&] {
        b[3] ^= 0xFF;
        b[1] ^= 0xFF;
        Mem_Free(p, 8, 1, kTag, 521);
    });
    unsigned char expected[4];
    // Copied before the two flips below, which turn prior into the damaged state: the report needs
    // both versions.
    std::memcpy(expected, prior, 4);
    prior[1] ^= 0xFF;
    prior[3] ^= 0xFF;
    const std::string message =
        "Memory corrupt (8) <Addr:0x" + HexAddress(p) + " Before:2 After:0 Max:4>\n";
    EXPECT_EQ(r.out, message + "Expected:" + HexBytes(expected, 4) + "\n" + "Prior corruption:" +
                         HexBytes(prior, 8) + "\n" + AbortText(message, kTag, 521));
    Mem_Free(p, 8, 1, kTag, __LINE__);
}

TEST_P(MemTest, ReleaseWithTheWrongSizeIsCaught) {
    auto* p = static_cast<unsigned char*>(Mem_Alloc(100, 1, kTag, 530));
    // The modes notice the wrong size in different ways. With tracking, 99 and 100 both round to
    // 100, so the record is found and the sizes are compared. Without it, 50 rounds to 52 and the
    // guard is looked for at p + 52, still inside the block.
    if (tracking()) {
        // Same rounding, so the record is found; its size tells the fault.
        const AbortResult r = RunAbort([&] { Mem_Free(p, 99, 1, kTag, 531); });
        const std::string b = HexAddress(p - 4);
        EXPECT_EQ(r.out, ListingLine(p, 530, 100, 1) +
                             AbortText("Memory tracking mismatch (99 / 100) [0x" + b + " / 0x" +
                                           b + "]\n",
                                       kTag, 531));
    } else {
        // The trailing guard is looked for inside the caller's zeroed bytes.
        const AbortResult r = RunAbort([&] { Mem_Free(p, 50, 1, kTag, 531); });
        int differ = 0;  // guard bytes that differ from the zeros found there
        // A guard byte can itself be zero, when its address bits are 0xCC, and then it matches the
        // zeroed memory. The expected count is therefore computed and not fixed at 4.
        for (int i = 0; i < 4; ++i) {
            differ += GuardByte(p - 4, i) != 0 ? 1 : 0;
        }
        const std::string message = "Memory corrupt (50) <Addr:0x" + HexAddress(p) +
                                    " Before:0 After:" + std::to_string(differ) + " Max:4>\n";
        // Beginning, dump line and end are checked separately; the line of expected guard bytes
        // between them is not compared here.
        EXPECT_EQ(r.out.substr(0, message.size()), message);
        EXPECT_NE(r.out.find("After corruption: 00 00 00 00\n"), std::string::npos);
        EXPECT_EQ(r.out.substr(r.out.size() - AbortText(message, kTag, 531).size()),
                  AbortText(message, kTag, 531));
    }
    Mem_Free(p, 100, 1, kTag, __LINE__);
}

TEST_P(MemTest, ReportNamesWhatIsStillLiveNewestFirst) {
    // 248 + 8 makes 256, so two blocks give 512b in the report; below, 1016 + 8 makes 1024 and two
    // give 2k.
    void* a = Mem_Alloc(248, 1, kTag, 540);  // 256 block bytes
    void* b = Mem_Alloc(248, 3, kTag, 541);
    std::string listing = tracking() ? ListingLine(b, 541, 248, 3) + ListingLine(a, 540, 248, 1) : "";
    EXPECT_EQ(CaptureConsole([] { Mem_Report(); }),
              "Not all memory was free'd (2 / 512b)\n" + listing);
    // The older block goes first here and the newer one first in the second round, so records are
    // unlinked from both ends of the list.
    Mem_Free(a, 248, 1, kTag, __LINE__);
    Mem_Free(b, 248, 3, kTag, __LINE__);
    a = Mem_Alloc(1016, 1, kTag, 542);  // 1024 block bytes
    b = Mem_Alloc(1016, 1, kTag, 543);
    listing = tracking() ? ListingLine(b, 543, 1016, 1) + ListingLine(a, 542, 1016, 1) : "";
    EXPECT_EQ(CaptureConsole([] { Mem_Report(); }),
              "Not all memory was free'd (2 / 2k)\n" + listing);
    Mem_Free(b, 1016, 1, kTag, __LINE__);
    Mem_Free(a, 1016, 1, kTag, __LINE__);
    // With nothing live the report prints nothing at all, not even a heading.
    EXPECT_EQ(CaptureConsole([] { Mem_Report(); }), "");
}

TEST_P(MemTest, TraceLinesNameEveryAllocationAndRelease) {
    Core_Configure(nullptr, CORE_CONSOLE | CORE_NOMSGBOX | CORE_MEMTRACE);
    void* p = nullptr;
    const std::string out = CaptureConsole([&] {
        // Assigned through the reference, as the expected lines need the address. After the
        // release p serves only as a number.
        p = Mem_Alloc(7, 1, kTag, 550);
        Mem_Free(p, 7, 1, kTag, 551);
    });
    // The record follows the 16 block bytes on the next 8-byte boundary.
    const uintptr_t end = reinterpret_cast<uintptr_t>(p) - 4 + 16;
    // Size 7 takes 16 block bytes. For p ending in 0x10 the block starts at 0x0C and ends at 0x1C,
    // so the record is at 0x20. Without tracking there is no record and the trace shows zeros.
    const std::string record =
        tracking() ? HexAddress(reinterpret_cast<void*>((end + 7) & ~uintptr_t{7})) : "00000000";
    EXPECT_EQ(out, "-- Alloc 0x" + HexAddress(p) + " 0x" + record + ":          7 [memtest / 550]\n" +
                       "-- Free  0x" + HexAddress(p) + " 0x" + record +
                       ":          7 [memtest / 551]\n");
}

TEST_P(MemTest, AddressOutsideEveryBlockSeenIsRefused) {
    void* live = Mem_Alloc(4, 1, kTag, 579);  // sets the address range
    static unsigned char foreign[64];
    // Leaves room in the array for the 4 guard bytes that would precede the address.
    unsigned char* address = foreign + 16;
    const AbortResult r = RunAbort([&] { Mem_Free(address, 8, 1, kTag, 580); });
    if (tracking()) {
        // The record that would follow the block is checked first.
        const uintptr_t record = (reinterpret_cast<uintptr_t>(address) - 4 + 16 + 7) & ~uintptr_t{7};
        EXPECT_EQ(r.out, ListingLine(live, 579, 4, 1) +
                             AbortText("Tracker invalid address <0x" +
                                           HexAddress(reinterpret_cast<void*>(record)) + ">\n",
                                       "Unsafe", 0));
    } else {
        // The range printed starts at the supposed block, 4 below the address, and ends 8 bytes
        // later: the size given, without the guards.
        EXPECT_EQ(r.out, AbortText("Invalid memory address (8) <From:0x" + HexAddress(address - 4) +
                                       " To:0x" + HexAddress(address + 4) + ">\n",
                                   kTag, 580));
    }
    Mem_Free(live, 4, 1, kTag, __LINE__);
}

// A foreign address inside the range of blocks seen, on memory that is not
// mapped or not readable: the release gives its abort text instead of
// reading there.
TEST_P(MemTest, AddressInTheRangeThatCannotBeReadIsRefused) {
    void* live = Mem_Alloc(4, 1, kTag, 619);
    // Memory straight from mmap can be unmapped or locked without disturbing the heap. The
    // supposed block starts at page + 12 and its 16 bytes end at page + 28, so the record would be
    // at page + 32.
    auto* page = static_cast<unsigned char*>(
        mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(page, MAP_FAILED);
    unsigned char* address = page + 16;
    const std::string expected =
        tracking() ? ListingLine(live, 619, 4, 1) +
                         AbortText("Tracker invalid address <0x" + HexAddress(page + 32) + ">\n",
                                   "Unsafe", 0)
                   : AbortText("Invalid memory address (8) <From:0x" + HexAddress(page + 12) +
                                   " To:0x" + HexAddress(page + 20) + ">\n",
                               kTag, 620);
    // Unmapping comes first, yet the second round needs the page again for mprotect. This works
    // only because what the call under RunAbort does to memory leaves the test's own mapping
    // alone.
    for (int unmapped : {1, 0}) {
        const AbortResult r = RunAbort([&] {
            if (unmapped) {
                munmap(page, 8192);
            } else {
                mprotect(page, 8192, PROT_NONE);
            }
            const uintptr_t low = reinterpret_cast<uintptr_t>(page);
            // Widens the range of addresses seen to take in the page. Otherwise the range check
            // would refuse the address and the test would never get to the question whether it can
            // be read.
            g_mem.lowestAddress = std::min(g_mem.lowestAddress, low);
            g_mem.highestAddress = std::max(g_mem.highestAddress, low + 8192);
            Mem_Free(address, 8, 1, kTag, 620);
        });
        EXPECT_EQ(r.out, expected) << (unmapped ? "unmapped" : "not readable");
    }
    // The mapping still exists in the test itself, so it is given back here.
    munmap(page, 8192);
    Mem_Free(live, 4, 1, kTag, __LINE__);
}

INSTANTIATE_TEST_SUITE_P(TrackingOffAndOn, MemTest, testing::Values(0, 1));

TEST(MemCheck, FullCheckNeedsTrackingMode) {
    ResetCore(0);
    // CORE_MEMCHECK without tracking is accepted at this point; the first allocation is what
    // aborts, at its caller's location.
    Core_Init("debug.log", CORE_CONSOLE | CORE_NOMSGBOX | CORE_MEMCHECK);
    Mem_Init(0x7FFFFFFF);
    EXPECT_EQ(RunAbort([] { Mem_Alloc(10, 1, kTag, 560); }).out,
              AbortText("Memory tracking must be enabled\n", kTag, 560));
    ResetCore(0);
}

TEST(MemCheck, FullCheckReportsEveryDamagedBlockThenStops) {
    ResetCore(1);
    Core_Init("debug.log", CORE_CONSOLE | CORE_NOMSGBOX | CORE_MEMCHECK);
    Mem_Init(0x7FFFFFFF);
    auto* a = static_cast<unsigned char*>(Mem_Alloc(4, 1, kTag, 570));
    auto* b = static_cast<unsigned char*>(Mem_Alloc(4, 1, kTag, 571));
    const AbortResult r = RunAbort([&] {
        // One block is damaged behind and the other in front, so each fails by a different count
        // and the two messages can be told apart.
        a[4] ^= 0xFF;
        b[-1] ^= 0xFF;
        Core_SetWhere("last", 9);
        Mem_Alloc(4, 1, kTag, 572);
    });
    // Ends before the maximum, as the text is only searched for.
    const std::string failedA = "Memory corrupt (4) <Addr:0x" + HexAddress(a) + " Before:0 After:1";
    const std::string failedB = "Memory corrupt (4) <Addr:0x" + HexAddress(b) + " Before:1 After:0";
    const size_t atB = r.out.find(failedB);
    const size_t atA = r.out.find(failedA);
    EXPECT_NE(atB, std::string::npos);
    EXPECT_NE(atA, std::string::npos);
    EXPECT_LT(atB, atA);  // newest first
    const std::string tail = ListingLine(b, 571, 4, 1) + ListingLine(a, 570, 4, 1) +
                             AbortText("Failure in internal memory check (2 blocks failed)\n",
                                       "last", 9);
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    // A count that disagrees with the list is the other fault it finds.
    EXPECT_EQ(RunAbort([&] {
                  // The guards are whole again here, so the check gets past the blocks to the
                  // count: 5 claimed, 2 in the list. It also shows that Mem_Free runs the full
                  // check.
                  g_mem.blockCount = 5;
                  Core_SetWhere("last", 10);
                  Mem_Free(a, 4, 1, kTag, 573);
              }).out,
              AbortText("Check mismatch of allocation count (5 != 2)\n", "last", 10));
    Mem_Free(b, 4, 1, kTag, __LINE__);
    Mem_Free(a, 4, 1, kTag, __LINE__);
    ResetCore(0);
}

TEST(MemTracking, CannotChangeWhileABlockIsLive) {
    ResetCore(0);
    Core_Init("debug.log", CORE_CONSOLE | CORE_NOMSGBOX);
    Mem_Init(0x7FFFFFFF);
    void* p = Mem_Alloc(4, 1, kTag, __LINE__);
    // A release with tracking on looks for a record behind the block, which this block, made with
    // tracking off, does not have.
    EXPECT_EQ(RunAbort([] { Mem_SetTracking(1); }).out,
              AbortText("Memory tracking cannot change while blocks are live (1)\n",
                        "vezovavu\\tarn-mem",
                        CoreWhereLine("tarn-mem.cpp", "cannot change while")));
    Mem_Free(p, 4, 1, kTag, __LINE__);
    ResetCore(0);
}

// The record of a live block of size bytes at p (tracking mode layout).
MemRecord* RecordOf(void* p, int size) {
    // Adding 11 and clearing the low two bits rounds up to 4 and adds the 8 guard bytes in one
    // step: 4 gives 12, 5 and 8 give 16. This must stay in step with the tracker's layout.
    const uintptr_t end = reinterpret_cast<uintptr_t>(p) - 4 + ((size + 11) & ~3);
    return reinterpret_cast<MemRecord*>((end + 7) & ~uintptr_t{7});
}

TEST(MemTracking, DamagedRecordsStopTheRelease) {
    ResetCore(1);
    Core_Init("debug.log", CORE_CONSOLE | CORE_NOMSGBOX);
    Mem_Init(0x7FFFFFFF);
    void* older = Mem_Alloc(4, 1, kTag, 590);
    void* newer = Mem_Alloc(4, 1, kTag, 591);
    MemRecord* olderRecord = RecordOf(older, 4);
    MemRecord* newerRecord = RecordOf(newer, 4);
    // Confirms RecordOf and the list order, newest at the head, before the cases write through
    // these pointers.
    ASSERT_EQ(g_mem.liveHead, newerRecord);
    ASSERT_EQ(newerRecord->nextRecord, olderRecord);
    ASSERT_EQ(olderRecord->prevRecord, newerRecord);
    const std::string n = HexAddress(newerRecord);
    const std::string o = HexAddress(olderRecord);
    // A low address that is not null, so it passes for a link but lies outside the range of the
    // blocks.
    const std::string far = HexAddress(reinterpret_cast<void*>(16));
    const struct {
        void (*damage)(MemRecord* newer, MemRecord* older);
        std::string abort;
    } cases[] = {
        {[](MemRecord* r, MemRecord*) { r->nextRecord = reinterpret_cast<MemRecord*>(16); },
         AbortText("Tracker next invalid address <0x" + n + "->0x" + far + ">\n", "Unsafe", 0)},
        {[](MemRecord* r, MemRecord*) { r->prevRecord = reinterpret_cast<MemRecord*>(16); },
         AbortText("Tracker prev invalid address <0x" + n + "->0x" + far + ">\n", "Unsafe", 0)},
        {[](MemRecord* r, MemRecord*) { r->blockBase = reinterpret_cast<unsigned char*>(16); },
         AbortText("Tracker pointer invalid address <0x" + n + "->0x" + far + ">\n", "Unsafe", 0)},
        {[](MemRecord*, MemRecord* old) { old->prevRecord = nullptr; },
         AbortText("Tracker next invalid link <0x" + n + "->0x" + o + "->0x00000000>\n", kTag, 592)},
    };
    for (const auto& c : cases) {
        const AbortResult r = RunAbort([&] {
            // Each case damages an intact list, because the change stays within RunAbort; the
            // releases after the loop depend on that too.
            c.damage(newerRecord, olderRecord);
            Mem_Free(newer, 4, 1, kTag, 592);
        });
        // Stops the test if the output is too short, since the subtraction below would wrap round
        // and substr would throw.
        ASSERT_GE(r.out.size(), c.abort.size());
        EXPECT_EQ(r.out.substr(r.out.size() - c.abort.size()), c.abort);
        EXPECT_NE(r.out.find("Memory Tracking: "), std::string::npos);  // listed first
    }
    Mem_Free(newer, 4, 1, kTag, __LINE__);
    Mem_Free(older, 4, 1, kTag, __LINE__);
    ResetCore(0);
}

// A stale release after the heap handed the same address out again for
// another size of the same rounding: the new owner's record tells it apart.
// (With the same size nothing can: the manual says so.)
TEST(MemTracking, StaleReleaseOfAnAddressHandedOutAgainIsCaughtBySize) {
    ResetCore(1);
    Core_Init("debug.log", CORE_CONSOLE | CORE_NOMSGBOX);
    Mem_Init(0x7FFFFFFF);
    void* stale = Mem_Alloc(4, 1, kTag, 595);
    Mem_Free(stale, 4, 1, kTag, 596);
    // 2 rounds up to 4 just as size 4 did, so the heap is asked for the same amount and is likely
    // to return the same address.
    void* reused = Mem_Alloc(2, 1, kTag, 597);
    if (reused != stale) {
        // The clean-up has to come first: GTEST_SKIP leaves the test at once.
        Mem_Free(reused, 2, 1, kTag, __LINE__);
        ResetCore(0);
        GTEST_SKIP() << "the heap did not hand the address out again (a quarantine keeps it)";
    }
    const std::string b = HexAddress(static_cast<unsigned char*>(stale) - 4);
    // Both block addresses in the message are equal; only the sizes, 4 given and 2 recorded,
    // reveal that the caller no longer owns the block.
    EXPECT_EQ(RunAbort([&] { Mem_Free(stale, 4, 1, kTag, 598); }).out,
              ListingLine(reused, 597, 2, 1) +
                  AbortText("Memory tracking mismatch (4 / 2) [0x" + b + " / 0x" + b + "]\n", kTag,
                            598));
    Mem_Free(reused, 2, 1, kTag, __LINE__);
    ResetCore(0);
}

// A started core in tracking mode with console output and the maximum limit.
class MemRecordTest : public testing::Test {
protected:
    void SetUp() override {
        ResetCore(1);
        Core_Init("debug.log", CORE_CONSOLE | CORE_NOMSGBOX);
        Mem_Init(0x7FFFFFFF);
    }
    void TearDown() override { ResetCore(0); }
};

// The full check at the next allocation, with "last" and 9 as the location
// recorded before it.
void CheckAllOnNextCall() {
    // Called under RunAbort, so CORE_MEMCHECK does not stay on for the listings and releases that
    // follow in the test. The allocation is not expected to succeed; it merely sets off the check.
    Core_Configure(nullptr, CORE_CONSOLE | CORE_NOMSGBOX | CORE_MEMCHECK);
    Core_SetWhere("last", 9);
    Mem_Alloc(4, 1, kTag, 19);
}

// An overrun of 24 bytes past an 8-byte block runs over the trailing guard
// into its record, up to the text pointer of its origin. The end-of-run
// listing and the full check show the record as damaged instead of following
// that pointer, and go on with the next record.
TEST_F(MemRecordTest, OverrunIntoTheRecordIsShownAsDamage) {
    auto* older = static_cast<unsigned char*>(Mem_Alloc(8, 1, kTag, 600));
    auto* p = static_cast<unsigned char*>(Mem_Alloc(8, 1, kTag, 601));
    MemRecord* record = RecordOf(p, 8);
    unsigned char saved[24];
    // The overrun is done in the test's own memory, because Mem_Report must see it outside
    // RunAbort, and so it has to be undone by hand.
    std::memcpy(saved, p + 8, sizeof saved);
    // The 24 bytes are the 4 of the trailing guard, the 4 up to the record's boundary at p + 16,
    // and the first 16 of the record. The link to the next record lies beyond them, which is why
    // the older block can still be listed.
    std::memset(p + 8, 0x41, sizeof saved);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(record->srcFile), uintptr_t{0x4141414141414141});
    const std::string damaged = "Memory Tracking: 0x" + HexAddress(p) + " record <0x" +
                                HexAddress(record) +
                                "> damaged: source text <0x4141414141414141> cannot be read\n";
    EXPECT_EQ(CaptureConsole([] { Mem_Report(); }),
              "Not all memory was free'd (2 / 32b)\n" + damaged + ListingLine(older, 600, 8, 1));
    unsigned char guard[4];
    for (int i = 0; i < 4; ++i) {
        guard[i] = GuardByte(p - 4, i);
    }
    const std::string corrupt =
        "Memory corrupt (8) <Addr:0x" + HexAddress(p) + " Before:0 After:4 Max:4>\n";
    // The damaged block counts as one failure although guard and record are both hit. Its dump
    // shows 8 bytes: the guard and the gap before the record.
    EXPECT_EQ(RunAbort(CheckAllOnNextCall).out,
              corrupt + "Expected:" + HexBytes(guard, 4) +
                  "\nAfter corruption: 41 41 41 41 41 41 41 41\n" + damaged + ListingLine(older, 600, 8, 1) +
                  AbortText("Failure in internal memory check (1 blocks failed)\n", "last", 9));
    // Guard and record must be back before the releases, which check both.
    std::memcpy(p + 8, saved, sizeof saved);
    Mem_Free(p, 8, 1, kTag, __LINE__);
    Mem_Free(older, 8, 1, kTag, __LINE__);
}

// A loop in the list of live blocks: the listing names the record where the
// links stop agreeing and lists nothing twice; the full check ends with its
// link or count message.
TEST_F(MemRecordTest, ALoopInTheListIsReportedNotFollowed) {
    void* older = Mem_Alloc(4, 1, kTag, 610);
    void* newer = Mem_Alloc(4, 1, kTag, 611);
    MemRecord* o = RecordOf(older, 4);
    MemRecord* n = RecordOf(newer, 4);
    const std::string on = HexAddress(o);
    const std::string nn = HexAddress(n);
    const struct {
        // With 0 the walk goes newer, older, newer and fails on the second visit, as the head's
        // back link is null. With 1 each pair of links agrees, so the listing stops at the head,
        // whose back link should be null, and the full check notices only that it meets a third
        // record where two are counted.
        int backLink;         // 1: the head links back to the older record too
        std::string listing;  // the listing of the live blocks
        std::string abort;    // the end of the full check
    } cases[] = {
        {0,
         ListingLine(newer, 611, 4, 1) + ListingLine(older, 610, 4, 1) +
             "Memory Tracking: record <0x" + nn + "> links back to <0x00000000>, not <0x" + on +
             ">\n",
         AbortText("Tracker next invalid link <0x" + on + "->0x" + nn + "->0x00000000>\n", kTag,
                   610)},
        {1,
         "Memory Tracking: record <0x" + nn + "> links back to <0x" + on + ">, not <0x00000000>\n",
         AbortText("Check mismatch of allocation count (2 != 3)\n", "last", 9)},
    };
    for (const auto& c : cases) {
        // Both links are set anew in each round and in the test's own memory, where the listing
        // runs. They are reset at the end of the round, or the releases would find a broken list.
        o->nextRecord = n;
        n->prevRecord = c.backLink ? o : nullptr;
        EXPECT_EQ(CaptureConsole([] { Mem_ListBlocks(); }), c.listing) << c.backLink;
        const std::string out = RunAbort(CheckAllOnNextCall).out;
        ASSERT_GE(out.size(), c.abort.size()) << out;
        EXPECT_EQ(out.substr(out.size() - c.abort.size()), c.abort);
        o->nextRecord = nullptr;
        n->prevRecord = nullptr;
    }
    Mem_Free(newer, 4, 1, kTag, __LINE__);
    Mem_Free(older, 4, 1, kTag, __LINE__);
}

}  // namespace
