/*
 * Decides from a shader's result row and the run's settings which output files exist, what they
 * are called and which older ones go. A table gives each kind its folder and suffix; runWrote
 * reads the row's step and sizes, while runReplaces looks at the settings alone.
 * removeReplacedFiles joins the table and runReplaces to clear what an earlier run left.
 */
#include "driver/run_files.h"

namespace quillwork {
namespace {

// Indexed by the value of RunFile, so the rows must keep the enum's order: FailedHlsl is 3 and
// finds the fourth row, failed/<name>.hlsl.
constexpr RunFileKind kRunFiles[kRunFileKinds] = {
    {"hlsl", ".hlsl", "hlsl", std::nullopt},
    {"dxil", ".dxil", "dxil", CompileTarget::Dxil},
    {"spirv", ".spv", "spv", CompileTarget::Spirv},
    {"failed", ".hlsl", "failed hlsl", std::nullopt},
    {"failed", ".dxil.txt", "dxil.txt", std::nullopt},
    {"failed", ".spirv.txt", "spirv.txt", std::nullopt},
    {"failed", ".asm", "failed asm", std::nullopt},
    {"asm", ".asm", "asm", std::nullopt},
};

// The step names where a shader stopped, so one that stopped at "dxil" or "spirv" still counts as
// translated.
bool translated(const RunEntry& e) { return e.step != "parse" && e.step != "translate"; }
bool compileFailed(const RunEntry& e) { return e.step == "dxil" || e.step == "spirv"; }
// A SPIR-V compile that failed after a failed DXIL compile leaves the step
// at dxil; a module is never empty, so a size of 0 tells it.
bool spirvFailed(const RunEntry& e, const RunSettings& s) {
  // With both targets on and the step at dxil, a spirv size of 900 means only DXIL failed; 0 means
  // both did.
  return e.step == "spirv" || (e.step == "dxil" && s.spirv && e.spirv == 0);
}

}  // namespace

const RunFileKind& runFileKind(RunFile file) { return kRunFiles[size_t(file)]; }

std::string runFileName(RunFile file, const std::string& name) { return name + runFileKind(file).suffix; }

// Example with both targets on, step "dxil", dxil 0 and spirv 900: Spirv, FailedHlsl, FailedAsm
// and DxilMessages are true, Dxil and SpirvMessages false.
bool runWrote(RunFile file, const RunEntry& e, const RunSettings& s) {
  switch (file) {
    case RunFile::Hlsl:
      return s.writeHlsl && translated(e) && e.hlsl > 0;
    case RunFile::Dxil:
      return s.dxil && translated(e) && e.step != "dxil" && e.dxil > 0;
    case RunFile::Spirv:
      return s.spirv && translated(e) && !spirvFailed(e, s) && e.spirv > 0;
    case RunFile::FailedHlsl:
    case RunFile::FailedAsm:
      return compileFailed(e);
    case RunFile::DxilMessages:
      return e.step == "dxil";
    case RunFile::SpirvMessages:
      return spirvFailed(e, s);
    case RunFile::Asm:
      // Every container that reads, the ones the translator refuses too.
      return s.writeAsm && e.step != "parse";
    case RunFile::Count:
      break;
  }
  return false;
}

bool runReplaces(RunFile file, const RunSettings& s) {
  switch (file) {
    case RunFile::Dxil:
    case RunFile::DxilMessages:
      return s.dxil;
    case RunFile::Spirv:
    case RunFile::SpirvMessages:
      return s.spirv;
    // Either target's failure writes these two, so one enabled target is enough to replace them.
    case RunFile::FailedHlsl:
    case RunFile::FailedAsm:
      return s.dxil || s.spirv;
    case RunFile::Hlsl:
    case RunFile::Asm:
    case RunFile::Count:
      break;
  }
  return false;
}

// No value means the row has no column for that kind, which differs from a size of 0.
std::optional<uint64_t> rowSize(RunFile file, const RunEntry& e) {
  switch (file) {
    case RunFile::Hlsl:
    case RunFile::FailedHlsl:
      return e.hlsl;
    case RunFile::Dxil:
      return e.dxil;
    case RunFile::Spirv:
      return e.spirv;
    default:
      return std::nullopt;
  }
}

OutputLayout runOutputLayout(const RunSettings& settings) {
  OutputLayout layout;
  layout.folder = settings.outFolder;
  // The folders removeReplacedFiles names are all listed here: failed without condition, dxil and
  // spirv under the same settings that runReplaces tests.
  layout.subfolders = {"failed"};
  if (settings.dxil) layout.subfolders.push_back("dxil");
  if (settings.spirv) layout.subfolders.push_back("spirv");
  if (settings.writeHlsl) layout.subfolders.push_back("hlsl");
  if (settings.writeAsm) layout.subfolders.push_back("asm");
  return layout;
}

void removeReplacedFiles(OutputTree& tree, const std::string& name, const RunFileSet& written,
                         const RunSettings& settings) {
  for (size_t i = 0; i < kRunFileKinds; ++i) {
    RunFile file = RunFile(i);
    // A kind marked in written is this run's own file and must stay, so the set has to be complete
    // before the call. A shader that failed DXIL earlier and compiles now loses its
    // failed/<name>.dxil.txt here.
    if (written[i] || !runReplaces(file, settings)) continue;
    tree.removeEarlier(runFileKind(file).folder, runFileName(file, name));
  }
}

}  // namespace quillwork
