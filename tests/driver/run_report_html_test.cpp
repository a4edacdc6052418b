// report.html: the JSON that carries the run into the page, which files the
// page links, and the page a run writes. A real JSON parser (Python's) reads
// the data back where one is installed; the page itself is tested in a
// browser by tests/browser.
#include "driver/run_report_html.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/run_reports.h"
#include "support/container_builder.h"
#include "support/dxc_standin.h"
#include "support/microcode_builder.h"
#include "support/process.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::TempDir;

std::string pageString(std::string_view text) {
  std::string out;
  appendPageJsonString(out, text);
  return out;
}

TEST(RunReportPage, StringsAreJsonThatCannotLeaveTheirElement) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain_name 01", R"("plain_name 01")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"</script><script>alert(1)</script>", R"("\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e")"},
      {"<!-- & -->", R"("\u003c!-- \u0026 --\u003e")"},
      {std::string("tab\tline\nnul\0end\x1f", 17), R"("tab\u0009line\u000anul\u0000end\u001f")"},
      // UTF-8 stays as it is, in every length.
      {"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80\""},
      // Each byte of what is not UTF-8 becomes the character of that byte.
      {"caf\xE9", R"("caf\u00e9")"},
      {"\xFF\xFE", R"("\u00ff\u00fe")"},
      {"\x80x", R"("\u0080x")"},
      {"\xE2\x9C", R"("\u00e2\u009c")"},              // cut short
      {"\xE2\x9C<", R"("\u00e2\u009c\u003c")"},        // cut short by markup
      {"\xC0\xAF", R"("\u00c0\u00af")"},              // overlong slash
      {"\xE0\x80\xAF", R"("\u00e0\u0080\u00af")"},    // overlong slash, three bytes
      {"\xED\xA0\x80", R"("\u00ed\u00a0\u0080")"},    // a surrogate
      {"\xF4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},  // above U+10FFFF
      {"\xF5\x80\x80\x80", R"("\u00f5\u0080\u0080\u0080")"},
  };
  for (const Case& c : cases) EXPECT_EQ(pageString(c.in), c.out) << c.in;
}

TEST(RunReportPage, PercentEncodingKeepsWhatEncodeUriComponentKeeps) {
  EXPECT_EQ(percentEncode("AZaz09-_.!~*'()"), "AZaz09-_.!~*'()");
  EXPECT_EQ(percentEncode("a b/c%d\"<>&#?"), "a%20b%2Fc%25d%22%3C%3E%26%23%3F");
  EXPECT_EQ(percentEncode("caf\xE9\xC3\xA9"), "caf%E9%C3%A9");
}

RunEntry entry(std::string name, std::string kind, std::string stage) {
  RunEntry e;
  e.name = std::move(name);
  e.kind = std::move(kind);
  e.step = std::move(stage);
  return e;
}

enum FileBit : unsigned {
  kHlsl = 1,
  kDxil = 2,
  kSpirv = 4,
  kFailedHlsl = 8,
  kDxilTxt = 16,
  kSpirvTxt = 32,
  kFailedAsm = 64,
  kAsm = 128,
};

// The number after the twelfth item of the only row (the rows' end is
// followed by the failure groups).
unsigned onlyRowFiles(const std::string& data) {
  size_t end = data.rfind("]],\"groups\":");
  size_t start = data.rfind(',', end - 1);
  return unsigned(std::stoul(data.substr(start + 1, end - start - 1)));
}

