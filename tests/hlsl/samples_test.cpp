// The bundled sample corpus (samples/*.fxo, written by tools/make_samples):
// every sample translates, the corpus keeps covering what it was made to
// cover, and a few samples' HLSL is held as golden text.
//
// QW_UPDATE_GOLDEN=1 rewrites the golden files from the current output.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "container/container_reader.h"
#include "microcode/microcode_fields.h"
#include "hlsl/prelude.h"
#include "hlsl/translate_shader.h"
#include "support/test_paths.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;

fs::path samplesFolder() { return fs::path(test::kSourceDir) / "samples"; }
fs::path goldenFolder() { return fs::path(QW_TESTDATA_DIR) / "golden"; }

std::vector<fs::path> samplePaths() {
  std::vector<fs::path> paths;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(samplesFolder(), error)) {
    if (entry.path().extension() == ".fxo") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Sample {
  std::string name;
  ContainerReadResult read;
  TranslationResult translation;
};

Sample translateSample(const fs::path& path) {
  Sample s;
  s.name = path.stem().string();
  std::string bytes = readFile(path);
  s.read = readShaderContainer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (s.read.ok) s.translation = translateShader(s.read.container);
  return s;
}

// The prelude is shared by every shader and has tests of its own; golden
// files hold a marker in its place so that they change only with the
// generated part.
std::string withoutPrelude(std::string hlsl) {
  std::string_view prelude = preludeText();
  size_t at = hlsl.find(prelude);
  if (at != std::string::npos) hlsl.replace(at, prelude.size(), "// (prelude)\n");
  return hlsl;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first few lines that differ, with their line numbers, so a failure
// says what changed without dumping two whole shaders.
std::string lineDiff(const std::string& expected, const std::string& actual) {
  std::vector<std::string> want = splitLines(expected), got = splitLines(actual);
  std::ostringstream out;
  int shown = 0;
  for (size_t i = 0; i < std::max(want.size(), got.size()) && shown < 8; ++i) {
    const std::string* w = i < want.size() ? &want[i] : nullptr;
    const std::string* g = i < got.size() ? &got[i] : nullptr;
    if (w && g && *w == *g) continue;
    out << "line " << i + 1 << ":\n  golden: " << (w ? *w : "(none)") << "\n  actual: " << (g ? *g : "(none)") << "\n";
    ++shown;
  }
  out << "(" << want.size() << " golden lines, " << got.size() << " actual lines)";
  return out.str();
}

TEST(Samples, EveryBundledSampleTranslates) {
  std::vector<fs::path> paths = samplePaths();
  ASSERT_GE(paths.size(), 30u) << "samples missing from " << samplesFolder();
  for (const fs::path& path : paths) {
    Sample s = translateSample(path);
    ASSERT_TRUE(s.read.ok) << s.name << ": " << s.read.error;
    EXPECT_TRUE(s.translation.ok) << s.name << ": " << s.translation.error;
  }
}

TEST(Samples, CorpusCoversTheInstructionSet) {
  std::set<uint32_t> vectorOps, scalarOps, fetchOps, dimensions, cfOps;
  bool general = false, structured = false, dynamic = false, literals = false, predicated = false;
  for (const fs::path& path : samplePaths()) {
    Sample s = translateSample(path);
    if (!s.translation.ok) continue;
    general |= s.translation.generalControlFlow;
    structured |= !s.translation.generalControlFlow;
    dynamic |= s.translation.dynamicRegisters;
    literals |= s.translation.hlsl.find("static const float4 tzLiteral") != std::string::npos;
    const std::vector<uint32_t>& words = s.read.container.microcode;
    uint32_t bound = uint32_t(words.size() / 3);
    for (uint32_t slot = 0; slot < bound; ++slot) {
      for (CfWord cf : {CfWord{firstControlFlow(words[slot * 3], words[slot * 3 + 1])},
                        CfWord{secondControlFlow(words[slot * 3 + 1], words[slot * 3 + 2])}}) {
        cfOps.insert(cf.opcode());
        if (cf.isExec() && cf.execCount() != 0) bound = std::min(bound, cf.execAddress());
        if (!cf.isExec()) continue;
        for (uint32_t k = 0; k < cf.execCount(); ++k) {
          size_t at = size_t(cf.execAddress() + k) * 3;
          if (at + 2 >= words.size()) continue;
          if ((cf.execSequence() >> (2 * k)) & 1u) {
            FetchWords f{words[at], words[at + 1], words[at + 2]};
            fetchOps.insert(f.opcode());
            if (f.opcode() != kFetchVertex) dimensions.insert(f.dimension());
            predicated |= f.predicated();
          } else {
            AluWords a{words[at], words[at + 1], words[at + 2]};
            vectorOps.insert(a.vectorOpcode());
            scalarOps.insert(a.scalarOpcode());
            predicated |= a.predicated();
          }
        }
      }
    }
  }
  for (uint32_t op = 0; op < 30; ++op) EXPECT_TRUE(vectorOps.count(op)) << "vector opcode " << op;
  for (uint32_t op = 0; op <= 50; ++op) {
    if (op == 41) continue;  // no such opcode
    EXPECT_TRUE(scalarOps.count(op)) << "scalar opcode " << op;
  }
  for (uint32_t op : {0, 1, 16, 17, 18, 19, 24, 25, 26}) EXPECT_TRUE(fetchOps.count(op)) << "fetch opcode " << op;
  for (uint32_t d = 0; d < 4; ++d) EXPECT_TRUE(dimensions.count(d)) << "dimension " << d;
  for (uint32_t op = 0; op < 16; ++op) EXPECT_TRUE(cfOps.count(op)) << "control-flow opcode " << op;
  EXPECT_TRUE(general);
  EXPECT_TRUE(structured);
  EXPECT_TRUE(dynamic);
  EXPECT_TRUE(literals);
  EXPECT_TRUE(predicated);
}

class GoldenSampleTest : public testing::TestWithParam<const char*> {};

TEST_P(GoldenSampleTest, MatchesItsGoldenFile) {
  Sample s = translateSample(samplesFolder() / (std::string(GetParam()) + ".fxo"));
  ASSERT_TRUE(s.read.ok) << s.read.error;
  ASSERT_TRUE(s.translation.ok) << s.translation.error;
  std::string actual = withoutPrelude(s.translation.hlsl);
  fs::path golden = goldenFolder() / (std::string(GetParam()) + ".hlsl");
  const char* update = std::getenv("QW_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    fs::create_directories(golden.parent_path());
    std::ofstream(golden, std::ios::binary | std::ios::trunc) << actual;
    return;
  }
  ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; run with QW_UPDATE_GOLDEN=1 to write it";
  std::string expected = readFile(golden);
  EXPECT_TRUE(expected == actual) << GetParam() << " differs from " << golden << "\n" << lineDiff(expected, actual)
                                  << "\nIf the change is intended, rerun with QW_UPDATE_GOLDEN=1.";
}

INSTANTIATE_TEST_SUITE_P(Samples, GoldenSampleTest,
                         testing::Values("vs_skinning_loop", "vs_interpolators", "ps_sampling_2d", "ps_subroutines",
                                         "ps_forward_jumps"));

}  // namespace
}  // namespace quillwork
