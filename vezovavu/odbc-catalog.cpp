// The names of the connected data source that the prompt's Tab completes:
// its tables (SQLTables) and their columns (SQLColumns), read on a
// statement of their own so that the request's statement and its bindings
// stay as they are.
#include "odbc-internal.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "tarn-core.h"

namespace {

constexpr char kSourceFile[] = "vezovavu\\odbc-catalog";
constexpr int kNameSize = 129;       // a name's buffer: the names of the drivers here are shorter
constexpr SQLUSMALLINT kTableColumn = 3;   // TABLE_NAME of SQLTables' result
constexpr SQLUSMALLINT kColumnColumn = 4;  // COLUMN_NAME of SQLColumns' result

// Where the names go.
struct NameList {
    char* names;  // the caller's buffer
    int size;     // its bytes
    int used;     // bytes of the names so far
    int count;    // names so far
};

// 1 when name is among the names listed so far.
int Odbc_Listed(const NameList* list, const char* name) {
    for (int at = 0; at < list->used; at += static_cast<int>(strlen(list->names + at)) + 1) {
        if (strcmp(list->names + at, name) == 0) return 1;
    }
    return 0;
}

// Adds the name of each row of the open result from column (a name the
// list holds already, an empty one and one past the buffer's room left
// out) until the rows end or a fetch fails.
void Odbc_TakeNames(SQLHSTMT statement, SQLUSMALLINT column, NameList* list) {
    char name[kNameSize];
    SQLLEN indicator = 0;
    if (!Odbc_Succeeded(SQLBindCol(statement, column, SQL_C_CHAR, name, sizeof name, &indicator))) return;
    while (Odbc_Succeeded(SQLFetch(statement))) {
        if (indicator <= 0 || indicator >= kNameSize) continue;
        name[indicator] = 0;
        int length = static_cast<int>(indicator) + 1;
        if (list->used + length > list->size || Odbc_Listed(list, name)) continue;
        memcpy(list->names + list->used, name, static_cast<size_t>(length));
        list->used += length;
        list->count++;
    }
    SQLFreeStmt(statement, SQL_UNBIND);
    SQLFreeStmt(statement, SQL_CLOSE);
}

}  // namespace

int Odbc_ListNames(OdbcConnection* connection, char* names, int size, int* count) {
    CORE_REQUIRE_POINTER(kSourceFile, connection);
    CORE_REQUIRE_POINTER(kSourceFile, names);
    CORE_REQUIRE_POINTER(kSourceFile, count);
    *count = 0;
    SQLHSTMT statement = SQL_NULL_HSTMT;
    if ((connection->stateFlags & ODBC_CONNECTED) == 0 ||
        !Odbc_Succeeded(SQLAllocStmt(connection->connection, &statement))) {
        return 0;
    }
    NameList list = {names, size, 0, 0};
    SQLCHAR every[] = "%";
    if (Odbc_Succeeded(SQLTables(statement, nullptr, 0, nullptr, 0, every, SQL_NTS, nullptr, 0))) {
        Odbc_TakeNames(statement, kTableColumn, &list);
    }
    if (Odbc_Succeeded(SQLColumns(statement, nullptr, 0, nullptr, 0, every, SQL_NTS, nullptr, 0))) {
        Odbc_TakeNames(statement, kColumnColumn, &list);
    }
    SQLFreeStmt(statement, SQL_DROP);
    *count = list.count;
    return list.count > 0;
}
