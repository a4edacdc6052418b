/*
 * Builds the containers and scene data that render tests feed to the harness. Vertex and capture
 * shaders are assembled from microcode text, while a ShaderProgram is written out through
 * ContainerBuilder and can be read back with programOf. The full-screen vertex shader and the
 * capture shaders both take their slots from kFullScreenSlots through slotInterpolator, so what
 * one exports the other reads under the same usage.
 */
#include "render/render_programs.h"

#include <bit>
#include <map>

#include <fmt/format.h>

#include "container/container_reader.h"
#include "container/shader_container.h"
#include "host/vertex_formats.h"
#include "support/container_builder.h"
#include "support/microcode_assembler.h"

namespace quillwork::test {

std::vector<uint8_t> pixelContainerOf(const ShaderProgram& program) {
  ContainerBuilder c = ContainerBuilder::pixel().microcode(program.microcode);
  for (const ProgramInterpolator& in : program.interpolators)
    c.interpolator(uint8_t(in.usage), uint8_t(in.usageIndex), uint8_t(in.register_));
  for (const auto& [reg, bits] : program.floatLiterals) c.floatLiteralBits(reg, bits);
  for (const auto& [index, value] : program.loopConstants) c.loopWords(index, {value});
  std::map<uint32_t, uint32_t> boolWords;
  program.boolLiterals.forEach([&](uint32_t number, bool value) {
    // Looking the word up creates it as zero, so a word whose literals are all false is still
    // written. Constant 37 falls in word 1, bit 5, and sets 0x20 there when true.
    uint32_t& word = boolWords[number >> 5];
    if (value) word |= 1u << (number & 31u);
  });
  for (const auto& [index, word] : boolWords) c.boolWords(index, {word});
  return c.build();
}

ShaderProgram programOf(const std::vector<uint8_t>& container) {
  ContainerReadResult read = readShaderContainer(container);
  return makeShaderProgram(read.container);
}

ProgramInterpolator slotInterpolator(uint32_t slot, uint32_t reg) {
  if (slot < 16) return {kUsageTexcoord, slot, reg};
  if (slot < 18) return {kUsageColor, slot - 16, reg};
  // Slot 18 gives position index 1 and slot 19 index 2; index 0 is left to the position itself.
  return {kUsagePosition, slot - 17, reg};
}

std::vector<uint8_t> coordinateVertexShader() {
  AssembledMicrocode code = assembleMicrocode(R"(
    exec
      vfetch r1 r0.x
      vfetch r2 r0.x mini
    exec_end
      alu max oPos.xyzw r1 r1
      alu max o0.xyzw r2 r2
  )");
  // The fetch slots come in the order of the vfetch lines, so the position must stay first. Taking
  // the max of a register with itself copies it.
  return ContainerBuilder::vertex()
      .microcode(code.words)
      .vertexFetch(uint16_t(code.vertexFetchSlots[0]), kUsagePosition, 0)
      .vertexFetch(uint16_t(code.vertexFetchSlots[1]), kUsageTexcoord, 0)
      .interpolator(kUsageTexcoord, 0, 0)
      .build();
}

std::vector<uint8_t> fullScreenVertexShader() {
  // Sixteen fetches, six to an exec (the sequence has six pairs): r1 the
  // position, r2-r16 the coordinates.
  std::string text;
  for (uint32_t i = 0; i < 16; ++i) {
    if (i % 6 == 0) text += "exec\n";
    text += fmt::format("  vfetch r{} r0.x{}\n", i + 1, i == 0 ? "" : " mini");
  }
  std::vector<std::string> exports = {"alu max oPos.xyzw r1 r1"};
  // The coordinates start at r2, so o0 copies r2 and o14 copies r16.
  for (uint32_t slot = 0; slot < 15; ++slot) exports.push_back(fmt::format("alu max o{0}.xyzw r{1} r{1}", slot, slot + 2));
  exports.push_back("alu max o15.xyzw r2.wzyx r2.wzyx");
  for (size_t i = 0; i < exports.size(); ++i) {
    // Seventeen exports split into groups of 7, 7 and 3. The group starting at 14 is the last, as
    // 14 + 7 reaches 17, and so gets exec_end.
    if (i % 7 == 0) text += i + 7 >= exports.size() ? "exec_end\n" : "exec\n";
    text += "  " + exports[i] + "\n";
  }
  AssembledMicrocode code = assembleMicrocode(text);
  ContainerBuilder c = ContainerBuilder::vertex().microcode(code.words);
  for (uint32_t i = 0; i < code.vertexFetchSlots.size(); ++i) {
    if (i == 0) {
      c.vertexFetch(uint16_t(code.vertexFetchSlots[i]), kUsagePosition, 0);
    } else {
      // Fetch 0 is the position, so fetch i reads TEXCOORD i - 1, up to 14.
      c.vertexFetch(uint16_t(code.vertexFetchSlots[i]), kUsageTexcoord, uint8_t(i - 1));
    }
  }
  for (uint32_t reg = 0; reg < 16; ++reg) {
    // The array position is the export register: o12 carries slot 16, which is COLOR0.
    ProgramInterpolator in = slotInterpolator(kFullScreenSlots[reg], reg);
    c.interpolator(uint8_t(in.usage), uint8_t(in.usageIndex), uint8_t(in.register_));
  }
  return c.build();
}

ShaderProgram onFullScreenSlots(ShaderProgram program) {
  for (ProgramInterpolator& in : program.interpolators) {
    // TEXCOORD13 becomes TEXCOORD1. The register stays the same, so the microcode needs no change,
    // and two registers may end up reading one usage.
    if (in.usage == kUsageTexcoord && in.usageIndex >= 12 && in.usageIndex < 16) in.usageIndex -= 12;
  }
  return program;
}

std::vector<uint8_t> slotCapturePixelShader(uint32_t k) {
  ContainerBuilder c = ContainerBuilder::pixel().microcode(assembleWords(R"(
    exec_end
      alu max oC0.xyzw r0 r0
      alu max oC1.xyzw r1 r1
      alu max oC2.xyzw r2 r2
      alu max oC3.xyzw r3 r3
  )"));
  for (uint32_t n = 0; n < 4; ++n) {
    // k must stay below 4 to remain inside the array. Group 3 puts COLOR0, COLOR1 and position
    // indices 1 and 2 in r0 to r3.
    ProgramInterpolator in = slotInterpolator(kFullScreenSlots[4 * k + n], n);
    c.interpolator(uint8_t(in.usage), uint8_t(in.usageIndex), uint8_t(in.register_));
  }
  return c.build();
}

host::VertexElement cornerElement(uint8_t usage, uint8_t usageIndex, const std::array<host::Float4, 4>& corners) {
  host::VertexElement e;
  e.usage = usage;
  e.usageIndex = usageIndex;
  e.format = tzshaders::VertexFormatWord{}
                 .withFormat(38)
                 .withEndian(tzshaders::kEndianSwap8In32)
                 .withSwizzle(tzshaders::VertexFormatWord::kIdentitySwizzle);
  // Four 32-bit floats per vertex; the corners are appended back to back, so the stride has to
  // equal the encoded size.
  e.stride = 16;
  for (const host::Float4& corner : corners) {
    const double values[4] = {corner[0], corner[1], corner[2], corner[3]};
    std::vector<uint8_t> bytes = host::encodeVertexElement(e.format, values);
    e.bytes.insert(e.bytes.end(), bytes.begin(), bytes.end());
  }
  return e;
}

host::Scene quadScene() {
  host::Scene scene;
  scene.primitive = host::Primitive::TriangleStrip;
  scene.vertexCount = 4;
  // Elements added by the caller must list their corners in this same order.
  scene.elements.push_back(cornerElement(
      kUsagePosition, 0, {host::Float4{-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}, {-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}}));
  return scene;
}

}  // namespace quillwork::test
