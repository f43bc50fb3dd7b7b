// The command-line tokeniser: fields, quotes, limits, the round trip of
// shell arguments through the rebuilt command line, and its null-pointer stops.
#include <random>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace {

// All fields of text, read with Core_CountFields and Core_GetField.
std::vector<std::string> Fields(const char* text) {
    // Starting at -1 means a count that is never written gives no loop passes and an empty list,
    // which matches no expected list here.
    int count = -1;
    EXPECT_EQ(Core_CountFields(text, &count), 1);
    std::vector<std::string> fields;
    // A field of more than 1023 characters would be cut here, so test texts must stay shorter.
    char buffer[1024];
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(Core_GetField(text, i, buffer, sizeof buffer), 1) << "field " << i;
        fields.push_back(buffer);
    }
    // The index one past the last field must give 0 and an empty string. The buffer still holds
    // the previous field's text, so the second check shows that the failed call clears it.
    EXPECT_EQ(Core_GetField(text, count, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    return fields;
}

struct FieldCase {
    const char* text;
    std::vector<std::string> fields;
};

// Characters up to 32 separate fields, and bytes above 127 are content. A doubled quote stands for
// one literal quote, so "" alone gives a field holding one quote. A closing quote ends the field
// even with no blank after it: "ab"cd gives ab and cd. Blanks inside quotes are kept at the front
// but trimmed at the end, and a text without fields still counts as one empty field.
const FieldCase kFieldCases[] = {
    {"", {""}},
    {"   \t ", {""}},
    {"prog", {"prog"}},
    {"  prog  /DB  x  ", {"prog", "/DB", "x"}},
    {"prog\x01/a\x1f/b", {"prog", "/a", "/b"}},
    {"\"C:\\Program Files\\q.exe\" /DB", {"C:\\Program Files\\q.exe", "/DB"}},
    {"p \"  lead and trail  \"", {"p", "  lead and trail"}},
    {"p \"say \"\"hi\"\"\"", {"p", "say \"hi\""}},
    {"p a\"\"b", {"p", "a\"b"}},
    {"p \"\"", {"p", "\""}},
    {"p \"\"\"\"", {"p", "\"\""}},
    {"p \"ab\"cd", {"p", "ab", "cd"}},
    {"p \"ab\"\"cd\" e", {"p", "ab\"cd", "e"}},
    {"p ab\"c d\"e f", {"p", "ab\"c d", "e", "f"}},
    {"p \"open to the end  ", {"p", "open to the end"}},
    {"p \"", {"p", ""}},
    {"p \xC3\xA9t\xC3\xA9 \xA0x\xFF", {"p", "\xC3\xA9t\xC3\xA9", "\xA0x\xFF"}},
    {"p \"\xE2\x80\x83 x\"", {"p", "\xE2\x80\x83 x"}},
};

TEST(Tokenizer, SplitsFieldsByTheQuotingRules) {
    for (const FieldCase& c : kFieldCases) {
        EXPECT_EQ(Fields(c.text), c.fields) << "text [" << c.text << "]";
    }
}

TEST(Tokenizer, FindFieldGivesFirstAndLastCharacter) {
    const char* text = "ab  \"c d\"  ef";
    const char* start = nullptr;
    const char* end = nullptr;
    int count = 0;
    ASSERT_EQ(Core_FindField(text, 1, &count, &start, &end), 1);
    // The opening quote is at offset 4, so the field runs from c at 5 to d at 7. The end pointer
    // is inclusive and both quotes are left out.
    EXPECT_EQ(start, text + 5);
    EXPECT_EQ(end, text + 7);
    EXPECT_EQ(count, 2);  // the scan stops at the closing quote of field 1
    ASSERT_EQ(Core_FindField(text, 0, &count, &start, &end), 1);
    EXPECT_EQ(count, 2);  // field 0 ends where field 1 begins
    // With an index past the last field the scan covers the whole text, so the count is then the
    // full total of 3.
    EXPECT_EQ(Core_FindField(text, 3, &count, &start, &end), 0);
    EXPECT_EQ(count, 3);
}

TEST(Tokenizer, CopyHoldsAtMostSizeMinusOneCharacters) {
    char buffer[8];
    EXPECT_EQ(Core_GetField("p abcdefghij", 1, buffer, 4), 1);
    EXPECT_STREQ(buffer, "abc");
    // A doubled quote consumes two of the characters allowed.
    EXPECT_EQ(Core_GetField("p a\"\"bcdef", 1, buffer, 4), 1);
    EXPECT_STREQ(buffer, "a\"");
    EXPECT_EQ(Core_GetField("p ab\"\"cdef", 1, buffer, 4), 1);
    // After a and b one character is left of the three allowed. The pair needs two, so it is
    // dropped whole and not split.
    EXPECT_STREQ(buffer, "ab");
    // Size 1 leaves room for the terminator alone, yet the call still returns 1 because the field
    // exists.
    EXPECT_EQ(Core_GetField("p abc", 1, buffer, 1), 1);
    EXPECT_STREQ(buffer, "");
}

// Characters the generator draws from: plain, blanks and controls, quotes,
// DEL and bytes of multi-byte UTF-8 characters.
const char* const kPieces[] = {"a", "Z", "0", "/", "\\", " ", "\t", "\x01", "\"", "\"\"",
                               "\x7f", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "-"};

// One argument the tokeniser can represent: not empty, no trailing separator.
std::string RandomArgument(std::mt19937& random) {
    std::uniform_int_distribution<int> length(1, 6);
    // Both bounds of the distribution are inclusive, hence the minus one.
    std::uniform_int_distribution<int> piece(0, static_cast<int>(std::size(kPieces)) - 1);
    std::string arg;
    for (int n = length(random); n > 0; --n) {
        arg += kPieces[piece(random)];
    }
    // The tokeniser trims trailing separators even inside quotes, so such an argument could not
    // come back unchanged. Without the unsigned cast, UTF-8 bytes would be negative where char is
    // signed and would be stripped too.
    while (!arg.empty() && static_cast<unsigned char>(arg.back()) <= 32) {
        arg.pop_back();
    }
    return arg.empty() ? "x" : arg;
}

TEST(Tokenizer, RebuiltCommandLineGivesBackEveryArgument) {
    std::mt19937 random(20241221);
    std::uniform_int_distribution<int> argCount(1, 7);
    char line[4096];
    for (int list = 0; list < 5000; ++list) {
        std::vector<std::string> args;
        for (int n = argCount(random); n > 0; --n) {
            args.push_back(RandomArgument(random));
        }
        // The pointers are taken in a second pass, once args has stopped growing, because a
        // reallocation could move the strings and leave earlier pointers dangling.
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        Sys_SetArgs(static_cast<int>(args.size()), argv.data());
        ASSERT_LT(Sys_CommandLine(line, sizeof line), static_cast<int>(sizeof line));
        ASSERT_EQ(Fields(line), args) << "command line [" << line << "]";
    }
}

TEST(TokenizerDeath, NullPointersStopWithTheirLocation) {
    ResetCore(0);
    Core_Init("debug.log", CORE_CONSOLE | CORE_NOMSGBOX);
    const char* start = nullptr;
    const char* end = nullptr;
    char buffer[4];
    int count = 0;
    // Results pair with the checks table by index, so the two must keep the same order. The first
    // case passes two nulls and expects the text check, which fixes which pointer is tested first.
    const AbortResult results[] = {
        RunAbort([] { Core_CountFields(nullptr, nullptr); }),
        RunAbort([&] { Core_CountFields("x", nullptr); }),
        RunAbort([&] { Core_GetField(nullptr, 0, buffer, 4); }),
        RunAbort([&] { Core_GetField("x", 0, nullptr, 4); }),
        RunAbort([&] { Core_FindField(nullptr, 0, &count, &start, &end); }),
        RunAbort([&] { Core_FindField("x", 0, &count, nullptr, &end); }),
        RunAbort([&] { Core_FindField("x", 0, &count, &start, nullptr); }),
        RunAbort([&] { Core_CopyField(nullptr, "x", buffer, 4); }),
        RunAbort([&] { Core_CopyField("x", nullptr, buffer, 4); }),
        RunAbort([&] { Core_CopyField("x", "x", nullptr, 4); }),
    };
    // Each case names the function and the argument whose check stops it.
    const struct {
        const char* function;
        const char* argument;
    } checks[] = {
        {"int Core_CountFields(", "text"}, {"int Core_CountFields(", "count"},
        {"int Core_GetField(", "text"},    {"int Core_GetField(", "buffer"},
        {"int Core_FindField(", "text"},   {"int Core_FindField(", "start"},
        {"int Core_FindField(", "end"},    {"int Core_CopyField(", "start"},
        {"int Core_CopyField(", "end"},    {"int Core_CopyField(", "buffer"},
    };
    // This catches a case added to one list only, but not two entries swapped.
    static_assert(std::size(checks) == std::size(results), "one check per case");
    for (size_t i = 0; i < std::size(results); ++i) {
        const std::string check =
            std::string("CORE_REQUIRE_POINTER(kSourceFile, ") + checks[i].argument + ");";
        // The expected line is looked up from the function and the check's text, so edits that
        // shift lines in the source don't break the test. A result of 0 means no match.
        const int line = CoreCheckLine("tarn-tok.cpp", checks[i].function, check, +1);
        ASSERT_NE(line, 0) << checks[i].function << " " << check;
        EXPECT_EQ(results[i].out, AbortText("Pointer is NULL\n", "vezovavu\\tarn-tok", line))
            << "case " << i;
    }
    Core_Shutdown();
}

}  // namespace
