/*
 * Wraps a translated pixel shader as a compute kernel, lays out the buffers it runs with and
 * decodes the trace it leaves. buildTraceKernel translates with recordInstruction as the hook,
 * which writes the tzRecord calls into the shader, then joins the header, the translated text and
 * the kernel entry in that order. The offsets below are shared by the HLSL that writes the trace
 * and readTrace, and by kernelInputBytes and the HLSL that loads the inputs, so a layout change
 * has to reach both sides.
 */
#include "support/shader_kernel.h"

#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "hlsl/alu_emitter.h"
#include "hlsl/entry_point.h"
#include "hlsl/operand_text.h"
#include "hlsl/prelude.h"
#include "hlsl/shader_translator.h"
#include "microcode/microcode_analysis.h"
#include "support/real_dxc.h"

namespace quillwork::test {
namespace {

// The trace buffer, in 16-byte elements: a summary, the outputs, then three
// elements per executed instruction. Few, whole-vector stores keep the
// kernels quick to compile for a CPU driver.
constexpr uint32_t kSummaryAt = 0;  // steps, killed, overflowed, ran
constexpr uint32_t kColorsAt = 1;   // oC0-oC3
constexpr uint32_t kDepthAt = 5;    // oDepth in x
// Record i starts at element 8 + 3 * i, so the third one (i = 2) fills elements 14 to 16.
constexpr uint32_t kRecordsAt = 8;
constexpr uint32_t kRecordElements = 3;

// The input buffer: the twenty interpolator slots, the position, the face.
constexpr size_t kPositionAt = 20 * 16;
constexpr size_t kFaceAt = 21 * 16;
constexpr size_t kInputSize = 22 * 16;

// A record: slot (bits 0-11), p0 (12), vector target (13-20), scalar target
// (21-28); a0 and aL as 16-bit halves; ps; then the two targets' values.
constexpr const char* kKernelHeader = R"(// Test kernel: the translated shader below runs as a function of this
// compute kernel and records its state after every instruction.
#define main tzShaderMain
#define discard { tzKilled = true; return; }
ByteAddressBuffer tzInputs : register(t0, space7);
RWStructuredBuffer<uint4> tzTrace : register(u1, space7);
static uint tzSteps = 0u;
static bool tzKilled = false;
static bool tzOverflowed = false;
bool tzRecord(uint slot, bool p0, int a0, int aL, float ps, uint vectorTarget, float4 vectorValue, uint scalarTarget, float4 scalarValue)
{
	if (tzSteps >= {capacity}u)
	{
		tzOverflowed = true;
		return false;
	}
	uint at = {records}u + tzSteps * {record}u;
	uint head = slot | (p0 ? 0x1000u : 0u) | ((vectorTarget & 0xFFu) << 13) | ((scalarTarget & 0xFFu) << 21);
	tzTrace[at] = uint4(head, (asuint(a0) & 0xFFFFu) | (asuint(aL) << 16), asuint(ps), 0u);
	tzTrace[at + 1u] = asuint(vectorValue);
	tzTrace[at + 2u] = asuint(scalarValue);
	tzSteps += 1u;
	return true;
}
float4 tzInput(uint slot)
{
	return asfloat(tzInputs.Load4(slot * 16u));
}
)";

constexpr const char* kNoValue = "float4(0.0, 0.0, 0.0, 0.0)";

// The HLSL expressions for one target's index and value. The defaults stand for no target:
// tzRecord keeps the low 8 bits of the index, 0xFF, which targetOf turns back into kNoTarget.
struct TargetText {
  std::string index = "0xFFFFFFFFu";
  std::string value = kNoValue;
};

// A relative index is worked out in HLSL, since aL is known only while the shader runs. It wraps
// to 64 registers: register 60 with aL 5 gives 65 & 63 = 1.
TargetText temporaryTarget(const ShaderTranslator& t, uint32_t reg, bool relative) {
  std::string index = relative ? fmt::format("(uint({} + aL) & 63u)", reg) : fmt::format("{}u", reg);
  return {index, std::string(temporaryName(t, reg, relative).view())};
}

// The registers an ALU instruction can change: its destinations (a write
// mask of 0 names none, and the register may not even be declared), or its
// export register.
void aluTargets(const ShaderTranslator& t, const AluWords& a, TargetText& vector, TargetText& scalar) {
  if (a.exports()) {
    // A pixel shader's export registers each have one variable.
    std::vector<std::string> names = exportRegisterNames(t, a.vectorDest());
    // With no variable to read, both targets keep their defaults, and the instruction is still
    // recorded as a step.
    if (names.empty()) return;
    // An export names the same register and value as both targets, whatever the write masks are.
    // kExportTarget keeps these indices apart from the temporaries' and has to leave the sum below
    // 0xFF.
    vector = scalar = {fmt::format("{}u", kExportTarget + a.vectorDest()), names.front()};
    return;
  }
  if (a.vectorWriteMask() != 0) vector = temporaryTarget(t, a.vectorDest(), a.vectorDestRelative());
  if (a.scalarWriteMask() != 0) scalar = temporaryTarget(t, a.scalarDest(), a.scalarDestRelative());
}

// Runs while the shader is being translated and only writes text; the register values are read
// when the kernel runs. A fetch has a vector target and leaves the scalar one at its defaults.
void recordInstruction(ShaderTranslator& t, const ExecInstruction& in) {
  TargetText vector, scalar;
  if (in.isFetch) {
    vector = temporaryTarget(t, in.fetch().destRegister(), in.fetch().destRelative());
  } else {
    aluTargets(t, in.alu(), vector, scalar);
  }
  // tzRecord returns false once the trace is full, and this return then leaves the shader
  // function, which is what ends a runaway loop. Exactly 512 instructions still fit; the 513th
  // sets the overflow flag.
  emit(t, FMT_COMPILE("if (!tzRecord({}u, p0, a0, aL, ps, {}, {}, {}, {})) return;"), in.slot, vector.index, vector.value,
       scalar.index, scalar.value);
}

// Builds the call in the parameter order of the translated main: position, the twenty
// interpolators, face, then the outputs in use. Slot 20 is the position because 20 * 16 is
// kPositionAt.
std::string kernelEntry(uint32_t pixelOutputs) {
  std::string arguments = "tzInput(20u)";
  for (uint32_t slot = 0; slot < 20; ++slot) arguments += fmt::format(", tzInput({}u)", slot);
  arguments += fmt::format(", tzInputs.Load({}u) != 0u", kFaceAt);
  for (uint32_t n = 0; n < 4; ++n) {
    // Only outputs the shader has are passed: pixelOutputs 0x11 adds oC0 here and oDepth below.
    if (pixelOutputs & (1u << n)) arguments += fmt::format(", oC{}", n);
  }
  if (pixelOutputs & 16u) arguments += ", oDepth";
  // The header's macros end here, after the translated text they were meant for. The outputs start
  // at zero, so one that is not passed to the shader reads back as zero.
  std::string text = "#undef main\n#undef discard\n[numthreads(1, 1, 1)]\nvoid tzKernel()\n{\n";
  text += "\tfloat4 oC0 = 0.0;\n\tfloat4 oC1 = 0.0;\n\tfloat4 oC2 = 0.0;\n\tfloat4 oC3 = 0.0;\n\tfloat oDepth = 0.0;\n";
  text += fmt::format("\ttzShaderMain({});\n", arguments);
  // Written after the shader function returns, which it also does on a discard or a full trace, so
  // the final 1 shows that the kernel ran to this point.
  text += fmt::format("\ttzTrace[{}u] = uint4(tzSteps, tzKilled ? 1u : 0u, tzOverflowed ? 1u : 0u, 1u);\n", kSummaryAt);
  for (uint32_t n = 0; n < 4; ++n) text += fmt::format("\ttzTrace[{}u] = asuint(oC{});\n", kColorsAt + n, n);
  text += fmt::format("\ttzTrace[{}u] = uint4(asuint(oDepth), 0u, 0u, 0u);\n}}\n", kDepthAt);
  return text;
}

void putWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }
void putFloat(std::vector<uint8_t>& bytes, size_t at, float value) { putWord(bytes, at, std::bit_cast<uint32_t>(value)); }
void putFloat4(std::vector<uint8_t>& bytes, size_t at, const Float4& value) {
  for (size_t i = 0; i < 4; ++i) putFloat(bytes, at + 4 * i, value[i]);
}

