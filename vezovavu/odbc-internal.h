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
