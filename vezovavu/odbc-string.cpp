// odbc: the texts the layer reads and writes: connection strings (the keys
// a string holds, its data source, a pair added, its passwords masked for
// display), the words of SQL that begin and end a transaction, and whether
// a text is one statement.
#include "odbc-internal.h"

#include <cstring>

#include "tarn-core.h"

namespace {

constexpr char kSourceFile[] = "vezovavu\\odbc-string";

// The byte in upper case (ASCII letters only).
char Odbc_Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// One KEY=value pair of a connection string, as pointers into it.
struct OdbcPair {
    const char* key;    // the key's first character
    int keyLength;      // its characters
    const char* value;  // the value's first character (its opening brace, when braced)
    int valueLength;    // its characters, braces included; 0 for a key without '='
};

// Reads the pair that starts at text, after any empty pairs. Returns the
// text after it (past its semicolon), or null when no pair is left. A
// braced value runs to its closing brace, "}}" inside standing for one.
const char* Odbc_ReadPair(const char* text, OdbcPair* pair) {
    while (*text == ';') {
        text++;
    }
    if (*text == 0) {
        return nullptr;
    }
    pair->key = text;
    while (*text != 0 && *text != '=' && *text != ';') {
        text++;
    }
    pair->keyLength = static_cast<int>(text - pair->key);
    pair->value = text;
    pair->valueLength = 0;
    if (*text == '=') {
        pair->value = ++text;
        if (*text == '{') {
            for (text++; *text != 0; text++) {
                if (*text == '}' && text[1] != '}') {
                    text++;
                    break;
                }
                if (*text == '}') {
                    text++;
                }
            }
        }
        while (*text != 0 && *text != ';') {
            text++;
        }
        pair->valueLength = static_cast<int>(text - pair->value);
    }
    return *text == ';' ? text + 1 : text;
}

// 1 when the pair's key, without blanks around it, is name (case ignored).
bool Odbc_KeyIs(const OdbcPair& pair, const char* name) {
    const char* key = pair.key;
    int length = pair.keyLength;
    while (length > 0 && *key == ' ') {
        key++;
        length--;
    }
    while (length > 0 && key[length - 1] == ' ') {
        length--;
    }
    if (length != Str_Length(name)) {
        return false;
    }
    for (int i = 0; i < length; i++) {
        if (Odbc_Upper(key[i]) != Odbc_Upper(name[i])) {
            return false;
        }
    }
    return true;
}

// The keys of a user name and of a password that the drivers take.
const char* const kUserKeys[] = {"UID", "USER", "USERNAME"};
const char* const kPasswordKeys[] = {"PWD", "PASSWORD"};

// 1 when the pair's key is one of the keys of the kind (ODBC_KEY_*).
bool Odbc_KeyOfKind(const OdbcPair& pair, int kind) {
    if (kind == ODBC_KEY_USER) {
        for (const char* name : kUserKeys) {
            if (Odbc_KeyIs(pair, name)) {
                return true;
            }
        }
        return false;
    }
    for (const char* name : kPasswordKeys) {
        if (Odbc_KeyIs(pair, name)) {
            return true;
        }
    }
    return false;
}

// Appends length characters of text at shown[*used], keeping room for the
// terminator of a buffer of size bytes; what does not fit is dropped.
void Odbc_Put(char* shown, int size, int* used, const char* text, int length) {
    int room = size - 1 - *used;
    int n = length < room ? length : room;
    for (int i = 0; i < n; i++) {
        shown[*used + i] = text[i];
    }
    *used += n > 0 ? n : 0;
    shown[*used] = 0;
}

// 1 when a value must be written in braces to be read back as it is.
bool Odbc_NeedsBraces(const char* value) {
    int length = Str_Length(value);
    if (length > 0 && (value[0] == ' ' || value[length - 1] == ' ')) {
        return true;
    }
    for (const char* c = value; *c != 0; c++) {
        if (*c == ';' || *c == '{' || *c == '}') {
            return true;
        }
    }
    return false;
}

}  // namespace

int Odbc_HasKey(const char* connectString, int key) {
    CORE_REQUIRE_POINTER(kSourceFile, connectString);
    OdbcPair pair{};
    for (const char* at = connectString; (at = Odbc_ReadPair(at, &pair)) != nullptr;) {
        if (Odbc_KeyOfKind(pair, key)) {
            return 1;
        }
    }
    return 0;
}

