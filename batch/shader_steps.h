// The steps every batch command takes for one container, and the one
// function that takes them all: read it, translate it, compile the HLSL for
// each target of the batch. Each step turns an exception into its own
// failure, with the exception's text as the message, so one bad container
// cannot take a batch down.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "container/container_reader.h"
#include "dxc/compile_hlsl.h"
#include "hlsl/translate_shader.h"

namespace quillwork {

class CompileCache;

// The calls behind the steps. Tests replace them to make a step throw or fail
// without building a container that does.
struct ShaderSteps {
  std::function<ContainerReadResult(const std::filesystem::path&)> read;
  std::function<TranslationResult(const ShaderContainer&)> translate;
  std::function<CompileResult(const DxcContext&, std::string_view, bool, CompileTarget)> compile;
};
const ShaderSteps& realShaderSteps();

// The step word of a failure at each step, as reports print it.
inline constexpr const char* kParseStep = "parse";
inline constexpr const char* kTranslateStep = "translate";
const char* compileStepName(CompileTarget target);  // "dxil" or "spirv"

// The message of a worker whose DXC gave it no compiler: every container it
// translates fails at the dxil step with it, whatever the targets.
inline constexpr std::string_view kNoCompiler = "no DXC loaded";

// Reads a container file and parses it (readContainerFile); a file that
// cannot be read is a parse failure with the file reader's message
// ("cannot read <path>: ...").
ContainerReadResult readStep(const ShaderSteps& steps, const std::filesystem::path& path);

// Translation and compiles report the wall time of their call, in
// milliseconds, which the run's report prints.
struct TimedTranslation {
  TranslationResult result;
  double milliseconds = 0;
};
TimedTranslation translateStep(const ShaderSteps& steps, const ShaderContainer& container);

// What the compile cache did for one compile: no lookup (no cache, or no
// compiler to ask), the answer found (the time is its reading), or not
// found and compiled.
enum class CacheUse : uint8_t { None, Hit, Miss };

struct TimedCompile {
  CompileTarget target = CompileTarget::Dxil;
  CompileResult result;
  double milliseconds = 0;
  CacheUse cache = CacheUse::None;
};

// With a cache, DXC's answer is looked up first and only a miss compiles;
// the time is that of the lookup, plus the compile on a miss. A new answer
// is stored after the time is taken (file writing is never timed). The
// cache is skipped when the context has no compiler, since the answer then
// says nothing about the source; failures of the cache itself are misses,
// and the one warning a store may give goes to standard error.
TimedCompile compileStep(const ShaderSteps& steps, const DxcContext& dxc, std::string_view hlsl, bool isPixel,
                         CompileTarget target, CompileCache* cache = nullptr);

// What a batch did with one container: the record every batch command acts
// on. The first failing step decides `step`; a container that did not read
// has no container, one that did not translate no compiles.
struct ContainerOutcome {
  std::string step = "ok";  // or the first step that failed: parse, translate, dxil, spirv
  std::string error;        // that step's message; a compile's is DXC's whole text
  // The error with the path it names left out (ContainerReadResult's), by
  // which reports count alike failures of many files; empty if it names none.
  std::string errorGroup;
  std::optional<ShaderContainer> container;
  TranslationResult translation;
  double translateMilliseconds = 0;
  std::vector<TimedCompile> compiles;  // one per target, in the batch's order, once translated

  bool ok() const { return step == "ok"; }
  bool translated() const { return translation.ok; }
  // DXC compiled at least one of its targets (rather than the cache
  // answering for all of them).
  bool compiled() const;
};

// How a batch treats each container: its steps, the targets it compiles
// (in order; every one is compiled, whatever happened to the one before)
// and the cache the compiles go through (none: null).
struct ContainerWork {
  const ShaderSteps& steps;
  std::span<const CompileTarget> targets;
  CompileCache* cache = nullptr;
};

// Reads, translates and compiles the file with the worker's compiler.
ContainerOutcome processContainer(const std::filesystem::path& path, const ContainerWork& work,
                                  const DxcContext& dxc);

}  // namespace quillwork