TEST(RunReportPage, LinksTheFilesTheRunWroteForEachOutcome) {
  struct Case {
    const char* what;
    const char* stage;
    uint64_t hlslSize, dxilSize, spirvSize;
    bool writeHlsl, dxil, spirv;
    unsigned files;
  };
  const Case cases[] = {
      {"both compiled", "ok", 900, 200, 100, false, true, true, kDxil | kSpirv},
      {"both compiled, HLSL written", "ok", 900, 200, 100, true, true, true, kHlsl | kDxil | kSpirv},
      {"translation only", "ok", 900, 0, 0, true, false, false, kHlsl},
      {"DXIL failed, SPIR-V compiled", "dxil", 900, 0, 100, false, true, true,
       kSpirv | kFailedHlsl | kDxilTxt | kFailedAsm},
      {"both failed", "dxil", 900, 0, 0, false, true, true, kFailedHlsl | kDxilTxt | kSpirvTxt | kFailedAsm},
      {"DXIL failed, no SPIR-V target", "dxil", 900, 0, 0, true, true, false,
       kHlsl | kFailedHlsl | kDxilTxt | kFailedAsm},
      {"SPIR-V failed", "spirv", 900, 200, 0, false, true, true, kDxil | kFailedHlsl | kSpirvTxt | kFailedAsm},
      {"not read", "parse", 0, 0, 0, true, true, true, 0},
      {"not translated", "translate", 0, 0, 0, true, true, true, 0},
      // A file that could not be written says so with the size 0.
      {"HLSL and objects not written", "ok", 0, 0, 0, true, true, false, 0},
      {"SPIR-V module not written", "ok", 900, 200, 0, false, true, true, kDxil},
  };
  for (const Case& c : cases) {
    RunEntry e = entry("s", "PS", c.stage);
    e.hlsl = c.hlslSize;
    e.dxil = c.dxilSize;
    e.spirv = c.spirvSize;
    RunFacts facts;
    facts.settings.writeHlsl = c.writeHlsl;
    facts.settings.dxil = c.dxil;
    facts.settings.spirv = c.spirv;
    EXPECT_EQ(onlyRowFiles(runPageData({e}, facts)), c.files) << c.what;
  }
}

// Disassembly is linked as the run writes it: a failed compile's in
// "failed" always, with --asm every read shader's in "asm", the ones the
// translator refused too.
TEST(RunReportPage, LinksTheDisassemblyTheRunWrote) {
  RunFacts facts;
  facts.settings.spirv = false;
  RunEntry failed = entry("f", "PS", "dxil");
  RunEntry ok = entry("k", "VS", "ok");
  ok.dxil = 200;
  RunEntry refused = entry("t", "VS", "translate");
  RunEntry unread = entry("p", "", "parse");
  EXPECT_EQ(onlyRowFiles(runPageData({failed}, facts)), kFailedHlsl | kDxilTxt | kFailedAsm);
  EXPECT_EQ(onlyRowFiles(runPageData({ok}, facts)), kDxil);
  facts.settings.writeAsm = true;
  EXPECT_EQ(onlyRowFiles(runPageData({failed}, facts)), kFailedHlsl | kDxilTxt | kFailedAsm | kAsm);
  EXPECT_EQ(onlyRowFiles(runPageData({ok}, facts)), kDxil | kAsm);
  EXPECT_EQ(onlyRowFiles(runPageData({refused}, facts)), kAsm);
  EXPECT_EQ(onlyRowFiles(runPageData({unread}, facts)), 0u);
}

// A stopped run's page says how far it came.
TEST(RunReportPage, DataOfAStoppedRunSaysSo) {
  RunFacts facts;
  std::vector<RunEntry> entries = {entry("a", "PS", "ok"), entry("b", "PS", "ok")};
  EXPECT_EQ(runPageData(entries, facts).find("\"interrupted\""), std::string::npos);
  facts.interruptedOf = 40;
  EXPECT_NE(runPageData(entries, facts).find(",\"interrupted\":[2,40],"), std::string::npos);
}

TEST(RunReportPage, DataTakesThePlaceOfTheMarkerOnce) {
  RunFacts facts;
  std::vector<RunEntry> entries = {entry("@RUN_DATA@", "PS", "ok")};
  std::string page = runReportPage(entries, facts);
  std::string data = runPageData(entries, facts);
  const std::string open = "<script type=\"application/json\" id=\"run-data\">";
  size_t at = page.find(open);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(page.substr(at + open.size(), data.size() + 9), data + "</script>");
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  // The marker is gone; what is left is the name.
  size_t first = page.find("@RUN_DATA@");
  EXPECT_EQ(first, page.find("\"@RUN_DATA@\"") + 1);
  EXPECT_EQ(page.find("@RUN_DATA@", first + 1), std::string::npos);
}

