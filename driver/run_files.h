// The per-shader files of a run's output folder, as one table: the folder
// and suffix of each kind, when a run writes it, and which of them a run
// removes when it did not write one. run writes by it, merge takes the
// shards' files and removes the merged run's stale ones by it, and the report
// page links by it, so the three agree about what a folder holds.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "batch/output_tree.h"
#include "driver/run_options.h"
#include "driver/run_pipeline.h"
#include "dxc/compile_hlsl.h"

namespace quillwork {

// In the order of the report page's file bits.
enum class RunFile : size_t { Hlsl, Dxil, Spirv, FailedHlsl, DxilMessages, SpirvMessages, FailedAsm, Asm, Count };
inline constexpr size_t kRunFileKinds = size_t(RunFile::Count);

struct RunFileKind {
  const char* folder;  // "dxil"
  const char* suffix;  // ".dxil": the file is folder/<name><suffix>
  const char* label;   // what the report page calls it
  // For an object, its target: the file is framed as that target's object.
  std::optional<CompileTarget> object;
};

const RunFileKind& runFileKind(RunFile file);
// The file of that kind for the shader named name.
std::string runFileName(RunFile file, const std::string& name);

// Whether a run with these settings wrote the file for the entry, as its
// row tells: a file that could not be written has the size 0 in its column
// (and the run ends with 1, so it is no shard merge takes).
bool runWrote(RunFile file, const RunEntry& entry, const RunSettings& settings);

// Whether a run with these settings removes the file an earlier run left
// for a shader it did not write one for: the files of the targets it
// compiles, and failed/ when it compiles any, so each says what this run
// found. Files of other targets, and hlsl/ and asm/, stay.
bool runReplaces(RunFile file, const RunSettings& settings);

// The size of the file that the entry's row gives, where it gives one.
std::optional<uint64_t> rowSize(RunFile file, const RunEntry& entry);

// The folder and subfolders a run with these settings writes.
OutputLayout runOutputLayout(const RunSettings& settings);

// Which files of each kind were written for one shader.
using RunFileSet = std::array<bool, kRunFileKinds>;

// Removes what an earlier run left of the shader's files that this run,
// having written `written`, replaces (runReplaces).
void removeReplacedFiles(OutputTree& tree, const std::string& name, const RunFileSet& written,
                         const RunSettings& settings);

}  // namespace quillwork
