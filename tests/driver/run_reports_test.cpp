/*
 * Checks, character for character, the two texts a run reports: the tab-separated table (header
 * and one row per entry) and the summary for people. The tests build RunEntry values by hand, set
 * only the fields they care about, and compare the strings that resultsRow and runSummary return,
 * so no shader is compiled and no file written. Because the expected texts are exact, a change of
 * spacing, rounding or sort order in either function shows up here.
 */
#include "driver/run_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillwork {
namespace {

// The other facts keep their defaults, so interruptedOf is unset and the summary starts with its
// time line.
RunFacts factsOf(uint64_t wallNanoseconds, uint32_t workers) {
  RunFacts facts;
  facts.wallNanoseconds = wallNanoseconds;
  facts.settings.jobs = workers;
  return facts;
}

// Sizes, times and the signed flag stay at their defaults, which a row prints as 0.
RunEntry entry(std::string name, std::string kind, std::string stage, std::string error = "") {
  RunEntry e;
  e.name = std::move(name);
  e.kind = std::move(kind);
  e.step = std::move(stage);
  e.error = std::move(error);
  return e;
}

// The summary without its first line, whose wall time differs between runs.
std::string summaryAfterTimeLine(const std::string& summary) { return summary.substr(summary.find('\n') + 1); }

TEST(RunReports, HeaderIsExact) {
  EXPECT_EQ(kResultsHeader,
            "name\tkind\tstage\thlsl\tdxil\tspirv\tsigned\ttranslate_ms\tdxil_ms\tspirv_ms\terror\twarnings\n");
}

TEST(RunReports, RowColumnsAndGeneralNumberFormat) {
  // Tab, newline and carriage return in a text each become one space, since a raw one would split
  // the row; the final \r is why "two " ends in a space.
  RunEntry e = entry("water_ps", "PS", "dxil", "line one\nline\ttwo\r");
  e.hlsl = 18234;
  e.dxil = 0;
  e.spirv = 4096;
  e.signed_ = false;
  // Times print with six significant digits: 1234.5678 gives 1234.57, and 0.0000123 switches to
  // the exponent form 1.23e-05.
  e.translate_ms = 12.5;
  e.dxil_ms = 1234.5678;
  e.spirv_ms = 0.0000123;
  e.warnings = "first | second\tpart";
  EXPECT_EQ(resultsRow(e),
            "water_ps\tPS\tdxil\t18234\t0\t4096\t0\t12.5\t1234.57\t1.23e-05\tline one line two \tfirst | second part\n");
}

TEST(RunReports, UnreadableContainerRowHasEmptyKindAndZeros) {
  // Empty texts still keep their tabs, so the row has all twelve columns.
  EXPECT_EQ(resultsRow(entry("junk", "", "parse", "file too short")),
            "junk\t\tparse\t0\t0\t0\t0\t0\t0\t0\tfile too short\t\n");
}

TEST(RunReports, SignedReadsOne) {
  RunEntry e = entry("a", "VS", "ok");
  e.signed_ = true;
  e.dxil = 100;
  EXPECT_EQ(resultsRow(e), "a\tVS\tok\t0\t100\t0\t1\t0\t0\t0\t\t\n");
}

TEST(RunReports, EmptyRunSummary) {
  // With no entries, both the outcome lines and the failure lines drop out, leaving just the time
  // and size lines.
  std::string summary = runSummary({}, factsOf(1'500'000'000, 3));
  EXPECT_EQ(summary,
            "Run time 1.50 s (wall), 3 threads; total per step: translate 0.0 s, DXIL 0.0 s, SPIR-V 0.0 s\n"
            "Sizes: HLSL 0, DXIL 0 (0 signed), SPIR-V 0 bytes; shaders with warnings 0\n");
}

// A stopped run says first how far it came; the rest is the summary of
// what it finished.
TEST(RunReports, StoppedRunSaysSoFirst) {
  RunFacts facts = factsOf(1'500'000'000, 3);
  facts.interruptedOf = 40;
  std::vector<RunEntry> entries = {entry("a", "PS", "ok")};
  std::string summary = runSummary(entries, facts);
  EXPECT_EQ(summary.substr(0, summary.find('\n') + 1), "Interrupted after 1 of 40 containers\n");
  // The summary above was built before this reset, so cutting off its first line must leave
  // exactly what an uninterrupted run prints.
  facts.interruptedOf.reset();
  EXPECT_EQ(summary.substr(summary.find('\n') + 1), runSummary(entries, facts));
}

TEST(RunReports, TimeLineAddsUpEveryWorkersSteps) {
  std::vector<RunEntry> entries = {entry("a", "PS", "ok"), entry("b", "VS", "ok")};
  // Translation adds up to 1200 + 300 ms = 1.5 s, while 49 ms of SPIR-V rounds down to 0.0 s.
  entries[0].translate_ms = 1200;
  entries[1].translate_ms = 300;
  entries[0].dxil_ms = 2500;
  entries[1].spirv_ms = 49;
  std::string summary = runSummary(entries, factsOf(987'654'321, 2));
  EXPECT_EQ(summary.substr(0, summary.find('\n') + 1),
            "Run time 0.99 s (wall), 2 threads; total per step: translate 1.5 s, DXIL 2.5 s, SPIR-V 0.0 s\n");
}

TEST(RunReports, OutcomesSortByBytesAndFailuresByCountThenKeyDescending) {
  // Outcomes are keyed by kind and stage, so the empty kind of "c" sorts first. Failures are keyed
  // by stage and message without the kind: the dxil pair leads with its count of 2, then the
  // single ones run backwards from "translate: unknown" to "parse".
  std::vector<RunEntry> entries = {
      entry("a", "VS", "translate", "unknown opcode 99"),
      entry("b", "PS", "ok"),
      entry("c", "", "parse", "file too short"),
      entry("d", "PS", "dxil", "x.hlsl:1:1: error: bad"),
      entry("e", "VS", "ok"),
      entry("f", "PS", "dxil", "x.hlsl:1:1: error: bad"),
      entry("g", "PS", "ok"),
      entry("h", "VS", "translate", "a\tb\nc"),
  };
  entries[1].hlsl = 10;
  entries[1].dxil = 20;
  entries[1].signed_ = true;
  entries[1].spirv = 30;
  entries[4].hlsl = 1;
  entries[4].warnings = "w";
  EXPECT_EQ(summaryAfterTimeLine(runSummary(entries, factsOf(0, 1))),
            "   parse         1\n"
            "  PS dxil        2\n"
            "  PS ok          2\n"
            "  VS ok          1\n"
            "  VS translate   2\n"
            "Sizes: HLSL 11, DXIL 20 (1 signed), SPIR-V 30 bytes; shaders with warnings 1\n"
            "      2  dxil: x.hlsl:1:1: error: bad\n"
            "      1  translate: unknown opcode 99\n"
            "      1  translate: a b c\n"
            "      1  parse: file too short\n");
}

// A message that names a file groups by its text with the path left out,
// so a folder that vanished is one failure, not one per file; the rows keep
// every path. The summary shows control characters as '?'.
TEST(RunReports, FailuresNamingTheirFilesGroupWithThePathLeftOut) {
  // The error differs per name while errorGroup does not, so "a", "b" and "c" count as one failure
  // of 3.
  auto cannotRead = [](const std::string& name, const std::string& reason) {
    RunEntry e = entry(name, "", "parse", "cannot read /in/" + name + ".fxo: " + reason);
    e.errorGroup = "cannot read <path>: " + reason;
    return e;
  };
  std::vector<RunEntry> entries = {
      cannotRead("a", "No such file or directory"),
      cannotRead("b", "No such file or directory"),
      cannotRead("c\x1b[2J", "No such file or directory"),
      cannotRead("d", "not a regular file"),
      entry("e", "PS", "translate", "bad\x1b[2J\tname"),
  };
  EXPECT_EQ(summaryAfterTimeLine(runSummary(entries, factsOf(0, 1))),
            "   parse         4\n"
            "  PS translate   1\n"
            "Sizes: HLSL 0, DXIL 0 (0 signed), SPIR-V 0 bytes; shaders with warnings 0\n"
            "      3  parse: cannot read <path>: No such file or directory\n"
            "      1  translate: bad?[2J name\n"
            "      1  parse: cannot read <path>: not a regular file\n");
  // The row takes the full error, not its group form, and keeps the escape byte that the summary
  // replaces.
  EXPECT_EQ(resultsRow(entries[2]), "c\x1b[2J\t\tparse\t0\t0\t0\t0\t0\t0\t0\tcannot read /in/c\x1b[2J.fxo: No such file or directory\t\n");
}

TEST(RunReports, LongOutcomeKeysAreWrittenInFull) {
  std::vector<RunEntry> entries = {entry("a", "PS", "ok")};
  entries[0].kind = "PS-with-a-long-kind";
  // The key has 22 characters, more than the padded column, so a single space separates it from
  // the count; 27 characters are that whole line with its newline.
  EXPECT_EQ(summaryAfterTimeLine(runSummary(entries, factsOf(0, 1))).substr(0, 27), "  PS-with-a-long-kind ok 1\n");
}

}  // namespace
}  // namespace quillwork