// The page counts failures as the summary does: a message that names a file
// by its group form, which the data carries for just those rows.
TEST(RunReportPage, DataCarriesTheGroupFormOfMessagesThatNameFiles) {
  TempDir dir;
  RunFacts facts;
  std::vector<RunEntry> entries = {entry("a", "", "parse"), entry("b", "PS", "ok"), entry("c", "", "parse"),
                                   entry("d", "VS", "translate")};
  for (size_t i : {size_t(0), size_t(2)}) {
    entries[i].error = "cannot read /in/" + entries[i].name + ".fxo: gone";
    entries[i].errorGroup = "cannot read <path>: gone";
  }
  entries[3].error = "bad";
  std::string data = runPageData(entries, facts);
  std::string group = pageString("cannot read <path>: gone");
  EXPECT_NE(data.find("\"groups\":[[0," + group + "],[2," + group + "]]}"), std::string::npos) << data;
  EXPECT_NE(data.find(pageString("cannot read /in/c.fxo: gone")), std::string::npos) << "the row keeps its path";
}

// Python's JSON parser reads the page's data element; the rows come back as
// results.tsv rows (numbers kept in the text they were written as, names as
// their bytes) so they can be compared with the table byte for byte.
const char* kReadPageData = R"(
import json, re, sys, urllib.parse
page = open(sys.argv[1], encoding='utf-8').read()
match = re.search(r'<script type="application/json" id="run-data">(.*?)</script>', page, re.S)
text = match.group(1)
assert '<' not in text and '>' not in text and '&' not in text
data = json.loads(text, parse_int=str, parse_float=str)
out = sys.stdout.buffer
for row in data['rows']:
    name = urllib.parse.unquote_to_bytes(row[13]) if len(row) > 13 else row[0].encode()
    fields = [name] + [v.encode() for v in row[1:12]]
    out.write(b'\t'.join(fields) + b'\n')
out.write(('facts %s|%s|%s|%s|%s|%s %s %s %s\n' % (data['folder'], data['out'], data['dxcFolder'], data['dxc'],
           data['filter'], data['jobs'], data['writeHlsl'], data['dxil'], data['spirv'])).encode())
)";

const fs::path kPython = "/usr/bin/python3";

// The parser runs on Linux; a Windows build tested under Wine could see the
// host's python3 but not start it.
bool havePython() {
#if defined(_WIN32)
  return false;
#else
  return fs::exists(kPython);
#endif
}

ProcessResult readPageData(const fs::path& page) {
  test::ProcessOptions options;
  options.binaryStdout = true;
  return test::runProcess(kPython, {"-c", kReadPageData, page.string()}, options);
}

