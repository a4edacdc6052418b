#include "driver/interface_line.h"

#include <fmt/format.h>

#include "container/container_reader.h"
#include "driver/json_text.h"

namespace quillwork {
namespace {

constexpr const char* kDimensionNames[] = {"1D", "2D", "3D", "Cube"};

// Dimensions beyond the known ones are read as the last entry, as the
// generated HLSL reads them.
const char* dimensionName(uint32_t dimension) { return kDimensionNames[dimension < 3 ? dimension : 3]; }

void appendString(std::string& out, std::string_view text) {
  out += '"';
  out += text;
  out += '"';
}

void appendKey(std::string& out, std::string_view key) {
  appendString(out, key);
  out += ':';
}

// Builds "[item,item,...]" with one call of appendItem per element.
template <typename Range, typename AppendItem>
void appendArray(std::string& out, const Range& items, AppendItem appendItem) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    appendItem(item);
  }
  out += ']';
}

// Byte-sized fields widen to a number here, never print as characters.
void appendNumber(std::string& out, uint64_t value) { fmt::format_to(std::back_inserter(out), "{}", value); }

void appendBool(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace

std::string escapeJsonText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendJsonText(out, text, JsonTextStyle{.blankControlBytes = true, .escapeMarkup = false});
  return out;
}

std::string buildInterfaceLine(std::string_view name, const ShaderInterface& shaderInterface) {
  const ShaderInterface& s = shaderInterface;
  std::string out = "{";
  appendKey(out, "name");
  appendString(out, escapeJsonText(name));
  out += ',';
  appendKey(out, "kind");
  appendString(out, s.stage == 1 ? "PS" : "VS");
  out += ',';
  appendKey(out, "ucodeHash");
  appendString(out, fmt::format("{:016X}", s.microcodeHash));
  out += ',';
  appendKey(out, "instructions");
  appendNumber(out, s.instructions);

  out += ',';
  appendKey(out, "constants");
  appendArray(out, s.constants, [&](const ConstantInfo& constant) {
    out += '{';
    appendKey(out, "name");
    appendString(out, escapeJsonText(constant.name));
    out += ',';
    appendKey(out, "set");
    appendString(out, registerSetName(constant.registerSet));
    out += ',';
    appendKey(out, "reg");
    appendNumber(out, constant.registerIndex);
    out += ',';
    appendKey(out, "count");
    appendNumber(out, constant.registerCount);
    out += '}';
  });

  out += ',';
  appendKey(out, "floatLiterals");
  appendArray(out, s.floatLiteralRegisters, [&](uint16_t reg) { appendNumber(out, reg); });

  out += ',';
  appendKey(out, "vertexInputs");
  appendArray(out, s.bindings.vertexInputs, [&](const VertexInput& input) {
    appendString(out, fmt::format("{}{}", usageName(input.usage), unsigned(input.usageIndex)));
  });

  out += ',';
  appendKey(out, "samplers");
  appendArray(out, s.bindings.samplers, [&](const SamplerBinding& sampler) {
    out += '{';
    appendKey(out, "slot");
    appendNumber(out, sampler.fetchConstant);
    out += ',';
    appendKey(out, "dim");
    appendString(out, dimensionName(sampler.dimension));
    out += '}';
  });

  out += ',';
  appendKey(out, "interpolators");
  appendArray(out, s.interpolators, [&](const Interpolator& interpolator) {
    appendString(out, fmt::format("{}{}@r{}", usageName(interpolator.usage), unsigned(interpolator.usageIndex),
                                  unsigned(interpolator.register_)));
  });

  out += ',';
  appendKey(out, "pixelOutputs");
  appendNumber(out, s.pixelOutputs);
  out += ',';
  appendKey(out, "exportedInterpolators");
  appendNumber(out, s.exportedInterpolators);
  out += ',';
  appendKey(out, "tempRegisters");
  appendNumber(out, s.tempRegisters);
  out += ',';
  appendKey(out, "generalControlFlow");
  appendBool(out, s.generalControlFlow);
  out += ',';
  appendKey(out, "dynamicRegisters");
  appendBool(out, s.dynamicRegisters);
  out += ',';
  appendKey(out, "readsVPos");
  appendBool(out, s.readsVPos);
  out += '}';
  return out;
}

}  // namespace quillwork
