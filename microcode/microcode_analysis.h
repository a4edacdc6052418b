// The analysis run before any HLSL is written: it splits the control-flow
// program out of the microcode, walks every instruction the exec blocks
// reach to validate it and to collect what the emitters need, and decides
// whether the control flow is structured. The translator is handed the
// record it returns, read-only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "container/shader_program.h"

namespace quillwork {

// The depth bit of pixelOutputs; bits 0-3 are the colour targets.
inline constexpr uint32_t kPixelOutputDepth = 1u << 4;

struct MicrocodeInfo {
  // An errorControlFlow or errorSlot that names no place.
  static constexpr uint32_t kNoPlace = 0xFFFFFFFFu;

  bool ok = false;
  std::string error;                  // the first error; the other results are not to be used then
  // Where the walk over the exec blocks stopped with the error: the
  // control-flow instruction it was in and, when an instruction of that
  // exec's block failed, the instruction's slot. Errors found before or after
  // the walk leave both kNoPlace, so a listing can show where the shader
  // stopped being understood.
  uint32_t errorControlFlow = kNoPlace;
  uint32_t errorSlot = kNoPlace;
  std::vector<std::string> warnings;  // in the order raised
  uint32_t slotCount = 0;             // instruction slots in the microcode
  std::vector<uint64_t> controlFlow;  // the 48-bit control-flow instructions, in program order
  uint32_t tempRegisters = 0;         // temporaries the shader declares
  // Some operand or destination is addressed relative to aL, so the
  // temporaries form one indexable array of 64.
  bool dynamicRegisters = false;
  // The control flow is not structured and is written as a loop over a
  // program counter.
  bool generalControlFlow = false;
  uint32_t pixelOutputs = 0;  // bits 0-3: colour outputs exported; bit 4: depth
  // Every vertex fetch reads the untouched vertex index, so all vertex inputs
  // can be fetched once at entry.
  bool preloadVertexInputs = false;
  ShaderBindings bindings;
  std::map<uint32_t, uint32_t> vertexBindingOf;   // vertex fetch slot -> vertex binding
  std::map<uint32_t, uint32_t> samplerBindingOf;  // texture fetch, LOD or weights query slot -> sampler binding
};

MicrocodeInfo analyzeMicrocode(const ShaderProgram& program);

// The vertex element each vertex fetch slot reads, by its index in the
// program's list: of two elements bound to one slot, the later one.
std::map<uint32_t, uint32_t> vertexElementOfSlot(const ShaderProgram& program);

}  // namespace quillwork
