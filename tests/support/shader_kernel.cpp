#include "support/shader_kernel.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "container/alu_translation.h"
#include "hlsl/prelude.h"
#include "hlsl/shader_generator.h"
#include "hlsl/shader_translator.h"
#include "support/process.h"

namespace quillwork::test {
namespace {

// Byte layout of the trace buffer: a summary, the outputs, then one record
// of 16 words per executed instruction.
constexpr size_t kSummaryAt = 0;   // steps, killed, overflowed, ran
constexpr size_t kColorsAt = 16;   // oC0-oC3
constexpr size_t kDepthAt = 80;    // oDepth
constexpr size_t kRecordsAt = 128;
constexpr size_t kRecordSize = 64;

// The input buffer: the twenty interpolator slots, the position, the face.
constexpr size_t kPositionAt = 20 * 16;
constexpr size_t kFaceAt = 21 * 16;
constexpr size_t kInputSize = 22 * 16;

constexpr const char* kKernelHeader = R"(// Test kernel: the translated shader below runs as a function of this
// compute kernel and records its state after every instruction.
#define main tzShaderMain
#define discard { tzKilled = true; return; }
ByteAddressBuffer tzInputs : register(t0, space7);
RWByteAddressBuffer tzTrace : register(u1, space7);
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
	tzTrace.Store4(at, uint4(slot, p0 ? 1u : 0u, asuint(a0), asuint(aL)));
	tzTrace.Store4(at + 16u, uint4(asuint(ps), vectorTarget, scalarTarget, 0u));
	tzTrace.Store4(at + 32u, asuint(vectorValue));
	tzTrace.Store4(at + 48u, asuint(scalarValue));
	tzSteps += 1u;
	return true;
}
float4 tzInput(uint slot)
{
	return asfloat(tzInputs.Load4(slot * 16u));
}
)";

constexpr const char* kNoValue = "float4(0.0, 0.0, 0.0, 0.0)";

struct TargetText {
  std::string index = "0xFFFFFFFFu";
  std::string value = kNoValue;
};

TargetText temporaryTarget(const ShaderTranslator& t, uint32_t reg, bool relative) {
  std::string index = relative ? fmt::format("(uint({} + aL) & 63u)", reg) : fmt::format("{}u", reg);
  return {index, temporaryName(t, reg, relative)};
}

// The registers an ALU instruction can change: its destinations (a write
// mask of 0 names none, and the register may not even be declared), or its
// export register.
void aluTargets(const ShaderTranslator& t, const AluWords& a, TargetText& vector, TargetText& scalar) {
  if (a.exports()) {
    std::string name = exportRegisterName(t, a.vectorDest());
    if (name.empty()) return;
    vector = scalar = {fmt::format("{}u", kExportTarget + a.vectorDest()), name};
    return;
  }
  if (a.vectorWriteMask() != 0) vector = temporaryTarget(t, a.vectorDest(), a.vectorDestRelative());
  if (a.scalarWriteMask() != 0) scalar = temporaryTarget(t, a.scalarDest(), a.scalarDestRelative());
}

void recordInstruction(ShaderTranslator& t, uint32_t slot, bool isFetch) {
  const uint32_t* w = &t.program.microcode[size_t(slot) * 3];
  TargetText vector, scalar;
  if (isFetch) {
    FetchWords fetch{w[0], w[1], w[2]};
    vector = temporaryTarget(t, fetch.destRegister(), fetch.destRelative());
  } else {
    aluTargets(t, AluWords{w[0], w[1], w[2]}, vector, scalar);
  }
  emit(t, "if (!tzRecord({}u, p0, a0, aL, ps, {}, {}, {}, {})) return;", slot, vector.index, vector.value,
       scalar.index, scalar.value);
}

std::string kernelEntry(uint32_t pixelOutputs) {
  std::string arguments = "tzInput(20u)";
  for (uint32_t slot = 0; slot < 20; ++slot) arguments += fmt::format(", tzInput({}u)", slot);
  arguments += fmt::format(", tzInputs.Load({}u) != 0u", kFaceAt);
  for (uint32_t n = 0; n < 4; ++n) {
    if (pixelOutputs & (1u << n)) arguments += fmt::format(", oC{}", n);
  }
  if (pixelOutputs & 16u) arguments += ", oDepth";
  std::string text = "#undef main\n#undef discard\n[numthreads(1, 1, 1)]\nvoid tzKernel()\n{\n";
  text += "\tfloat4 oC0 = 0.0;\n\tfloat4 oC1 = 0.0;\n\tfloat4 oC2 = 0.0;\n\tfloat4 oC3 = 0.0;\n\tfloat oDepth = 0.0;\n";
  text += fmt::format("\ttzShaderMain({});\n", arguments);
  text += fmt::format("\ttzTrace.Store4({}u, uint4(tzSteps, tzKilled ? 1u : 0u, tzOverflowed ? 1u : 0u, 1u));\n",
                      kSummaryAt);
  for (uint32_t n = 0; n < 4; ++n) text += fmt::format("\ttzTrace.Store4({}u, asuint(oC{}));\n", kColorsAt + 16 * n, n);
  text += fmt::format("\ttzTrace.Store({}u, asuint(oDepth));\n}}\n", kDepthAt);
  return text;
}

void putWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }
void putFloat(std::vector<uint8_t>& bytes, size_t at, float value) { putWord(bytes, at, std::bit_cast<uint32_t>(value)); }
void putFloat4(std::vector<uint8_t>& bytes, size_t at, const Float4& value) {
  for (size_t i = 0; i < 4; ++i) putFloat(bytes, at + 4 * i, value[i]);
}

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
  ShaderTranslator t(program);
  t.afterInstruction = recordInstruction;
  bool generated = generateShader(t, preludeText());
  if (!generated || !t.error.empty()) {
    kernel.error = t.error.empty() ? "translation failed" : t.error;
    return kernel;
  }
  std::string header = kKernelHeader;
  for (auto [key, value] : {std::pair<std::string_view, size_t>{"{capacity}", kTraceCapacity},
                            {"{records}", kRecordsAt},
                            {"{record}", kRecordSize}}) {
    header.replace(header.find(key), key.size(), std::to_string(value));
  }
  kernel.hlsl = header + t.out + kernelEntry(t.pixelOutputs);
  kernel.pixelOutputs = t.pixelOutputs;
  kernel.ok = true;
  return kernel;
}

std::vector<uint8_t> floatConstantBytes(const std::array<Float4, 256>& constants) {
  std::vector<uint8_t> bytes(4096);
  for (size_t i = 0; i < 256; ++i) putFloat4(bytes, 16 * i, constants[i]);
  return bytes;
}

// TZDrawConstants: tz_Bool at 0, tz_Loop at 32, tz_Flags at 928; 944 bytes.
std::vector<uint8_t> drawConstantBytes(const DrawInputs& inputs) {
  std::vector<uint8_t> bytes(944);
  for (size_t i = 0; i < 8; ++i) putWord(bytes, 4 * i, inputs.boolConstants[i]);
  for (size_t i = 0; i < 32; ++i) putWord(bytes, 32 + 4 * i, inputs.loopConstants[i]);
  putWord(bytes, 928 + 4, inputs.alphaFunction);
  putFloat(bytes, 928 + 8, inputs.alphaReference);
  return bytes;
}

// TZScaleConstants: tz_RenderScale, then tz_TexInvScale[32].
std::vector<uint8_t> scaleConstantBytes(const DrawInputs& inputs) {
  std::vector<uint8_t> bytes(16 + 32 * 16);
  putFloat4(bytes, 0, inputs.renderScale);
  return bytes;
}

std::vector<uint8_t> kernelInputBytes(const DrawInputs& inputs) {
  std::vector<uint8_t> bytes(kInputSize);
  for (size_t slot = 0; slot < 20; ++slot) putFloat4(bytes, 16 * slot, inputs.interpolators[slot]);
  putFloat4(bytes, kPositionAt, inputs.position);
  putWord(bytes, kFaceAt, inputs.frontFace ? 1u : 0u);
  return bytes;
}

size_t traceBufferSize() { return kRecordsAt + kRecordSize * kTraceCapacity; }

DeviceTrace readTrace(const std::vector<uint8_t>& bytes) {
  DeviceTrace trace;
  uint32_t steps = std::min(wordAt(bytes, kSummaryAt), kTraceCapacity);
  trace.killed = wordAt(bytes, kSummaryAt + 4) != 0;
  trace.overflowed = wordAt(bytes, kSummaryAt + 8) != 0;
  trace.ran = wordAt(bytes, kSummaryAt + 12) == 1;
  for (size_t n = 0; n < 4; ++n) trace.colors[n] = float4At(bytes, kColorsAt + 16 * n);
  trace.depth = floatAt(bytes, kDepthAt);
  for (uint32_t i = 0; i < steps; ++i) {
    size_t at = kRecordsAt + kRecordSize * i;
    DeviceStep step;
    step.slot = wordAt(bytes, at);
    step.p0 = wordAt(bytes, at + 4) != 0;
    step.a0 = int32_t(wordAt(bytes, at + 8));
    step.aL = int32_t(wordAt(bytes, at + 12));
    step.ps = floatAt(bytes, at + 16);
    step.vectorTarget = wordAt(bytes, at + 20);
    step.scalarTarget = wordAt(bytes, at + 24);
    step.vectorValue = float4At(bytes, at + 32);
    step.scalarValue = float4At(bytes, at + 48);
    trace.steps.push_back(step);
  }
  return trace;
}

std::filesystem::path dxcProgram() {
  const char* folder = std::getenv("QUILLWORK_DXC_DIR");
  if (!folder || !*folder) return {};
#if defined(_WIN32)
  const char* name = "dxc.exe";
#else
  const char* name = "dxc";
#endif
  std::filesystem::path library(folder);
  for (const std::filesystem::path& candidate : {library / name, library.parent_path() / "bin" / name}) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return {};
}

SpirvResult compileComputeKernel(const std::filesystem::path& dxc, std::string_view hlsl, std::string_view entry) {
  SpirvResult result;
  TempDir dir;
  std::filesystem::path source = dir / "kernel.hlsl", object = dir / "kernel.spv";
  if (!writeFile(source, hlsl)) {
    result.error = "cannot write " + source.string();
    return result;
  }
  ProcessResult run = runProcess(dxc, {"-T", "cs_6_0", "-E", std::string(entry), "-HV", "2021", "-O3", "-Gis",
                                       "-spirv", "-fspv-target-env=vulkan1.2", "-fvk-use-dx-layout",
                                       source.string(), "-Fo", object.string()});
  std::vector<uint8_t> bytes = readFileBytes(object);
  if (run.exitCode != 0 || bytes.empty() || bytes.size() % 4 != 0) {
    result.error = fmt::format("dxc exited with {}: {}{}", run.exitCode, run.out, run.err);
    return result;
  }
  result.words.resize(bytes.size() / 4);
  std::memcpy(result.words.data(), bytes.data(), bytes.size());
  result.ok = true;
  return result;
}

}  // namespace quillwork::test
