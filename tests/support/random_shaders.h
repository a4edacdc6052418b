// A seeded generator of random shader containers, for tests that take many
// shaders through the whole tool (a real DXC and validators, a disassembler
// round trip, a semantics check). Each shader is a function of the seed and
// its index alone, so a failing container is made again without the rest of
// its corpus:
//
//   CorpusCoverage coverage;
//   for (uint32_t i = 0; i < 300; ++i) {
//     RandomShader shader = randomShader(seed, i, &coverage);
//     writeFile(dir / (shader.name + ".fxo"), shader.bytes);
//   }
//   EXPECT_EQ(coverageGaps(coverage), std::vector<std::string>{});
//
// Program shapes come from a fixed cycle of kShapeCycle indices, so any
// kShapeCycle consecutive indices hold every shape, whatever the seed:
// straight-line programs, structured loops and forward jumps, the general
// form (calls, returns, backward and unconditional jumps), programs that
// never end, nesting deeper than 64 levels, and a few containers the
// translator must refuse with a known message. Everything inside a shape
// (opcodes, operands, modifiers, literal values, bindings) is drawn from
// the seed. Draws use std::mt19937_64, whose output the standard fixes, and
// our own arithmetic on it: the standard distributions differ between
// standard libraries, and a corpus must be the same on every build.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace quillwork::test {

// What a generated shader shows; coverage counts the shaders showing each.
enum class Feature : uint32_t {
  kVertexShader,
  kPixelShader,
  kVertexFetch,
  kMiniFetch,
  kComputedFetchIndex,       // a vertex fetch whose index is not r0.x
  kFetchRerunAfterR0Write,   // a backward jump re-runs a fetch of r0.x after r0 changed
  kTextureFetchInVertexShader,
  kInterpolators,
  kInterpolatorsShareRegister,  // two interpolator entries name one register
  kPixelPosition,               // a pixel shader that reads its position
  kExportPosition,
  kExportColorTargets,  // more than one color target
  kExportDepth,
  kExportMemory,
  kExportUnlinked,  // an interpolator register no entry names
  kExportMisc,
  kExportZeroUnwritten,
  kNegate,
  kAbsoluteTemp,
  kAbsoluteConstant,
  kSwizzle,
  kPartialWriteMask,
  kEmptyWriteMask,
  kSaturate,
  kDeclaredFloatConstants,
  kLiteralConstants,
  kLiteralPositiveInfinity,
  kLiteralNegativeInfinity,
  kLiteralNan,
  kLiteralDenormal,
  kLiteralNegativeZero,
  kSpecialValueIntoFunction,  // a literal special value read by log, rcp, rsq, sqrt, exp or ddx
  kRelativeTemp,          // aL-relative temporaries: operands, destinations, fetch registers
  kRelativeConstantLoop,  // constants relative to aL
  kRelativeConstantA0,    // constants relative to a0
  kPredicatedAlu,
  kPredicatedFetch,
  kPredicatedExec,
  kBoolConstantExec,
  kBoolLiteral,
  kBoolDeclared,
  kLoopLiteral,
  kLoopFromRenderer,  // a loop constant the container does not write
  kLoop,
  kNestedLoops,
  kLoopBreak,
  kLoopKeepsIndex,
  kForwardJump,
  kCall,
  kReturn,
  kBackwardJump,
  kUnconditionalJump,
  kEndOfProgramInsideBlock,  // a conditional exec-and-end before the last instruction
  kFallsOffTheEnd,           // the program ends without an exec-and-end
  kStructuredForm,
  kGeneralForm,
  kEndless,
  kDeepLoops,  // more than 64 nested loops
  kDeepJumps,  // more than 64 nested forward jumps
  kRejected,
  kCount
};

const char* featureName(Feature feature);

struct CorpusCoverage {
  std::set<uint32_t> vectorOpcodes;  // read back from the generated microcode
  std::set<uint32_t> scalarOpcodes;
  std::set<uint32_t> fetchOpcodes;
  std::set<uint32_t> textureDimensions;
  std::set<uint32_t> controlFlowOpcodes;
  std::array<uint32_t, size_t(Feature::kCount)> shaders{};  // per feature

  uint32_t count(Feature feature) const { return shaders[size_t(feature)]; }
};

// How the translator must lay out the control flow.
enum class ExpectedForm { kStructured, kGeneral, kEither };

struct RandomShader {
  std::string name;  // "r<seed>-<index>-<vs|ps>-<shape>", unique in a corpus
  uint64_t seed = 0;
  uint32_t index = 0;
  bool pixel = false;
  std::vector<uint8_t> bytes;  // the container
  // Empty when the translation must succeed; else its exact error message.
  std::string expectedError;
  ExpectedForm form = ExpectedForm::kEither;
};

// Any run of this many consecutive indices holds every program shape.
constexpr uint32_t kShapeCycle = 50;

// The corpus size the tests without a compiler use by default: at this size
// coverageGaps came out empty for each of the seeds 1-200 (the last of them
// covered at 171) and the default.
constexpr uint32_t kDefaultCorpusSize = 300;
constexpr uint64_t kDefaultCorpusSeed = 20250601;
// The real-DXC acceptance test's default: a second of DXC and spirv-val per
// container keeps it near a minute on two cores, and the default seed's
// corpus covers everything from its 75th container on.
constexpr uint32_t kAcceptanceCorpusSize = 120;

// Shader `index` of the corpus `seed`; adds what it shows to coverage.
RandomShader randomShader(uint64_t seed, uint32_t index, CorpusCoverage* coverage = nullptr);

// What a corpus failed to cover: every accepted vector and scalar opcode,
// fetch opcode, texture dimension, control-flow opcode and feature it never
// generated, one line each; empty when it covered everything.
std::vector<std::string> coverageGaps(const CorpusCoverage& coverage);

}  // namespace quillwork::test
