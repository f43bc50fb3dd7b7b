// The steps that the files of the odbc layer share and that are no part of
// its contract (odbc.h). Only odbc*.cpp include it.
#pragma once

#include <cstdint>

#include "odbc.h"

// A 64-bit length as the 32-bit number a message shows, held at the limits.
int32_t Odbc_Clamp32(int64_t value);
// Releases every slot's bound buffer and then the column array; leaves the
// request without columns or slots. Nothing for a request without an array.
void Odbc_FreeColumns(OdbcRequest* request);
// The fast rendering (ODBC_FAST_*) of a column of this SQL type bound as
// this C type: one for the fixed value forms and the bound text types,
// ODBC_FAST_NONE for every other.
int32_t Odbc_FastRendering(int sqlType, int cType);

// What an SQL text does to the session's transaction, by its first words
// (case ignored, blanks and a final semicolon allowed).
enum : int {
    ODBC_TX_NONE = 0,        // nothing the layer follows
    ODBC_TX_BEGIN,           // BEGIN [WORK | TRANSACTION | ...], START TRANSACTION
    ODBC_TX_COMMIT,          // COMMIT [WORK | TRANSACTION], END [WORK | TRANSACTION]
    ODBC_TX_ROLLBACK,        // ROLLBACK [WORK | TRANSACTION], ABORT; not ROLLBACK TO
    ODBC_TX_AUTOCOMMIT_OFF,  // SET [SESSION] [@@]autocommit = 0 | OFF | FALSE
    ODBC_TX_AUTOCOMMIT_ON,   // the same with 1 | ON | TRUE
};
int Odbc_TransactionEffect(const char* text);
