// Turns a translated pixel shader into a compute kernel that runs it once
// and records, after every instruction it executes, the registers that
// instruction can change; and compiles kernels with the real DXC.
//
//   TraceKernel kernel = buildTraceKernel(program);   // HLSL, entry "tzKernel"
//   CompileResult spirv = compileComputeKernel(context, kernel.hlsl, kTraceKernelEntry);
//   // run it with the buffers below bound (see kernel bindings), then
//   DeviceTrace trace = readTrace(traceBufferBytes);
//
// The translated text is used as the tool writes it; three preprocessor
// lines ahead of it and the kernel entry after it adapt it: main becomes an
// ordinary function the kernel calls with the interpolators from a storage
// buffer, discard ends that function with the pixel marked killed, and the
// translator's per-instruction hook writes one call that records the state.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "container/shader_program.h"
#include "dxc/compile_hlsl.h"
#include "support/alu_interpreter.h"
#include "tzshaders/abi.h"

namespace quillwork::test {

inline constexpr const char* kTraceKernelEntry = "tzKernel";
// Executed instructions recorded per run; a shader that runs longer stops
// there (so a runaway loop still ends) and is marked overflowed.
inline constexpr uint32_t kTraceCapacity = 512;

// Kernel bindings besides the prelude's own (constant buffers b0-b3 in set 0):
// the interpolators and the pixel position, and the trace.
inline constexpr uint32_t kHarnessSet = 7;
inline constexpr uint32_t kInputBinding = 0;  // ByteAddressBuffer
inline constexpr uint32_t kTraceBinding = 1;  // RWStructuredBuffer<uint4>

struct TraceKernel {
  bool ok = false;
  std::string error;  // the translation's error
  std::string hlsl;
  uint32_t pixelOutputs = 0;  // the translator's outputs: bit n oCn, bit 4 depth
};

TraceKernel buildTraceKernel(const ShaderProgram& program);

// The prelude's constant buffers for a draw, as the renderer fills them.
tzshaders::FloatConstants floatConstants(const std::array<Float4, 256>& constants);
tzshaders::TZDrawConstants drawConstants(const DrawInputs& inputs);
tzshaders::TZScaleConstants scaleConstants(const DrawInputs& inputs);

// A buffer's bytes as a struct of the binding model lays them out.
template <typename T>
std::vector<uint8_t> bytesOf(const T& value) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
  return std::vector<uint8_t>(bytes, bytes + sizeof(T));
}

// The kernel's input buffer (the interpolators and position) and the size
// of its trace buffer.
std::vector<uint8_t> kernelInputBytes(const DrawInputs& inputs);
size_t traceBufferSize();

// One executed instruction as the kernel recorded it; the fields mean what
// they mean in StepRecord.
struct DeviceStep {
  uint32_t slot = 0;
  bool p0 = false;
  int32_t a0 = 0;
  int32_t aL = 0;
  float ps = 0.0f;
  uint32_t vectorTarget = kNoTarget;
  uint32_t scalarTarget = kNoTarget;
  Float4 vectorValue{};
  Float4 scalarValue{};
};

struct DeviceTrace {
  bool ran = false;        // the kernel wrote its summary
  bool killed = false;
  bool overflowed = false;  // ran past kTraceCapacity instructions
  std::vector<DeviceStep> steps;
  std::array<Float4, 4> colors{};
  float depth = 0.0f;
};

DeviceTrace readTrace(const std::vector<uint8_t>& bytes);

// Loads the real DXC from the folder QUILLWORK_DXC_DIR names (as given to
// --dxc), once per process. False with the reason when the variable is not
// set or the library does not load. A test program that loads the stand-in
// DXC cannot load the real one too.
bool loadRealDxc(std::string* reason);

// Compiles a compute kernel (cs_6_0) to SPIR-V with the options the tool
// compiles shaders with to SPIR-V (HLSL 2021, -O3, -Gis, Vulkan 1.2,
// DirectX layout).
CompileResult compileComputeKernel(const DxcContext& context, std::string_view hlsl, std::string_view entry);

}  // namespace quillwork::test
