// The steps every batch command takes for one container: read it, translate
// it, compile the HLSL. Each step turns an exception into its own failure,
// with the exception's text as the message, so one bad container cannot take
// a batch down.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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
  std::function<ContainerReadResult(std::span<const uint8_t>)> read;
  std::function<TranslationResult(const ShaderContainer&)> translate;
  std::function<CompileResult(const DxcContext&, std::string_view, bool, CompileTarget)> compile;
};
const ShaderSteps& realShaderSteps();

// The step word of a failure at each step, as reports print it.
inline constexpr const char* kParseStep = "parse";
inline constexpr const char* kTranslateStep = "translate";
const char* compileStepName(CompileTarget target);  // "dxil" or "spirv"

// A container file read whole and parsed. A file that cannot be read is a
// parse failure with the file reader's message ("cannot read <path>: ...").
struct ContainerRead {
  std::vector<uint8_t> bytes;
  ContainerReadResult read;
  std::string errorGroup;  // the file reader's errorGroup when reading failed
};
ContainerRead readContainerStep(const ShaderSteps& steps, const std::filesystem::path& path);
ContainerReadResult parseContainerStep(const ShaderSteps& steps, std::span<const uint8_t> bytes);

// Translation and compiles report the wall time of their call, in
// milliseconds, which the run's report prints.
struct TimedTranslation {
  TranslationResult result;
  double milliseconds = 0;
};
TimedTranslation translateStep(const ShaderSteps& steps, const ShaderContainer& container);

struct TimedCompile {
  CompileResult result;
  double milliseconds = 0;
  bool fromCache = false;  // read back from the compile cache, not compiled
};

// With a cache, DXC's answer is looked up first and only a miss compiles;
// the time is that of the lookup, plus the compile on a miss. A new answer
// is stored after the time is taken (file writing is never timed). The
// cache is skipped when the context has no compiler, since the answer then
// says nothing about the source; failures of the cache itself are misses,
// and the one warning a store may give goes to standard error.
TimedCompile compileStep(const ShaderSteps& steps, const DxcContext& dxc, std::string_view hlsl, bool isPixel,
                         CompileTarget target, CompileCache* cache = nullptr);

}  // namespace quillwork
