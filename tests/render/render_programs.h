// Shaders and scenes the render tests draw with, stated in the microcode
// notation where a person would write them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "container/shader_program.h"
#include "host/scene.h"
#include "support/alu_interpreter.h"

namespace quillwork::test {

// The container of a pixel shader program: its microcode, interpolators and
// literal constants. A bool literal takes its whole bool word along (the
// other 31 constants of it become literal false), so the program to compare
// against is the one the container reads back as.
std::vector<uint8_t> pixelContainerOf(const ShaderProgram& program);

// The program a container reads back as, as the tool translates it.
ShaderProgram programOf(const std::vector<uint8_t>& container);

// The sixteen interpolator slots the full-screen vertex shader writes (a
// vertex shader has at most sixteen interpolators): TEXCOORD0-11, COLOR0-1,
// QWPOS1-2, in four groups of four.
inline constexpr std::array<uint32_t, 16> kFullScreenSlots = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 17, 18, 19};

// A vertex shader passing POSITION0 to oPos and TEXCOORD0 (its first
// components; a mini fetch) to TEXCOORD0: a textured quad's.
std::vector<uint8_t> coordinateVertexShader();

// A vertex shader for full-screen passes: POSITION0 to oPos and TEXCOORD0-14
// to the first fifteen slots above, the last slot TEXCOORD0's components
// reversed. So every slot it writes varies over the quad.
std::vector<uint8_t> fullScreenVertexShader();

// A pixel shader writing the slots of group k (0-3) of kFullScreenSlots to
// its four colour targets unchanged: what the pixel shaders receive there.
std::vector<uint8_t> slotCapturePixelShader(uint32_t k);

// The program with every interpolator the full-screen vertex shader does not
// write moved to one it writes (TEXCOORD12-15 to TEXCOORD0-3).
ShaderProgram onFullScreenSlots(ShaderProgram program);

// The usage of the interpolator that travels in slot s.
ProgramInterpolator slotInterpolator(uint32_t slot, uint32_t reg);

// A quad covering the target as a triangle strip (top left, top right,
// bottom left, bottom right), at depth 0.5, with an element per usage fed
// the four corner values given. Elements are 32_32_32_32_FLOAT in
// big-endian words.
host::VertexElement cornerElement(uint8_t usage, uint8_t usageIndex, const std::array<host::Float4, 4>& corners);
host::Scene quadScene();

}  // namespace quillwork::test
