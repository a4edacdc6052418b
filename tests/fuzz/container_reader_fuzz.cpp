// Feeds arbitrary bytes to the container reader. The reader must never read
// outside the input or crash, and what it accepts must hold together well
// enough for the translator to derive its program from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "container/container_reader.h"
#include "container/shader_program.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillwork;
  ContainerReadResult result = readShaderContainer(data, size);
  const ShaderContainer& c = result.container;
  if (!result.ok) {
    require(!result.error.empty());
    require(c.isPixelShader && c.microcode.empty() && c.bindingTable.empty() && c.constants.empty());
    return 0;
  }
  require(result.error.empty());
  require(c.physicalSize != 0 && c.physicalSize % 12 == 0);
  require(c.microcode.size() * 4 == c.physicalSize);
  require(uint64_t(c.virtualSize) + c.physicalSize <= size);
  require(!c.bindingTable.empty() && c.bindingTable[0] == c.programControl);
  for (const FloatLiteral& literal : c.floatLiterals) require(literal.register_ < 256);
  for (const ConstantWord& word : c.boolConstants) require(word.index < 8);
  for (const ConstantWord& word : c.loopConstants) require(word.index < 32);
  for (const VertexFetchBinding& binding : c.vertexFetchBindings)
    require(binding.slot < c.physicalSize / 12 && binding.usage < 14);
  for (const InterpolatorBinding& binding : c.interpolators) require(binding.usage < 14);
  if (!c.isPixelShader) require(!c.readsVPos && c.pixelInterpolatorCount == 0);

  ShaderProgram program = makeShaderProgram(c);
  program.boolLiterals.forEach([&](uint32_t number, bool) { require(number < 256); });
  return 0;
}
