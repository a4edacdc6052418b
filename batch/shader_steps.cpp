#include "batch/shader_steps.h"

#include <chrono>
#include <exception>
#include <optional>

#include "batch/compile_cache.h"
#include "batch/input_files.h"
#include "batch/message_text.h"
#include "batch/standard_error.h"

namespace quillwork {
namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return double(nanoseconds) / 1e6;
}

// The cache's own failures (memory exhausted) make a miss and a store
// that keeps nothing: the compile goes on without it.
std::optional<CompileCacheKey> cacheKey(const CompileCache& cache, std::string_view hlsl, bool isPixel,
                                        CompileTarget target) {
  try {
    return compileCacheKey(hlsl, isPixel, target, cache.compiler());
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<CompileResult> lookup(CompileCache& cache, const CompileCacheKey& key) {
  try {
    return cache.lookup(key);
  } catch (...) {
    return std::nullopt;
  }
}

void store(CompileCache& cache, const CompileCacheKey& key, const CompileResult& result) {
  try {
    CacheStoreResult stored = cache.store(key, result);
    if (!stored.warning.empty()) printErrorLine("warning: " + stored.warning);
  } catch (...) {
  }
}

ContainerReadResult readShaderContainerSpan(std::span<const uint8_t> bytes) { return readShaderContainer(bytes); }

}  // namespace

const ShaderSteps& realShaderSteps() {
  static const ShaderSteps steps{readShaderContainerSpan, translateShader, compileHlsl};
  return steps;
}

const char* compileStepName(CompileTarget target) { return target == CompileTarget::Dxil ? "dxil" : "spirv"; }

ContainerReadResult parseContainerStep(const ShaderSteps& steps, std::span<const uint8_t> bytes) {
  try {
    return steps.read(bytes);
  } catch (...) {
    ContainerReadResult failed;
    failed.error = exceptionText(std::current_exception());
    return failed;
  }
}

ContainerRead readContainerStep(const ShaderSteps& steps, const std::filesystem::path& path) {
  ContainerRead result;
  FileRead file = readContainerBytes(path);
  if (!file.ok) {
    result.read.error = std::move(file.error);
    result.errorGroup = std::move(file.errorGroup);
    return result;
  }
  result.bytes = std::move(file.bytes);
  result.read = parseContainerStep(steps, result.bytes);
  return result;
}

TimedTranslation translateStep(const ShaderSteps& steps, const ShaderContainer& container) {
  TimedTranslation timed;
  Clock::time_point start = Clock::now();
  try {
    timed.result = steps.translate(container);
  } catch (...) {
    timed.result = TranslationResult();
    timed.result.error = exceptionText(std::current_exception());
  }
  timed.milliseconds = millisecondsSince(start);
  return timed;
}

TimedCompile compileStep(const ShaderSteps& steps, const DxcContext& dxc, std::string_view hlsl, bool isPixel,
                         CompileTarget target, CompileCache* cache) {
  TimedCompile timed;
  Clock::time_point start = Clock::now();
  std::optional<CompileCacheKey> key;
  if (cache && cache->enabled() && hasCompiler(dxc)) {
    key = cacheKey(*cache, hlsl, isPixel, target);
    std::optional<CompileResult> kept = key ? lookup(*cache, *key) : std::nullopt;
    if (kept) {
      timed.result = std::move(*kept);
      timed.fromCache = true;
      timed.milliseconds = millisecondsSince(start);
      return timed;
    }
  }
  try {
    timed.result = steps.compile(dxc, hlsl, isPixel, target);
  } catch (...) {
    // The exception's text is ours, not DXC's answer: never kept.
    key.reset();
    timed.result = CompileResult();
    timed.result.messages = exceptionText(std::current_exception());
  }
  timed.milliseconds = millisecondsSince(start);
  if (key) store(*cache, *key, timed.result);
  return timed;
}

}  // namespace quillwork
