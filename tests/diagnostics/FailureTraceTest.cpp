// The failure trace macros: each evaluates its expression once, passes its
// result through, and writes a line with the result, the expression and its
// place only for a failure at a debug level other than 0.
#include <gtest/gtest.h>

#include <string>

#include "log/FailureTrace.h"

namespace {

constexpr HRESULT kFailure = static_cast<HRESULT>(0x80070005u);

// A call whose result the macros see, counting how often it was made.
struct Call {
  HRESULT result = QX_S_OK;
  int calls = 0;
  HRESULT Make() {
    ++calls;
    return result;
  }
};

// A level read by counting, to show that the level is evaluated once too.
struct Level {
  uint32_t value = 0;
  int reads = 0;
  uint32_t Read() {
    ++reads;
    return value;
  }
};

// The line wanted for a failure of kFailure from "call.Make()" at line of
// this file.
std::string FailureLine(int line) {
  return "wherewit: 0x80070005 from call.Make() at diagnostics/FailureTraceTest.cpp:" +
         std::to_string(line) + "\n";
}

HRESULT ReturnIfFailed(Level& level, Call& call, bool* reachedEnd) {
  *reachedEnd = false;
  WW_RETURN_IF_FAILED(level.Read(), call.Make());
  *reachedEnd = true;
  return static_cast<HRESULT>(7);
}
const int kReturnIfFailedLine = __LINE__ - 4;

TEST(FailureTrace, EachMacroEvaluatesOnceAndPassesTheResultThrough) {
  struct Case {
    HRESULT result;
    uint32_t level;
  } cases[] = {{QX_S_OK, 0},  {QX_S_OK, 1},  {QX_S_FALSE, 1},
               {kFailure, 0}, {kFailure, 1}, {kFailure, 0x10}};
  for (const Case& c : cases) {
    SCOPED_TRACE("result " + std::to_string(c.result) + " level " + std::to_string(c.level));
    const bool failed = QX_FAILED(c.result);
    testing::internal::CaptureStdout();

    Call call{c.result};
    Level level{c.level};
    EXPECT_EQ(WW_LOG_IF_FAILED(level.Read(), call.Make()), c.result);
    EXPECT_EQ(call.calls, 1);
    EXPECT_EQ(level.reads, 1);

    call = Call{c.result};
    level = Level{c.level};
    EXPECT_EQ(WW_FAILED_LOGGED(level.Read(), call.Make()), failed);
    EXPECT_EQ(call.calls, 1);
    EXPECT_EQ(level.reads, 1);

    call = Call{c.result};
    level = Level{c.level};
    bool reachedEnd = false;
    EXPECT_EQ(ReturnIfFailed(level, call, &reachedEnd), failed ? c.result : 7);
    EXPECT_EQ(reachedEnd, !failed);
    EXPECT_EQ(call.calls, 1);
    EXPECT_EQ(level.reads, 1);

    call = Call{c.result};
    level = Level{c.level};
    WW_IGNORE_RESULT(level.Read(), call.Make(), "the test says so");
    EXPECT_EQ(call.calls, 1);
    EXPECT_EQ(level.reads, 1);

    // An absence that is ordinary writes nothing, whatever the level.
    call = Call{c.result};
    EXPECT_EQ(WW_MAY_BE_ABSENT(call.Make()), c.result);
    EXPECT_EQ(call.calls, 1);

    const std::string out = testing::internal::GetCapturedStdout();
    if (!failed || c.level == 0) {
      EXPECT_EQ(out, "");
    } else {
      // One line per macro, in the order above, each with its own place.
      const std::string::size_type first = out.find("wherewit: 0x80070005 from call.Make() at ");
      ASSERT_EQ(first, 0u) << out;
      EXPECT_NE(out.find(FailureLine(kReturnIfFailedLine)), std::string::npos) << out;
      EXPECT_NE(out.find("wherewit: 0x80070005 ignored (the test says so) from call.Make() at "
                         "diagnostics/FailureTraceTest.cpp:"),
                std::string::npos)
          << out;
      int lines = 0;
      for (char ch : out) lines += ch == '\n';
      EXPECT_EQ(lines, 4) << out;
    }
  }
}

TEST(FailureTrace, TheLineNamesTheExpressionAndItsPlace) {
  Call call{kFailure};
  testing::internal::CaptureStdout();
  const int line = __LINE__ + 1;
  WW_LOG_IF_FAILED(1, call.Make());
  WW_TRACE(1, "no %s table in library %lld", "files", 3LL);
  const int stepLine = __LINE__ - 1;
  WW_TRACE(0, "silent %d", 1);
  // A step text longer than the buffer is cut, not overrun.
  const std::string longText(400, 'x');
  WW_TRACE(1, "%s", longText.c_str());
  const int longLine = __LINE__ - 1;
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            FailureLine(line) +
                "wherewit: no files table in library 3 at diagnostics/FailureTraceTest.cpp:" +
                std::to_string(stepLine) + "\n" + "wherewit: " + std::string(255, 'x') +
                " at diagnostics/FailureTraceTest.cpp:" + std::to_string(longLine) + "\n");
}

TEST(FailureTrace, ThePlaceIsTheLastTwoPathComponents) {
  struct Case {
    const char* file;
    const char* wanted;
  } cases[] = {
      {"/work/src/library/LibraryScan.cpp", "library/LibraryScan.cpp"},
      {"C:\\src\\cloud\\QXCloudProtocol.cpp", "cloud/QXCloudProtocol.cpp"},
      {"library/LibraryScan.cpp", "library/LibraryScan.cpp"},
      {"LibraryScan.cpp", "LibraryScan.cpp"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string place = TracePlace(c.file);
    for (char& ch : place) {
      if (ch == '\\') ch = '/';
    }
    EXPECT_EQ(place, c.wanted) << c.file;
  }
  EXPECT_STREQ(TracePlace(nullptr), "");
}

}  // namespace