// Reads zero where the word would pass the end of the buffer, so a short trace decodes as zeros.
// putWord has no such check and relies on the caller's buffer size.
uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t value = 0;
  if (at + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + at, 4);
  return value;
}
float floatAt(const std::vector<uint8_t>& bytes, size_t at) { return std::bit_cast<float>(wordAt(bytes, at)); }
Float4 float4At(const std::vector<uint8_t>& bytes, size_t at) {
  return {floatAt(bytes, at), floatAt(bytes, at + 4), floatAt(bytes, at + 8), floatAt(bytes, at + 12)};
}

}  // namespace

TraceKernel buildTraceKernel(const ShaderProgram& program) {
  TraceKernel kernel;
  if (!program.isPixelShader) {
    kernel.error = "trace kernels run pixel shaders only";
    return kernel;
  }
  // The tool's options, with the hook that records each instruction.
  TranslationOptions options;
  options.afterInstruction = recordInstruction;
  MicrocodeInfo info = analyzeMicrocode(program);
  TranslationResult translated = translateProgram(program, info, options);
  if (!translated.ok) {
    kernel.error = translated.error;
    return kernel;
  }
  // The header is full of HLSL braces, so its three placeholders are replaced by hand instead of
  // through fmt::format. Each occurs once, and the closing brace keeps {record} from matching
  // {records}.
  std::string header = kKernelHeader;
  for (auto [key, value] : {std::pair<std::string_view, size_t>{"{capacity}", kTraceCapacity},
                            {"{records}", kRecordsAt},
                            {"{record}", kRecordElements}}) {
    header.replace(header.find(key), key.size(), std::to_string(value));
  }
  kernel.hlsl = header + translated.hlsl + kernelEntry(info.pixelOutputs);
  kernel.pixelOutputs = info.pixelOutputs;
  kernel.ok = true;
  return kernel;
}