int Odbc_KeyValue(const char* connectString, const char* key, char* buffer, int size) {
    CORE_REQUIRE_POINTER(kSourceFile, connectString);
    CORE_REQUIRE_POINTER(kSourceFile, key);
    CORE_REQUIRE_POINTER(kSourceFile, buffer);
    buffer[0] = 0;
    OdbcPair pair{};
    for (const char* at = connectString; (at = Odbc_ReadPair(at, &pair)) != nullptr;) {
        if (!Odbc_KeyIs(pair, key)) {
            continue;
        }
        const char* value = pair.value;
        int length = pair.valueLength;
        if (length >= 2 && value[0] == '{' && value[length - 1] == '}') {
            value++;
            length -= 2;
        }
        int used = 0;
        for (int i = 0; i < length; i++) {
            Odbc_Put(buffer, size, &used, value + i, 1);
            if (value[i] == '}' && i + 1 < length && value[i + 1] == '}') {
                i++;
            }
        }
        return 1;
    }
    return 0;
}

int Odbc_AppendPair(char* connectString, int size, const char* key, const char* value) {
    CORE_REQUIRE_POINTER(kSourceFile, connectString);
    CORE_REQUIRE_POINTER(kSourceFile, key);
    CORE_REQUIRE_POINTER(kSourceFile, value);
    const int start = Str_Length(connectString);
    const bool braced = Odbc_NeedsBraces(value);
    int need = start + 1 + Str_Length(key) + 1 + Str_Length(value) + (braced ? 2 : 0);
    for (const char* c = value; braced && *c != 0; c++) {
        need += *c == '}' ? 1 : 0;
    }
    if (need >= size) {
        return 0;
    }
    int used = start;
    if (start > 0 && connectString[start - 1] != ';') {
        Odbc_Put(connectString, size, &used, ";", 1);
    }
    Odbc_Put(connectString, size, &used, key, Str_Length(key));
    Odbc_Put(connectString, size, &used, braced ? "={" : "=", braced ? 2 : 1);
    for (const char* c = value; *c != 0; c++) {
        Odbc_Put(connectString, size, &used, c, 1);
        if (braced && *c == '}') {
            Odbc_Put(connectString, size, &used, "}", 1);
        }
    }
    if (braced) {
        Odbc_Put(connectString, size, &used, "}", 1);
    }
    return 1;
}

int Odbc_MaskPasswords(const char* connectString, char* shown, int size) {
    CORE_REQUIRE_POINTER(kSourceFile, connectString);
    CORE_REQUIRE_POINTER(kSourceFile, shown);
    int used = 0;
    shown[0] = 0;
    const char* copied = connectString;  // the first character not yet copied
    OdbcPair pair{};
    for (const char* at = connectString; (at = Odbc_ReadPair(at, &pair)) != nullptr;) {
        if (!Odbc_KeyOfKind(pair, ODBC_KEY_PASSWORD) || pair.valueLength == 0) {
            continue;
        }
        Odbc_Put(shown, size, &used, copied, static_cast<int>(pair.value - copied));
        Odbc_Put(shown, size, &used, "***", 3);
        copied = pair.value + pair.valueLength;
    }
    Odbc_Put(shown, size, &used, copied, Str_Length(copied));
    return 1;
}

namespace {

// 1 for the letters, digits, '_' and '@' of an SQL word.
bool Odbc_IsWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '@' || c == '.';
}

// The text from its first byte that is no blank (space, tab, CR, LF) on.
const char* Odbc_SkipBlanks(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') {
        text++;
    }
    return text;
}

// Reads the word at *text after blanks into word (upper case, at most size
// - 1 characters kept) and moves *text past it. A byte that is no word byte
// (but a blank) is a word of its own, such as "=" or ";". The empty word
// at the end.
void Odbc_NextWord(const char** text, char* word, int size) {
    const char* at = Odbc_SkipBlanks(*text);
    int n = 0;
    do {
        if (*at == 0) {
            break;
        }
        char c = Odbc_Upper(*at);
        if (n < size - 1) {
            word[n++] = c;
        }
        at++;
    } while (Odbc_IsWordByte(at[-1]) && Odbc_IsWordByte(*at));
    word[n] = 0;
    *text = at;
}

// 1 when the rest of the text holds nothing but blanks and semicolons.
bool Odbc_Ends(const char* text) {
    for (; *text != 0; text++) {
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n' && *text != ';') {
            return false;
        }
    }
    return true;
}

