/*
 * Tables of input and expected output for the helpers that cut messages down to one line, plus a
 * check of how a caught exception becomes text. Each loop streams the input into the failure
 * message, so a failing row can be told from the others.
 */
#include "batch/message_text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quillwork {
namespace {

// The first line with "error" anywhere in it wins, even inside a word such as "terror". Without
// one, the first line that is not empty is taken, and without that the result is empty.
TEST(FirstErrorLine, PicksTheLineAReaderNeeds) {
  struct Case {
    const char* messages;
    const char* line;
  };
  Case cases[] = {
      {"", ""},
      {"\n\r\n\n", ""},
      {"a.hlsl:2:5: warning: w\r\na.hlsl:3:1: error: e\r\n", "a.hlsl:3:1: error: e"},
      {"first note\nsecond note\n", "first note"},
      {"\n\nonly line", "only line"},
      {"a.hlsl:1:1: Error: capital\nnext", "a.hlsl:1:1: Error: capital"},
      {"error\nlater error line", "error"},
      {"x\nerror", "error"},
      {"note\nterror\n", "terror"},
      {"note\nerro\nerrors found\n", "errors found"},
      {"line\r\r\nnote\r\n", "line\r"},  // one carriage return is removed, not all
      {"warning: first\nfatal error: second\nerror: third\n", "fatal error: second"},
  };
  for (const Case& c : cases) EXPECT_EQ(firstErrorLine(c.messages), c.line) << c.messages;
}

// Each tab, carriage return and newline becomes one space, so "\r\n" gives two and the length
// stays the same.
TEST(FlattenLineBreaks, ReplacesTabsAndBreaksOnly) {
  struct Case {
    std::string in, out;
  };
  Case cases[] = {{"", ""},
                  {"plain text", "plain text"},
                  {"a\tb\nc\r\nd", "a b c  d"},
                  {"\n\n", "  "},
                  {"keep \v\f \x01 and \xC3\xA9", "keep \v\f \x01 and \xC3\xA9"}};
  for (const Case& c : cases) EXPECT_EQ(flattenLineBreaks(c.in), c.out) << c.in;
}

// The thrown 42 does not derive from std::exception, so it has no what() to show.
TEST(ExceptionText, StandardExceptionsGiveWhatOthersAFixedText) {
  EXPECT_EQ(exceptionText(std::make_exception_ptr(std::runtime_error("disk gone"))), "disk gone");
  EXPECT_EQ(exceptionText(std::make_exception_ptr(42)), "unknown exception");
}

}  // namespace
}  // namespace quillwork
