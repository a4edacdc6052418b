/*
 * Serialises a shader's interface as one JSON object, streamed through a JsonWriter into a single
 * string. Members appear in the order of the calls, so reordering the calls reorders the record.
 * Names go through the escaping path, while hashes, kinds and usage words are written as plain
 * strings that need none.
 */
#include "driver/interface_line.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include "container/container_reader.h"
#include "driver/json_text.h"
#include "tzshaders/pack_key.h"

namespace quillwork {
namespace {

constexpr const char* kDimensionNames[] = {"1D", "2D", "3D", "Cube"};

// Dimensions beyond the known ones are read as the last entry, as the
// generated HLSL reads them.
const char* dimensionName(uint32_t dimension) { return kDimensionNames[dimension < 3 ? dimension : 3]; }

// The two free texts, the names, keep their length: control bytes are
// blanks, so a record never spans lines.
constexpr JsonTextStyle kLineStyle{.blankControlBytes = true, .escapeMarkup = false};

}  // namespace

// Shares its style with the record writer, so a name escaped here reads the same as in a record.
std::string escapeJsonText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendJsonText(out, text, kLineStyle);
  return out;
}

std::string buildInterfaceLine(std::string_view name, const ShaderInterface& s) {
  // About what a record takes, so the line is not regrown as it is written.
  std::string out;
  size_t constantNames = 0;
  for (const ConstantInfo& constant : s.constants) constantNames += constant.name.size();
  // An estimate, not a limit: a 10-byte name, two constants with 5-byte names, three literals and
  // one sampler reserve 512 + 10 + 10 + 128 + 18 + 32 = 710 bytes. Escapes may lengthen the text,
  // and the string then grows as usual.
  out.reserve(512 + name.size() + constantNames + 64 * s.constants.size() + 6 * s.floatLiteralRegisters.size() +
              32 * (s.bindings.vertexInputs.size() + s.bindings.samplers.size() + s.interpolators.size()));
  // The writer holds a reference to out, so every call below appends to it directly.
  JsonWriter json(out, kLineStyle);
  json.beginObject();
  json.key("name").string(name);
  // Any stage other than 1 is written as "VS".
  json.key("kind").plainString(s.stage == 1 ? "PS" : "VS");
  json.key("key").plainString(tzshaders::keyText(s.containerHash));
  json.key("ucodeHash").plainString(tzshaders::keyText(s.microcodeHash));
  json.key("instructions").number(s.instructions);
  // The callback writes through the same writer, which keeps the commas right between nested
  // objects; an empty list still gives "[]".
  json.key("constants").array(s.constants, [&](const ConstantInfo& constant) {
    json.beginObject();
    json.key("name").string(constant.name);
    json.key("set").plainString(registerSetName(constant.registerSet));
    json.key("reg").number(constant.registerIndex);
    json.key("count").number(constant.registerCount);
    json.endObject();
  });
  json.key("floatLiterals").array(s.floatLiteralRegisters, [&](uint16_t reg) { json.number(reg); });
  json.key("vertexInputs").array(s.bindings.vertexInputs, [&](const VertexInput& input) {
    json.plainString(fmt::format(FMT_COMPILE("{}{}"), usageName(input.usage), unsigned(input.usageIndex)));
  });
  json.key("samplers").array(s.bindings.samplers, [&](const SamplerBinding& sampler) {
    json.beginObject();
    json.key("slot").number(sampler.fetchConstant);
    json.key("dim").plainString(dimensionName(sampler.dimension));
    json.endObject();
  });
  json.key("interpolators").array(s.interpolators, [&](const Interpolator& interpolator) {
    // Usage name, usage index, then the register: index 2 in register 5 ends in "2@r5".
    json.plainString(fmt::format(FMT_COMPILE("{}{}@r{}"), usageName(interpolator.usage),
                                 unsigned(interpolator.usageIndex), unsigned(interpolator.register_)));
  });
  json.key("pixelOutputs").number(s.pixelOutputs);
  json.key("exportedInterpolators").number(s.exportedInterpolators);
  json.key("readInterpolators").number(s.readInterpolators);
  json.key("tempRegisters").number(s.tempRegisters);
  json.key("generalControlFlow").boolean(s.generalControlFlow);
  json.key("dynamicRegisters").boolean(s.dynamicRegisters);
  json.key("readsVPos").boolean(s.readsVPos);
  json.endObject();
  return out;
}

}  // namespace quillwork
