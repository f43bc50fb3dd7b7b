// Shared helpers of the string module's tests: the core started once as the
// tool starts it, console output captured, and aborts run in a child process.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core_start.h"
#include "sys.h"
#include "tarn-core.h"
#include "tarn-str.h"

// Starts the core with the tool's flags (console only, no message box) the
// first time it is called; later calls do nothing.
inline void StrTest_StartCore() {
    StartCoreOnce("test_str", 0);
}

// What body wrote to the console; the core's buffered writer is flushed on
// both sides so that only body's output is caught.
template <class F>
std::string StrTest_Console(F body) {
    return Captured(body);
}

// Runs body in a death-test child, which must end with exit code 1 after
// writing exactly the abort text whose message matches the regular
// expression `message`, located in the string module's file `file`
// ("tarn-str" or "tarn-fmt").
template <class F>
void StrTest_ExpectAbort(F body, const std::string& message, const std::string& file) {
    Core_Flush();
    testing::internal::CaptureStdout();
    EXPECT_EXIT(body(), testing::ExitedWithCode(1), "");
    std::string out = testing::internal::GetCapturedStdout();
    std::regex expected("\n\nABORT: " + message + "       \\(vezovavu\\\\" + file + "/[0-9]+\\)\n");
    EXPECT_TRUE(std::regex_match(out, expected)) << "abort output: [" << out << "]";
}