// What the words of "SET ..." after SET do to autocommit.
int Odbc_AutocommitEffect(const char* text) {
    char word[32];
    Odbc_NextWord(&text, word, sizeof word);
    if (Str_Equal(word, "SESSION") || Str_Equal(word, "LOCAL")) {
        Odbc_NextWord(&text, word, sizeof word);
    }
    if (!Str_Equal(word, "AUTOCOMMIT") && !Str_Equal(word, "@@AUTOCOMMIT") &&
        !Str_Equal(word, "@@SESSION.AUTOCOMMIT") && !Str_Equal(word, "@@LOCAL.AUTOCOMMIT")) {
        return ODBC_TX_NONE;
    }
    Odbc_NextWord(&text, word, sizeof word);
    if (!Str_Equal(word, "=")) {
        return ODBC_TX_NONE;
    }
    Odbc_NextWord(&text, word, sizeof word);
    if (!Odbc_Ends(text)) {
        return ODBC_TX_NONE;
    }
    if (Str_Equal(word, "0") || Str_Equal(word, "OFF") || Str_Equal(word, "FALSE")) {
        return ODBC_TX_AUTOCOMMIT_OFF;
    }
    if (Str_Equal(word, "1") || Str_Equal(word, "ON") || Str_Equal(word, "TRUE")) {
        return ODBC_TX_AUTOCOMMIT_ON;
    }
    return ODBC_TX_NONE;
}

// 1 when the text may begin with a word of transactions (BEGIN, START,
// COMMIT, END, ROLLBACK, ABORT, SET) by its first letters, so that the
// texts most commands run (SELECT, INSERT, ...) are answered at once.
bool Odbc_MayBeTransactionWord(const char* text) {
    text = Odbc_SkipBlanks(text);
    switch (Odbc_Upper(text[0])) {
        case 'A': case 'B': case 'C': case 'E': case 'R': return true;
        case 'S':
            return Odbc_Upper(text[1]) == 'T' ||
                   (Odbc_Upper(text[1]) == 'E' && Odbc_Upper(text[2]) == 'T');
        default: return false;
    }
}

}  // namespace

int Odbc_TransactionEffect(const char* text) {
    if (!Odbc_MayBeTransactionWord(text)) {
        return ODBC_TX_NONE;
    }
    char first[16];
    Odbc_NextWord(&text, first, sizeof first);
    if (Str_Equal(first, "SET")) {
        return Odbc_AutocommitEffect(text);
    }
    const bool begin = Str_Equal(first, "BEGIN");
    const bool start = Str_Equal(first, "START");
    const bool commit = Str_Equal(first, "COMMIT") || Str_Equal(first, "END");
    const bool rollback = Str_Equal(first, "ROLLBACK") || Str_Equal(first, "ABORT");
    // Most texts begin with another word: their second word is never read.
    if (!begin && !start && !commit && !rollback) {
        return ODBC_TX_NONE;
    }
    char second[16];
    const char* rest = text;
    Odbc_NextWord(&rest, second, sizeof second);
    const bool alone = second[0] == 0 || Str_Equal(second, ";");
    const bool work = Str_Equal(second, "WORK") || Str_Equal(second, "TRANSACTION");
    if (begin) {
        return Str_Equal(second, "NOT") ? ODBC_TX_NONE : ODBC_TX_BEGIN;  // BEGIN NOT ATOMIC
    }
    if (start) {
        return Str_Equal(second, "TRANSACTION") ? ODBC_TX_BEGIN : ODBC_TX_NONE;
    }
    if (commit) {
        return alone || work ? ODBC_TX_COMMIT : ODBC_TX_NONE;
    }
    return alone || (work && Odbc_Ends(rest)) ? ODBC_TX_ROLLBACK : ODBC_TX_NONE;
}

int Odbc_IsOneStatement(const char* text) {
    static const char* const kWords[] = {"SELECT", "INSERT", "UPDATE", "DELETE", "WITH", "VALUES"};
    text = Odbc_SkipBlanks(text);
    const char* rest = nullptr;
    for (const char* word : kWords) {
        int n = 0;
        while (word[n] != 0 && Odbc_Upper(text[n]) == word[n]) n++;
        if (word[n] == 0 && !Odbc_IsWordByte(text[n])) {
            rest = text + n;
            break;
        }
    }
    if (rest == nullptr) return 0;
    const char* semicolon = std::strchr(rest, ';');
    return semicolon == nullptr || Odbc_Ends(semicolon) ? 1 : 0;
}
