/*
 * Compares generated text with an expectation and explains a mismatch as a line diff. sameText
 * first normalises the expectation through dedent, then sameLines compares bytes and only on a
 * difference splits both sides into lines for lineDiff. The actual text is never normalised, so
 * its tabs and line feeds must match exactly.
 */
#include "support/text_compare.h"

#include <algorithm>
#include <sstream>

namespace quillwork::test {
namespace {

// Counts blanks only: a line that starts with a tab has an indentation of 0.
size_t leadingBlanks(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

bool isBlank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// A short line diff: every line of either side from the first difference on,
// numbered, marked - (expected) and + (actual), up to a few lines past the
// last difference.
std::string lineDiff(const std::vector<std::string>& want, const std::vector<std::string>& got) {
  size_t first = 0;
  while (first < want.size() && first < got.size() && want[first] == got[first]) ++first;
  size_t wantEnd = want.size(), gotEnd = got.size();
  // Trims the common tail but stops at first, so no line counts as both head and tail. For a, b, c
  // against a, x, c, first is 1 and both ends are 2, leaving b and x.
  while (wantEnd > first && gotEnd > first && want[wantEnd - 1] == got[gotEnd - 1]) {
    --wantEnd;
    --gotEnd;
  }
  // Tabs and carriage returns are spelled out, since a tab and a run of blanks would look alike in
  // the failure.
  auto visible = [](const std::string& line) {
    std::string shown;
    for (char c : line) {
      if (c == '\t') shown += "\\t";
      else if (c == '\r') shown += "\\r";
      else shown += c;
    }
    return shown;
  };
  std::ostringstream out;
  size_t from = first >= 2 ? first - 2 : 0;
  for (size_t i = from; i < first; ++i) out << "  " << (i + 1) << "   " << visible(want[i]) << "\n";
  for (size_t i = first; i < wantEnd; ++i) out << "  " << (i + 1) << " - " << visible(want[i]) << "\n";
  for (size_t i = first; i < gotEnd; ++i) out << "  " << (i + 1) << " + " << visible(got[i]) << "\n";
  // The trailing context is numbered by the expected text, whose line numbers can differ from the
  // actual ones.
  for (size_t i = wantEnd; i < std::min(want.size(), wantEnd + 2); ++i)
    out << "  " << (i + 1) << "   " << visible(want[i]) << "\n";
  return out.str();
}

}  // namespace

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string dedent(std::string_view text) {
  if (!text.empty() && text.front() == '\n') text.remove_prefix(1);
  std::vector<std::string> lines = splitLines(text);
  // A last line that ends in a line feed is part of the text and stays, even when blank.
  if (!lines.empty() && isBlank(lines.back()) && text.back() != '\n') lines.pop_back();
  size_t common = std::string::npos;
  for (const std::string& line : lines) {
    // Blank lines don't count here, or an empty one would force the common indentation to 0.
    if (!isBlank(line)) common = std::min(common, leadingBlanks(line));
  }
  if (common == std::string::npos) common = 0;
  std::string out;
  for (const std::string& line : lines) {
    std::string_view rest = isBlank(line) ? std::string_view() : std::string_view(line).substr(common);
    size_t blanks = leadingBlanks(rest);
    // Blanks short of a full four stay blanks: six left over become one tab and two blanks.
    out.append(blanks / 4, '\t');
    out.append(rest.substr(blanks / 4 * 4));
    out += '\n';
  }
  return out;
}

testing::AssertionResult sameLines(std::string_view actual, std::string_view expected) {
  if (actual == expected) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "text differs (line numbers of the expected text; - expected, + actual):\n"
                                     << lineDiff(splitLines(expected), splitLines(actual));
}

testing::AssertionResult sameText(std::string_view actual, std::string_view expected) {
  return sameLines(actual, dedent(expected));
}

}  // namespace quillwork::test