TEST(RunReportPage, DataParsesAsJsonAndMatchesTheResultsRowsWithHostileTexts) {
  if (!havePython()) GTEST_SKIP() << "no python3 to parse the page's data with";
  std::vector<RunEntry> entries = {
      entry("</script><script>alert(1)</script>", "PS", "dxil"),
      entry("<!--", "VS", "ok"),
      entry("caf\xE9\xFF", "PS", "spirv"),
      entry("caf\xC3\xA9 \"quoted\" \\ &amp;", "", "parse"),
  };
  entries[0].error = "x.hlsl:1:1: error: <b>bold</b>\tand\r\nmore";
  entries[0].translate_ms = 0.0000123;
  entries[0].dxil_ms = 1234.5678;
  entries[0].spirv_ms = 12.5;
  entries[1].hlsl = 18446744073709551615u;
  entries[1].dxil = 4096;
  entries[1].signed_ = true;
  entries[1].warnings = "first <warning> | second\tpart";
  entries[2].error = "\"quotes\" and \\backslashes\\";
  entries[3].error = std::string("nul\0byte", 8);

  TempDir dir;
  RunFacts facts;
  facts.settings.folder = "in <folder>";
  facts.settings.outFolder = dir.path().string();
  facts.settings.dxcFolder = "dxc & co";
  facts.settings.filter = "</script>";
  facts.settings.jobs = 3;
  facts.settings.spirv = false;
  facts.dxcDescription = "dxcompiler 1.9";
  OutputTree tree({dir.path().string(), {}}, [](std::string_view text) { ADD_FAILURE() << text; });
  std::string error;
  ASSERT_TRUE(tree.hold(error)) << error;
  writeRunReportPage(entries, facts, tree);

  ProcessResult parsed = readPageData(dir / "report.html");
  ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
  std::string expected;
  for (const RunEntry& e : entries) expected += resultsRow(e);
  expected += "facts in <folder>|" + dir.path().string() + "|dxc & co|dxcompiler 1.9|</script>|3 False True False\n";
  EXPECT_EQ(parsed.out, expected);
}

// The run writes report.html beside results.tsv, with one data row per row
// of the table.
class RunReportPageCommand : public ::testing::Test {
 protected:
  fs::path in() const { return dir / "in"; }
  fs::path out() const { return dir / "out"; }
  TempDir dir;
};

std::vector<uint8_t> pixelShader(const std::string& marker) {
  test::Alu copy = test::Alu().vectorOp(0).dest(0, "xyzw").exportTo(0).src(1, test::Temp(0)).src(2, test::Temp(0));
  test::ContainerBuilder builder = test::ContainerBuilder::pixel();
  builder.microcode(test::Microcode().execEnd(copy).words()).interpolator(kUsageTexcoord, 0, 0);
  if (!marker.empty()) builder.floatConstant("//standin: " + marker, 0);
  return builder.build();
}

TEST_F(RunReportPageCommand, DataMatchesResultsTsvRowForRow) {
  if (!havePython()) GTEST_SKIP() << "no python3 to parse the page's data with";
  ASSERT_TRUE(test::writeFile(in() / "ok.fxo", pixelShader("")));
  ASSERT_TRUE(test::writeFile(in() / "dxil_fails.fxo", pixelShader("dxil-fail")));
  ASSERT_TRUE(test::writeFile(in() / "spirv_fails.fxo", pixelShader("spirv-fail warn")));
  ASSERT_TRUE(test::writeFile(in() / "junk.fxo", std::string("junk")));
  ProcessResult r = test::runQuillwork(
      {"run", in().string(), "--out", out().string(), "--dxc", test::kStandinDir, "--hlsl", "--jobs", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ProcessResult parsed = readPageData(out() / "report.html");
  ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
  std::string table = test::readTextFile(out() / "results.tsv");
  std::string rows = table.substr(kResultsHeader.size());
  EXPECT_EQ(parsed.out.substr(0, parsed.out.rfind("facts ")), rows);
  EXPECT_EQ(parsed.out.substr(parsed.out.rfind("facts ")),
            "facts " + in().string() + "|" + out().string() + "|" + test::kStandinDir + "|" +
                test::kStandinDescription + "||2 True True True\n");
}

TEST_F(RunReportPageCommand, UnwritablePageIsReportedAndFailsTheRun) {
  ASSERT_TRUE(test::writeFile(in() / "a.fxo", pixelShader("")));
  fs::create_directories(out() / "report.html");
  ProcessResult r = test::runQuillwork({"run", in().string(), "--out", out().string(), "--no-dxil", "--no-spirv"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, test::cannotWriteOverFolder(out() / "report.html") + "\n");
  // Everything else is still produced.
  std::string table = test::readTextFile(out() / "results.tsv");
  EXPECT_EQ(table.substr(kResultsHeader.size(), 8), "a\tPS\tok\t");
  EXPECT_NE(r.out.find("\n  PS ok          1\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace quillwork