tzshaders::FloatConstants floatConstants(const std::array<Float4, 256>& constants) {
  tzshaders::FloatConstants c;
  for (size_t i = 0; i < 256; ++i) c.c[i] = {constants[i][0], constants[i][1], constants[i][2], constants[i][3]};
  return c;
}

tzshaders::TZDrawConstants drawConstants(const DrawInputs& inputs) {
  tzshaders::TZDrawConstants d;
  for (uint32_t i = 0; i < 8; ++i) tzshaders::tableValue(d.tz_Bool, i) = inputs.boolConstants[i];
  for (uint32_t i = 0; i < 32; ++i) tzshaders::tableValue(d.tz_Loop, i) = inputs.loopConstants[i];
  d.tz_Flags.y = inputs.alphaFunction;
  // The flags are integers, so the float reference travels as its bit pattern.
  d.tz_Flags.z = std::bit_cast<uint32_t>(inputs.alphaReference);
  return d;
}

tzshaders::TZScaleConstants scaleConstants(const DrawInputs& inputs) {
  tzshaders::TZScaleConstants c;
  c.tz_RenderScale = {inputs.renderScale[0], inputs.renderScale[1], inputs.renderScale[2], inputs.renderScale[3]};
  return c;
}

// The buffer is 352 bytes: slots 0 to 19, the position at 320 and the face word at 336, whose
// other 12 bytes stay zero.
std::vector<uint8_t> kernelInputBytes(const DrawInputs& inputs) {
  std::vector<uint8_t> bytes(kInputSize);
  for (size_t slot = 0; slot < 20; ++slot) putFloat4(bytes, 16 * slot, inputs.interpolators[slot]);
  putFloat4(bytes, kPositionAt, inputs.position);
  putWord(bytes, kFaceAt, inputs.frontFace ? 1u : 0u);
  return bytes;
}

