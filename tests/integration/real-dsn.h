// real-dsn: the data sources of the integration tests, from the environment.
//
// The test servers' script exports ODBCINI (the odbc.ini holding the data
// sources), QUERIST_SQLITE_DSN, QUERIST_PG_DSN and QUERIST_MY_DSN (each set
// only when its data source is there) and QUERIST_TEST_USER /
// QUERIST_TEST_PASSWORD (the account on the servers). A test that needs a
// missing data source fails when CI is "true" and is skipped otherwise.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// The value of an environment variable, or null when it is unset or empty.
inline const char* RealDsn_Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != 0 ? value : nullptr;
}

// 1 when the tests run in continuous integration, where nothing may be skipped.
inline int RealDsn_InCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// The account of the test servers; null when the variable is unset.
inline const char* RealDsn_User() {
    return RealDsn_Variable("QUERIST_TEST_USER");
}
inline const char* RealDsn_Password() {
    return RealDsn_Variable("QUERIST_TEST_PASSWORD");
}

// In a test body: declares `const char* dsn` with the data source named by
// the environment variable, or ends the test (failure in CI, else skipped).
#define REAL_DSN_REQUIRE(dsn, variable)                                  \
    const char* dsn = RealDsn_Variable(variable);                        \
    if (dsn == nullptr) {                                                \
        if (RealDsn_InCi()) {                                            \
            FAIL() << (variable) << " is not set (CI requires it)";      \
        }                                                                \
        GTEST_SKIP() << (variable) << " is not set";                     \
    }
