// The bundled sample corpus (samples/*.fxo, written by tools/make_samples):
// every sample translates, the corpus keeps covering what it was made to
// cover, and a few samples' HLSL is held as golden text.
//
// QW_UPDATE_GOLDEN=1 rewrites the golden files from the current output.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch/input_files.h"
#include "container/container_reader.h"
#include "hlsl/prelude.h"
#include "hlsl/translate_shader.h"
#include "microcode/control_flow_split.h"
#include "microcode/exec_block.h"
#include "microcode/microcode_fields.h"
#include "support/process.h"
#include "support/test_paths.h"
#include "support/text_compare.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;

fs::path samplesFolder() { return fs::path(test::kSourceDir) / "samples"; }
fs::path goldenFolder() { return fs::path(QW_TESTDATA_DIR) / "golden"; }

// Opening the folder with an error_code gives an empty list when the folder is missing instead of
// throwing, so a caller has to notice an empty result itself. EveryBundledSampleTranslates does
// that with its minimum count.
std::vector<fs::path> samplePaths() {
  std::vector<fs::path> paths;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(samplesFolder(), error)) {
    if (entry.path().extension() == ".fxo") paths.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting keeps the order of failures the same from
  // run to run and between machines.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// One sample carried through both stages. The translation is filled in only when the read
// succeeded, so check read.ok before trusting translation.error to explain a failure.
struct Sample {
  std::string name;
  ContainerReadResult read;
  TranslationResult translation;
};

Sample translateSample(const fs::path& path) {
  Sample s;
  s.name = path.stem().string();
  s.read = readContainerFile(path);
  if (s.read.ok) s.translation = translateShader(s.read.container);
  return s;
}

// The prelude's pieces have tests of their own; golden files hold only the
// marker lines of the pieces a shader carries, so that they change with the
// generated part and with the choice of pieces, not with the prelude's text.
std::string withoutPrelude(std::string hlsl) {
  std::string markers = "// (prelude)\n";
  std::span<const PreludePiece> pieces = preludePieces();
  std::string prelude;
  // The chosen pieces are joined in the order the index list gives, because the search below needs
  // the prelude as one unbroken run of text. A piece without a marker line is still cut out, but
  // leaves no trace in the result.
  for (size_t i : preludePiecesFor(hlsl)) {
    prelude += pieces[i].text;
    std::string_view text = pieces[i].text;
    // Keeps the first line with its newline. If a piece had no newline, npos + 1 wraps to 0 and
    // nothing is added.
    if (text.starts_with("// piece:")) markers += text.substr(0, text.find('\n') + 1);
  }
  size_t at = hlsl.find(prelude);
  // When the joined text is not found, the HLSL is returned whole, so a prelude that is laid out
  // differently shows up as a golden difference.
  if (at != std::string::npos) hlsl.replace(at, prelude.size(), markers);
  return hlsl;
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
    // A failed sample is reported by EveryBundledSampleTranslates; here it merely adds no
    // coverage.
    if (!s.translation.ok) continue;
    const ShaderInterface& facts = s.translation.shaderInterface;
    general |= facts.generalControlFlow;
    structured |= !facts.generalControlFlow;
    dynamic |= facts.dynamicRegisters;
    literals |= s.translation.hlsl.find("static const float4 tzLiteral") != std::string::npos;
    const std::vector<uint32_t>& words = s.read.container.microcode;
    for (uint64_t value : splitControlFlow(words)) {
      CfWord cf{value};
      cfOps.insert(cf.opcode());
      // Every control-flow word has its opcode counted above, but only the exec kinds lead to
      // instructions that can be walked.
      if (!cf.isExec()) continue;
      forEachExecInstruction(words, cf, [&](const ExecInstruction& in) {
        if (in.isFetch) {
          fetchOps.insert(in.fetch().opcode());
          // A vertex fetch is left out because the dimension is a property of texture fetches;
          // counting it could make a dimension look covered when no texture uses it.
          if (in.fetch().opcode() != kFetchVertex) dimensions.insert(in.fetch().dimension());
          predicated |= in.fetch().predicated();
        } else {
          vectorOps.insert(in.alu().vectorOpcode());
          scalarOps.insert(in.alu().scalarOpcode());
          predicated |= in.alu().predicated();
        }
        return true;
      });
    }
  }
  for (uint32_t op = 0; op < kVectorOpcodeCount; ++op) {
    // The opcode numbering has gaps, and no sample can be asked to cover a number that the
    // translator does not know.
    if (!isKnownVectorOpcode(op)) continue;
    EXPECT_TRUE(vectorOps.count(op)) << "vector opcode " << op;
  }
  for (uint32_t op = 0; op < kScalarOpcodeCount; ++op) {
    if (!isKnownScalarOpcode(op)) continue;
    EXPECT_TRUE(scalarOps.count(op)) << "scalar opcode " << op;
  }
  // Fetch opcodes are listed by hand, so a newly supported one must be added here before the
  // corpus is held to it.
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
    // An update run passes without comparing anything, so only a run without the variable checks
    // the output.
    return;
  }
  ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; run with QW_UPDATE_GOLDEN=1 to write it";
  EXPECT_TRUE(test::sameLines(actual, test::readFile(golden)))
      << GetParam() << " differs from " << golden << "\nIf the change is intended, rerun with QW_UPDATE_GOLDEN=1.";
}

INSTANTIATE_TEST_SUITE_P(Samples, GoldenSampleTest,
                         testing::Values("vs_skinning_loop", "vs_interpolators", "ps_sampling_2d", "ps_subroutines",
                                         "ps_forward_jumps"));

}  // namespace
}  // namespace quillwork