// With 512 records this is 16 * (8 + 3 * 512) = 24704 bytes.
size_t traceBufferSize() { return 16 * (kRecordsAt + kRecordElements * kTraceCapacity); }

namespace {

uint32_t targetOf(uint32_t packed) { return packed == 0xFFu ? kNoTarget : packed; }

}  // namespace

DeviceTrace readTrace(const std::vector<uint8_t>& bytes) {
  auto word = [&](uint32_t element, uint32_t i) { return wordAt(bytes, 16 * size_t(element) + 4 * i); };
  auto float4Of = [&](uint32_t element) { return float4At(bytes, 16 * size_t(element)); };
  DeviceTrace trace;
  // The count comes from the buffer, so it is capped in case the kernel never wrote it. Check ran
  // before relying on the rest of the trace.
  uint32_t steps = std::min(word(kSummaryAt, 0), kTraceCapacity);
  trace.killed = word(kSummaryAt, 1) != 0;
  trace.overflowed = word(kSummaryAt, 2) != 0;
  trace.ran = word(kSummaryAt, 3) == 1;
  for (uint32_t n = 0; n < 4; ++n) trace.colors[n] = float4Of(kColorsAt + n);
  trace.depth = float4Of(kDepthAt)[0];
  for (uint32_t i = 0; i < steps; ++i) {
    uint32_t at = kRecordsAt + kRecordElements * i;
    // For example, slot 5 with p0 set, vector target 3 and no scalar target packs to 0x1FE07005.
    uint32_t head = word(at, 0), registers = word(at, 1);
    DeviceStep step;
    step.slot = head & 0xFFFu;
    step.p0 = bit(head, 12);
    step.vectorTarget = targetOf(bits(head, 13, 8));
    step.scalarTarget = targetOf(bits(head, 21, 8));
    // The casts through 16 bits restore the sign: -1 was stored as 0xFFFF and comes back as -1.
    step.a0 = int16_t(uint16_t(registers));
    step.aL = int16_t(uint16_t(registers >> 16));
    step.ps = std::bit_cast<float>(word(at, 2));
    step.vectorValue = float4Of(at + 1);
    step.scalarValue = float4Of(at + 2);
    trace.steps.push_back(step);
  }
  return trace;
}

// The reason is written only on failure, and must not be null then.
bool loadRealDxc(std::string* reason) {
  const char* folder = realDxcFolder();
  if (!folder) {
    *reason = kNoRealDxcReason;
    return false;
  }
  std::string error;
  if (loadDxc(folder, &error)) return true;
  *reason = fmt::format("the DXC in QUILLWORK_DXC_DIR does not load: {}", error);
  return false;
}

CompileResult compileComputeKernel(const DxcContext& context, std::string_view hlsl, std::string_view entry) {
  // Widens character by character, which suits ASCII names only. The string has to outlive the
  // compile, because the argument list points into it.
  std::wstring entryName(entry.begin(), entry.end());
  const wchar_t* arguments[] = {L"-T",    L"cs_6_0", L"-E",   entryName.c_str(), L"-HV", L"2021",
                                L"-O3",   L"-Gis",   L"-spirv", L"-fspv-target-env=vulkan1.2", L"-fvk-use-dx-layout"};
  return compileWithArguments(context, hlsl, arguments);
}

}  // namespace quillwork::test
