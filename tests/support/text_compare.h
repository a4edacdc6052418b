// Comparing generated text with the text a test expects, written as a raw
// string that looks like the output: on a mismatch the failure shows a
// line-numbered diff instead of two walls of text.
//
//   EXPECT_TEXT(body, R"(
//       {
//           r1.x = saturate(ps);
//       }
//   )");
//
// The expected text loses its first line break and its common indentation,
// and its blank-only last line; tabs in the output may be written as four
// blanks' worth of indentation in the test (see dedent).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quillwork::test {

// The lines of a text, split at line feeds; a text that ends with a line feed
// has no empty last line.
std::vector<std::string> splitLines(std::string_view text);

// A raw-string expectation as the output reads: the line break after the
// opening quote and the indentation before the closing one are dropped, the
// indentation common to all lines is removed, and every further four blanks
// of a line's indentation become one tab, as the generator indents.
std::string dedent(std::string_view text);

// Success when actual equals expected byte for byte, else a failure carrying a
// line-numbered diff.
testing::AssertionResult sameLines(std::string_view actual, std::string_view expected);
// The same against dedent(expected).
testing::AssertionResult sameText(std::string_view actual, std::string_view expected);

}  // namespace quillwork::test

#define EXPECT_TEXT(actual, expected) EXPECT_TRUE(::quillwork::test::sameText((actual), (expected)))
#define ASSERT_TEXT(actual, expected) ASSERT_TRUE(::quillwork::test::sameText((actual), (expected)))
