// Compiling translated HLSL with DXC to DXIL or to SPIR-V for Vulkan 1.2.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dxc/dxc_library.h"

namespace quillwork {

// The numbering is also the pack command's target value and a pack's target field.
enum class CompileTarget : uint32_t { Dxil = 0, Spirv = 1 };

struct CompileResult {
  // True only if DXC reported success and produced a non-empty object.
  bool ok = false;
  // DXC's errors and warnings (UTF-8), or one of our own failure texts.
  // Warnings may be present when ok is true.
  std::string messages;
  // The DXIL container or SPIR-V module exactly as DXC returned it.
  std::vector<uint8_t> object;
};

// The failure texts of compileHlsl that mean DXC gave no answer of its own.
inline constexpr std::string_view kDxcNotLoaded = "DXC is not loaded";
inline constexpr std::string_view kCompileCallFailed = "DXC Compile call failed";

// The arguments DXC receives for a stage and target, in order. The compile
// cache keys on this same list, so a change here can never hit an entry
// compiled with the old one.
std::vector<const wchar_t*> compileArguments(bool isPixel, CompileTarget target);

// Compiles self-contained HLSL (entry point "main", profile vs_6_0 or
// ps_6_0) with the compiler of the calling thread's own context.
CompileResult compileHlsl(const DxcContext& context, std::string_view hlsl, bool isPixel, CompileTarget target);

// The same for the HLSL of a file: DXC is told the file's name (after the
// fixed list, as a dxc command line gives it), so its messages name the file
// ("shader.hlsl:3:1: error: ...") where an editor can jump to them.
CompileResult compileHlslFile(const DxcContext& context, std::string_view hlsl, std::string_view fileName, bool isPixel,
                              CompileTarget target);

// The same with an argument list of the caller's. The tool compiles only
// through compileHlsl's fixed lists; tests compile other kinds of shader
// (compute kernels that run translated shaders) with it.
CompileResult compileWithArguments(const DxcContext& context, std::string_view hlsl,
                                   std::span<const wchar_t* const> arguments);

// True when the result is DXC's own answer to the source (an object, or a
// failure DXC reported), false for the texts above: a missing compiler or a
// refused call says nothing about the source, so it must not be kept as if
// it did.
bool isDxcAnswer(const CompileResult& result);

// True when the bytes are a DXIL container whose hash was filled in by a
// validator; an unsigned container carries sixteen zero bytes there.
bool isDxilSigned(std::span<const uint8_t> bytes);

}  // namespace quillwork
