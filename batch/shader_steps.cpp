#include "batch/shader_steps.h"

#include <chrono>
#include <exception>

#include "batch/input_files.h"
#include "batch/message_text.h"

namespace quillwork {
namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return double(nanoseconds) / 1e6;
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
                         CompileTarget target) {
  TimedCompile timed;
  Clock::time_point start = Clock::now();
  try {
    timed.result = steps.compile(dxc, hlsl, isPixel, target);
  } catch (...) {
    timed.result = CompileResult();
    timed.result.messages = exceptionText(std::current_exception());
  }
  timed.milliseconds = millisecondsSince(start);
  return timed;
}

}  // namespace quillwork
