#include "hlsl/entry_point.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "container/container_reader.h"
#include "container/name_text.h"
#include "hlsl/control_flow.h"
#include "hlsl/interpolator_slots.h"
#include "hlsl/operand_text.h"
#include "hlsl/prelude.h"

namespace quillwork {

namespace {

std::optional<uint32_t> mapInterpolatorOrFail(ShaderTranslator& t, const ProgramInterpolator& in) {
  std::optional<uint32_t> slot = interpolatorSlot(in);
  if (!slot) setError(t, fmt::format(FMT_COMPILE("unsupported interpolator semantic {}{}"), usageName(in.usage), in.usageIndex));
  return slot;
}

bool mapVertexInterpolators(ShaderTranslator& t) {
  for (const ProgramInterpolator& in : t.program.interpolators) {
    std::optional<uint32_t> slot = mapInterpolatorOrFail(t, in);
    if (!slot) return false;
    uint32_t bit = 1u << *slot;
    if (t.interpolatorSlotMask & bit) {
      setError(t, fmt::format(FMT_COMPILE("interpolator slot collision {}{}"), usageName(in.usage), in.usageIndex));
      return false;
    }
    t.interpolatorSlotMask |= bit;
    // A register listed twice feeds both slots, so every slot the mask
    // claims is written.
    t.exportMap[in.register_].push_back(*slot);
  }
  return true;
}

void writeConstantTable(ShaderTranslator& t) {
  if (t.program.constants.empty()) return;
  emitLine(t, "// Constant table:");
  for (const ProgramConstant& c : t.program.constants) {
    std::string range = c.registerCount >= 2
                            ? fmt::format(FMT_COMPILE("-{}"), uint64_t(c.registerIndex) + c.registerCount - 1)
                            : std::string();
    // Constant names come from the file; a line break in one would end the
    // comment and let the rest of the name become shader code. Register sets
    // above 3 are read as samplers, as the interface records do.
    emit(t, FMT_COMPILE("//   {:<32} {:<7} {}{}{}"), replaceControlCharacters(c.name), registerSetName(c.registerSet),
         registerSetLetter(c.registerSet), c.registerIndex, range);
  }
  emitLine(t, "");
}

void writeLiterals(ShaderTranslator& t) {
  for (const auto& [reg, v] : t.program.floatLiterals) {
    emit(t, FMT_COMPILE("static const float4 tzLiteral{} = float4(asfloat(0x{:08X}u), asfloat(0x{:08X}u), asfloat(0x{:08X}u), "
            "asfloat(0x{:08X}u));"),
         reg, v[0], v[1], v[2], v[3]);
  }
}

void writeRenderScale(ShaderTranslator& t) {
  if (!t.options.renderScale) return;
  emitLine(t, "cbuffer TZScaleConstants : register(b3, space0)");
  emitLine(t, "{");
  {
    ScopedIndent members(t);
    emitLine(t, "float4 tz_RenderScale;");
    emitLine(t, "float4 tz_TexInvScale[32];");
  }
  emitLine(t, "};");
  emitLine(t, "");
  emitLine(t, "uint2 tz_GuestSize(uint2 hostSize, uint slot)");
  emitBlock(t, [&] { emitLine(t, "return uint2(float2(hostSize) * tz_TexInvScale[slot].xy + 0.5);"); });
  emitLine(t, "");
}

// Relative constant reads must still see the literals the shader wrote into
// its own constant registers, so they go through this selector.
void writeConstRel(ShaderTranslator& t) {
  if (t.program.floatLiterals.empty()) return;
  emitLine(t, "float4 tzConstRel(int index)");
  emitBlock(t, [&] {
    emit(t, FMT_COMPILE("float4 v = tz_{}Const(index);"), t.isPixelShader() ? "PS" : "VS");
    for (const auto& entry : t.program.floatLiterals) emit(t, FMT_COMPILE("v = select(index == {0}, tzLiteral{0}, v);"), entry.first);
    emitLine(t, "return v;");
  });
  emitLine(t, "");
}

// One text per slot, the pattern given the slot's variable and semantic;
// the same in every shader of a stage, so made once.
std::vector<std::string> slotTexts(std::string_view pattern, char prefix) {
  std::vector<std::string> texts;
  for (uint32_t s = 0; s < kInterpolatorSlots; ++s)
    texts.push_back(fmt::format(fmt::runtime(pattern), slotVariable(prefix, s), slotSemantic(s)));
  return texts;
}

std::vector<std::string_view> pixelParameters(const ShaderTranslator& t) {
  static const std::vector<std::string> kSlots = slotTexts("float4 {} : {}", 'i');
  static constexpr std::string_view kTargets[] = {"out float4 oC0 : SV_Target0", "out float4 oC1 : SV_Target1",
                                                  "out float4 oC2 : SV_Target2", "out float4 oC3 : SV_Target3"};
  std::vector<std::string_view> parameters = {"float4 iPos : SV_Position"};
  parameters.insert(parameters.end(), kSlots.begin(), kSlots.end());
  parameters.push_back("bool iFace : SV_IsFrontFace");
  for (uint32_t n = 0; n < 4; ++n) {
    if (t.info.pixelOutputs & (1u << n)) parameters.push_back(kTargets[n]);
  }
  if (t.info.pixelOutputs & kPixelOutputDepth) parameters.push_back("out float oDepth : SV_Depth");
  return parameters;
}

std::vector<std::string_view> vertexParameters() {
  static const std::vector<std::string> kSlots = slotTexts("out float4 {} : {}", 'o');
  std::vector<std::string_view> parameters = {"uint iVertexId : SV_VertexID", "out float4 oPos : SV_Position"};
  parameters.insert(parameters.end(), kSlots.begin(), kSlots.end());
  parameters.push_back("out float4 oClip0 : SV_ClipDistance0");
  parameters.push_back("out float2 oClip1 : SV_ClipDistance1");
  return parameters;
}

// A line only the SPIR-V compile sees, between the preprocessor lines that
// stand at the start of their lines.
void emitSpirvOnly(ShaderTranslator& t, std::string_view line) {
  appendText(t, "#ifdef __spirv__\n");
  emitLine(t, line);
  appendText(t, "#endif\n");
}

// "void main(", a parameter a line, the last closing the list; a vertex
// shader's SPIR-V has one parameter more.
void writeMainSignature(ShaderTranslator& t) {
  const bool pixel = t.isPixelShader();
  std::vector<std::string_view> parameters = pixel ? pixelParameters(t) : vertexParameters();
  emitLine(t, "void main(");
  {
    ScopedIndent list(t);
    for (size_t i = 0; i < parameters.size(); ++i)
      emit(t, FMT_COMPILE("{}{}"), parameters[i], i + 1 < parameters.size() ? "," : pixel ? ")" : "");
    // Vulkan draws points only from a vertex shader that writes their size.
    if (!pixel) emitSpirvOnly(t, ", out TZPointSize oPointSize");
  }
  if (!pixel) emitLine(t, ")");
}

void writeRegisters(ShaderTranslator& t) {
  if (t.info.dynamicRegisters) {
    emitLine(t, "float4 r[64];");
    emitLine(t, "[unroll] for (int ri = 0; ri < 64; ri++) r[ri] = 0.0;");
    return;
  }
  for (uint32_t n = 0; n < t.info.tempRegisters; ++n) emit(t, FMT_COMPILE("float4 r{} = 0.0;"), n);
}

void writeFixedState(ShaderTranslator& t) {
  static constexpr const char* kLines[] = {
      "int a0 = 0;",          "int aL = 0;",          "int tzRawAL = 0;",     "bool p0 = false;",
      "float ps = 0.0;",      "uint vfIndex = 0;",    "uint vfBinding = 0;",  "uint vfStride = 0;",
      "float tzTexLod = 0.0;", "float3 tzGradH = 0.0;", "float3 tzGradV = 0.0;", "float4 oMemExport = 0.0;",
  };
  for (const char* line : kLines) emitLine(t, line);
}

bool writePixelInputs(ShaderTranslator& t) {
  for (uint32_t n = 0; n < 4; ++n) {
    if (t.info.pixelOutputs & (1u << n)) emit(t, FMT_COMPILE("oC{} = 0.0;"), n);
  }
  emitLine(t, "float4 oDepthV = float4(iPos.z, 0.0, 0.0, 0.0);");
  for (const ProgramInterpolator& in : t.program.interpolators) {
    std::optional<uint32_t> slot = mapInterpolatorOrFail(t, in);
    if (!slot) return false;
    emit(t, FMT_COMPILE("{} = {}{};"), temporaryName(t, in.register_, false), slotVariable('i', *slot), "");
  }
  if (t.program.positionRegister >= 0) {
    // The guest saw pixel centres at integer coordinates of its own (unscaled)
    // render target, and a negated x on back faces.
    emit(t, FMT_COMPILE("{} = float4({} * float2(select(iFace, 1.0, -1.0), 1.0), 0.0, 0.0);"),
         temporaryName(t, uint32_t(t.program.positionRegister), false), "(iPos.xy * tz_RenderScale.zw - 0.5)");
  }
  return true;
}

void writeVertexOutputs(ShaderTranslator& t) {
  emitLine(t, "oPos = 0.0;");
  emitSpirvOnly(t, "oPointSize.size = 1.0;");
  static const std::vector<std::string> kClearSlots = slotTexts("{} = 0.0;", 'o');
  for (const std::string& line : kClearSlots) emitLine(t, line);
  emitLine(t, "float4 oMisc = 0.0;");
  emitLine(t, "float4 oUnlinked = 0.0;");
  // The console's vertex shaders receive the vertex index in r0.x.
  emit(t, FMT_COMPILE("{}.x = float(iVertexId);"), temporaryName(t, 0, false));
  if (t.info.preloadVertexInputs) {
    size_t inputs = t.info.bindings.vertexInputs.size();
    emit(t, FMT_COMPILE("float4 tzIn[{}];"), inputs);
    emit(t, FMT_COMPILE("[loop] for (uint kb = 0; kb < {}u; kb++)"), inputs);
    ScopedIndent loopBody(t);
    emitLine(t, "tzIn[kb] = tz_FetchElement(kb, iVertexId);");
  }
}

// The statements every exit of main runs.
std::vector<std::string> epilogueOf(const ShaderTranslator& t) {
  std::vector<std::string> lines;
  if (t.isPixelShader()) {
    if (t.info.pixelOutputs & 1u) lines.push_back("tz_AlphaTest(oC0.w);");
    if (t.info.pixelOutputs & kPixelOutputDepth) lines.push_back("oDepth = oDepthV.x;");
    return lines;
  }
  // The clip distances are taken from the position before the viewport
  // mapping below changes it.
  lines.push_back(
      "oClip0 = float4(tz_ClipDistance(oPos, 0), tz_ClipDistance(oPos, 1), tz_ClipDistance(oPos, 2), "
      "tz_ClipDistance(oPos, 3));");
  lines.push_back("oClip1 = float2(tz_ClipDistance(oPos, 4), tz_ClipDistance(oPos, 5));");
  lines.push_back("oPos.xyz = oPos.xyz * tz_NdcScale.xyz + tz_NdcOffset.xyz * oPos.w;");
  return lines;
}

// main's declarations and the control flow; false when an interpolator
// cannot be mapped.
bool writeMainBody(ShaderTranslator& t) {
  writeRegisters(t);
  writeFixedState(t);
  if (t.isPixelShader()) {
    if (!writePixelInputs(t)) return false;
  } else {
    writeVertexOutputs(t);
  }
  emitLine(t, "");
  t.epilogue = epilogueOf(t);
  emitControlFlow(t);
  return true;
}

}  // namespace

bool generateShader(ShaderTranslator& t) {
  if (!t.isPixelShader() && !mapVertexInterpolators(t)) return false;

  emitLine(t, t.isPixelShader() ? "#define TZ_PIXEL_SHADER 1" : "#define TZ_VERTEX_SHADER 1");
  t.preludeAt = t.out.size();
  if (t.options.prelude) appendText(t, *t.options.prelude);
  emitLine(t, "");

  writeConstantTable(t);
  writeLiterals(t);
  writeRenderScale(t);
  writeConstRel(t);
  writeMainSignature(t);
  emitLine(t, "{");
  {
    ScopedIndent body(t);
    if (!writeMainBody(t)) return false;
  }
  emitLine(t, "}");
  return t.error.empty();
}

std::string shaderText(const ShaderTranslator& t, std::string_view header) {
  std::string_view generated(t.out.data(), t.out.size());
  std::string_view beforePrelude = generated.substr(0, t.preludeAt);
  std::string_view afterPrelude = generated.substr(t.preludeAt);
  // The pieces are never more than the whole prelude.
  std::string text;
  text.reserve(header.size() + generated.size() + (t.options.prelude ? 0 : preludeText().size()));
  text += header;
  text += beforePrelude;
  if (!t.options.prelude) appendPreludeFor(afterPrelude, text);
  text += afterPrelude;
  return text;
}

}  // namespace quillwork
