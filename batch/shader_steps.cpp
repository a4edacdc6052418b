/*
 * Takes one container through reading, translation and one compile per target, and gathers the
 * results in a ContainerOutcome. processContainer calls readStep, translateStep and compileStep in
 * that order and returns early when reading or translation fails. Each wrapper calls the matching
 * function in ShaderSteps and catches whatever it throws, so a failure travels on as data.
 * compileStep also asks the cache before the compile and stores after it, through helpers that
 * swallow the cache's exceptions.
 */
#include "batch/shader_steps.h"

#include <algorithm>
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

// Divides whole nanoseconds as a double, so fractions of a millisecond survive: 1,500,000 ns gives
// 1.5.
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

TranslationResult translateContainer(const ShaderContainer& container) { return translateShader(container); }

// Overwrites any earlier failure, so a caller that must keep the first one checks ok() before
// calling.
void fail(ContainerOutcome& outcome, std::string_view step, std::string message) {
  outcome.step = step;
  outcome.error = std::move(message);
}

ContainerOutcome failed(ContainerOutcome outcome, std::string_view step, std::string message) {
  fail(outcome, step, std::move(message));
  return outcome;
}

}  // namespace

const ShaderSteps& realShaderSteps() {
  // Initialized once, even when several threads call first, and lives until the program exits, so
  // a ContainerWork may keep a reference to it.
  static const ShaderSteps steps{readContainerFile, translateContainer, compileHlsl};
  return steps;
}

const char* compileStepName(CompileTarget target) { return target == CompileTarget::Dxil ? "dxil" : "spirv"; }

ContainerReadResult readStep(const ShaderSteps& steps, const std::filesystem::path& path) {
  try {
    return steps.read(path);
  } catch (...) {
    ContainerReadResult failed;
    failed.error = exceptionText(std::current_exception());
    return failed;
  }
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
  timed.target = target;
  Clock::time_point start = Clock::now();
  // Stays empty when the cache is not asked or the key could not be made. An empty key leaves the
  // use at None and skips the store at the end.
  std::optional<CompileCacheKey> key;
  if (cache && cache->enabled() && hasCompiler(dxc)) {
    key = cacheKey(*cache, hlsl, isPixel, target);
    std::optional<CompileResult> kept = key ? lookup(*cache, *key) : std::nullopt;
    if (kept) {
      timed.result = std::move(*kept);
      timed.milliseconds = millisecondsSince(start);
      timed.cache = CacheUse::Hit;
      return timed;
    }
    if (key) timed.cache = CacheUse::Miss;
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
  // A compile that returned with ok false is offered to the cache as well; only an empty key holds
  // a result back here.
  if (key) store(*cache, *key, timed.result);
  return timed;
}

bool ContainerOutcome::compiled() const {
  // Counts None as well as Miss, since both mean the compile call ran; false when there are no
  // compiles at all.
  return std::any_of(compiles.begin(), compiles.end(), [](const TimedCompile& c) { return c.cache != CacheUse::Hit; });
}

ContainerOutcome processContainer(const std::filesystem::path& path, const ContainerWork& work,
                                  const DxcContext& dxc) {
  ContainerOutcome outcome;
  ContainerReadResult read = readStep(work.steps, path);
  if (!read.ok) {
    outcome.errorGroup = std::move(read.errorGroup);
    return failed(std::move(outcome), kParseStep, std::move(read.error));
  }
  // The reference points into outcome, so outcome must stay in place while the steps below read
  // the container.
  const ShaderContainer& container = outcome.container.emplace(std::move(read.container));

  TimedTranslation translated = translateStep(work.steps, container);
  outcome.translateMilliseconds = translated.milliseconds;
  outcome.translation = std::move(translated.result);
  if (!outcome.translation.ok) {
    fail(outcome, kTranslateStep, outcome.translation.error);
    return outcome;
  }
  // With no targets, a translated container is ok even when the context has no compiler.
  if (work.targets.empty()) return outcome;

  // Asked before compiling, so a DXC that loaded but gave this worker no
  // compiler fails every shader the same way, whatever the targets.
  if (!hasCompiler(dxc)) return failed(std::move(outcome), compileStepName(CompileTarget::Dxil), std::string(kNoCompiler));
  // With dxil and then spirv both failing, step stays "dxil" and error keeps its messages; when
  // only spirv fails, step is "spirv".
  for (CompileTarget target : work.targets) {
    TimedCompile& compiled = outcome.compiles.emplace_back(
        compileStep(work.steps, dxc, outcome.translation.hlsl, container.isPixelShader, target, work.cache));
    // The first failing compile decides the step; the later targets are
    // compiled all the same, since every outcome is reported.
    if (!compiled.result.ok && outcome.ok()) fail(outcome, compileStepName(target), compiled.result.messages);
  }
  return outcome;
}

}  // namespace quillwork
