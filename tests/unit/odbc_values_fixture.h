// A connected request over the fake driver manager, for the tests of result
// columns and value rendering: a test scripts columns and rows, executes, and
// reads back what the layer described, bound and rendered.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core_start.h"
#include "fake-odbc.h"
#include "odbc.h"
#include "sys.h"
#include "tarn-core.h"

class OdbcValues : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartCoreOnce("test_odbc", 0x7FFFFFFF); }

    void SetUp() override {
        FakeOdbc_Reset();
        ASSERT_EQ(Odbc_Create(&connection), 1);
        ASSERT_EQ(Odbc_Connect(connection, "fake", "user", "pass"), 1);
        ASSERT_EQ(Odbc_CreateRequest(&request, connection, 0, 0), 1);
    }

    void TearDown() override {
        Odbc_DestroyRequest(&request);
        Odbc_Disconnect(connection);
        Odbc_Destroy(&connection);
    }

    // Scripts the columns, executes, and expects the columns described.
    void Execute(const FakeColumn* columns, int count) {
        FakeOdbc_SetColumns(columns, count);
        ASSERT_EQ(Odbc_Execute(request, "select"), 1);
        ASSERT_EQ(request->columnCount, count);
    }

    // One integer column of a whole block of rows (1 to kFullBlock) and more
    // rows after them, the block's rows fetched: the next fetch calls the
    // driver (a block of fewer rows would have ended the result).
    static constexpr int kFullBlock = 100;
    void ExecuteFullBlock(int more) {
        FakeColumn column = {"C", 4, 10};
        Execute(&column, 1);
        for (int v = 1; v <= kFullBlock + more; v++) {
            FakeValue value = FakeOdbc_Int(v);
            FakeOdbc_AddRow(&value);
        }
        for (int v = 1; v <= kFullBlock; v++) ASSERT_EQ(Odbc_Fetch(request), 1);
    }

    // One column of the given type and size holding one row with value.
    void ExecuteOne(int sqlType, uint64_t size, const FakeValue& value) {
        FakeColumn column = {"C", sqlType, size};
        Execute(&column, 1);
        FakeOdbc_AddRow(&value);
        ASSERT_EQ(Odbc_Fetch(request), 1);
    }

    // The rendered text of a column, checked to be terminated within size,
    // with the length Odbc_PlaceText stores for it.
    std::string Text(int index, int size = 320, int* result = nullptr) {
        std::string buffer(static_cast<size_t>(size) + 16, '\x7F');
        int length = -1;
        int r = Odbc_PlaceText(request, index, &buffer[0], size, &length);
        if (result != nullptr) *result = r;
        size_t end = buffer.find('\0');
        EXPECT_LT(end, static_cast<size_t>(size)) << "no terminator inside the buffer";
        EXPECT_EQ(buffer.substr(static_cast<size_t>(size), 16), std::string(16, '\x7F'))
            << "written past the buffer";
        EXPECT_EQ(static_cast<size_t>(length), end) << "the stored length is not the text's";
        return end < buffer.size() ? buffer.substr(0, end) : buffer;
    }

    // Captures standard output from here on, what earlier steps held back written out first.
    static void StartCapture() {
        Core_Flush();
        testing::internal::CaptureStdout();
    }
    static std::string Captured() {
        Core_Flush();
        return testing::internal::GetCapturedStdout();
    }

    OdbcConnection* connection = nullptr;
    OdbcRequest* request = nullptr;
};
