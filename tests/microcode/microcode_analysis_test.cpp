/*
 * Checks microcode analysis against small programs assembled in memory, comparing exact error
 * texts, warnings, bindings and register counts. A test chains builder calls into a Microcode,
 * wraps it with pixelProgram or vertexProgram, and runs it through Analysis, which calls
 * analyzeMicrocode once and keeps the result. A few tests skip that path and call splitControlFlow
 * or isStructuredControlFlow directly on raw words. Slot numbers matter throughout: control flow
 * comes first, two instructions to a slot of three dwords, so the first ALU or fetch of a
 * one-block program is in slot 1, and messages, element bindings and binding maps all use that
 * number.
 */
#include "microcode/microcode_analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "microcode/control_flow_split.h"
#include "microcode/structured_flow.h"
#include "support/microcode_builder.h"

namespace quillwork {
namespace {

using namespace test;
using Strings = std::vector<std::string>;

// Runs the analysis in its constructor, so a test can declare one and check it at once. The member
// order matters: ok is initialised from info.ok, and members are initialised in declaration order,
// so info has to stay declared above ok.
struct Analysis {
  explicit Analysis(const ShaderProgram& program) : info(analyzeMicrocode(program)), ok(info.ok) {}
  MicrocodeInfo info;
  bool ok = false;
};

// One exec-end block: the usual shape of a small shader. Its first
// instruction sits in slot 1, right after the one control-flow slot.
Microcode oneBlock(std::vector<Slot> instructions) {
  Microcode code;
  // With a single control-flow instruction the slot is half used, yet it still takes a whole slot.
  // The instructions therefore occupy slots 1 to n, and the tests below hard-code those numbers.
  code.block(Cf::execEnd(), std::move(instructions));
  return code;
}

// Usage codes given to element() and interpolator(). The analysis hands them back unchanged as the
// second field of a VertexInput.
constexpr uint32_t kPosition = 0, kNormal = 3, kTexcoord = 5;

// --- splitting the control flow ------------------------------------------------

TEST(SplitControlFlow, RejectsSizesThatAreNotWholeSlots) {
  // Zero is a multiple of 3 but is in the list on purpose: empty microcode must be refused, and
  // with the same message as a partial slot.
  for (size_t words : {0, 1, 2, 4, 5, 7}) {
    SCOPED_TRACE(words);
    Analysis a(pixelProgram(std::vector<uint32_t>(words, 0)));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.info.error, "microcode size is not a multiple of 3 dwords");
  }
}

// An exec's address is the slot where its block starts, so the lowest one bounds the control flow.
// Both instructions here share slot 0, and the addresses 1 and 2 leave the bound at 1.
TEST(SplitControlFlow, EndsAtTheLowestExecAddress) {
  // Three slots; the first exec names slot 1, so only slot 0 is control flow.
  Microcode code;
  code.cf(Cf::exec(1, "A")).cf(Cf::execEnd(2, "A")).slot(Alu()).slot(Alu());
  Analysis a(pixelProgram(code));
  ASSERT_TRUE(a.ok) << a.info.error;
  EXPECT_EQ(a.info.slotCount, 3u);
  EXPECT_EQ(a.info.controlFlow, (std::vector<uint64_t>{Cf::exec(1, "A").value(), Cf::execEnd(2, "A").value()}));
}

// Reading the exec in the first half of slot 0 lowers the bound to 1 at once. The alloc in the
// second half still belongs to slot 0 and must come out too, so the bound may only be tested
// between whole slots.
TEST(SplitControlFlow, SecondInstructionOfTheSlotIsKeptAfterTheBoundDrops) {
  Microcode code;
  code.cf(Cf::exec(1, "A")).cf(Cf::alloc()).slot(Alu()).slot(Alu());
  std::vector<uint64_t> flow = splitControlFlow(code.words());
  EXPECT_EQ(flow, (std::vector<uint64_t>{Cf::exec(1, "A").value(), Cf::alloc().value()}));
}

// An exec with an empty instruction list owns no slots, so its address says nothing about where
// instructions begin. If address 1 counted, the split would stop after slot 0 with two entries;
// the real bound is 2, from the exec-end, which gives four.
TEST(SplitControlFlow, EmptyExecDoesNotLowerTheBound) {
  Microcode code;
  code.cf(Cf::exec(1, "")).cf(Cf::nop()).cf(Cf::execEnd(2, "A")).cf(Cf::nop()).slot(Alu());
  std::vector<uint64_t> flow = splitControlFlow(code.words());
  EXPECT_EQ(flow.size(), 4u);
}

// Nothing here sets a bound, so the split runs to the end of the words. Five instructions are
// padded to three slots, which makes 9 dwords and six entries, the padding included.
TEST(SplitControlFlow, WithoutExecEverySlotIsControlFlow) {
  Microcode code;
  code.cf(Cf::alloc()).cf(Cf::nop()).cf(Cf::loopStart(3, 0)).cf(Cf::loopEnd(1, 0)).cf(Cf::nop());
  std::vector<uint64_t> flow = splitControlFlow(code.words());
  EXPECT_EQ(code.words().size(), 9u);
  EXPECT_EQ(flow.size(), 6u);
}

// --- walk errors ---------------------------------------------------------------

TEST(AnalyzeMicrocode, ExecPastTheLastSlot) {
  // Twelve bytes: the block of slot 1 ends at 2 > 1 slot.
  Analysis a(pixelProgram(packControlFlow({Cf::exec(1, "A")})));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.info.error, "exec 0 runs past the microcode");
}

// The number in the message is the index in the control flow, not a slot. Three instructions fill
// two slots and the ALU takes slot 2, so there are three slots in all, while the exec-end at index
// 2 asks for slots 3 and 4.
TEST(AnalyzeMicrocode, ExecPastTheLastSlotNamesItsControlFlowIndex) {
  Microcode code;
  code.cf(Cf::alloc()).exec(Alu()).cf(Cf::execEnd(3, "AA"));
  Analysis a(pixelProgram(code));
  EXPECT_EQ(a.info.error, "exec 2 runs past the microcode");
}

// Slot 2 does have an element here, so the missing full fetch is the one thing that can fail.
TEST(AnalyzeMicrocode, MiniFetchNeedsAFullFetchBefore) {
  Analysis a(vertexProgram(oneBlock({Alu(), VertexFetch().mini().dest(1)})).element(2, kPosition));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.info.error, "vfetch_mini at 2 without a previous vfetch_full");
}

TEST(AnalyzeMicrocode, MiniFetchAfterFullFetch) {
  Analysis a(vertexProgram(oneBlock({VertexFetch().dest(1), VertexFetch().mini().dest(2)}))
                 .element(1, kPosition)
                 .element(2, kNormal));
  ASSERT_TRUE(a.ok) << a.info.error;
  // The map goes from the fetch's slot to its index in the list of vertex inputs. Comparing the
  // whole map also proves that no other slot got an entry.
  EXPECT_EQ(a.info.vertexBindingOf, (std::map<uint32_t, uint32_t>{{1, 0}, {2, 1}}));
}

// The element names slot 1, which holds the ALU, and the fetch sits in slot 2. An element is
// matched by slot number, not by the order of the fetches.
TEST(AnalyzeMicrocode, VertexFetchWithoutElement) {
  Analysis a(vertexProgram(oneBlock({Alu(), VertexFetch().dest(1)})).element(1, kPosition));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.info.error, "vfetch at 2 has no vertex element binding");
}

TEST(AnalyzeMicrocode, VertexFetchInPixelShader) {
  Analysis a(pixelProgram(oneBlock({VertexFetch().dest(1)})));
  EXPECT_EQ(a.info.error, "vfetch at 1 has no vertex element binding");
}

// The cases sit on both sides of each gap: 1 is known, 2 and 15 are not, 16 to 19 are, 20 and 23
// are not, 24 to 26 are, 27 and 31 are not. The leading ALU moves the fetch to slot 2, so the
// message has to carry the real slot.
TEST(AnalyzeMicrocode, FetchOpcodes) {
  struct Case {
    uint32_t opcode;
    bool known;
  };
  const Case cases[] = {{1, true},   {2, false},  {15, false}, {16, true},  {17, true},  {18, true},
                        {19, true},  {20, false}, {23, false}, {24, true},  {25, true},  {26, true},
                        {27, false}, {31, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opcode);
    Analysis a(pixelProgram(oneBlock({Alu(), TextureFetch(c.opcode).dest(1)})));
    EXPECT_EQ(a.ok, c.known);
    EXPECT_EQ(a.info.error, c.known ? "" : fmt::format("unknown fetch opcode {} at 2", c.opcode));
  }
}

// Scalar opcode 41 is a hole between two known ones, so a plain upper limit would not do; 50 is
// the last scalar opcode accepted here. For vector opcodes the edge lies between 29 and 30. Either
// half being unknown rejects the whole instruction.
TEST(AnalyzeMicrocode, AluOpcodes) {
  struct Case {
    uint32_t scalar, vector;
    bool known;
  };
  const Case cases[] = {{40, 0, true},  {41, 0, false}, {42, 0, true},  {50, 0, true},  {51, 0, false},
                        {63, 0, false}, {50, 29, true}, {50, 30, false}, {50, 31, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("scalar {} vector {}", c.scalar, c.vector));
    Analysis a(pixelProgram(oneBlock({Alu(), Alu().scalarOp(c.scalar).vectorOp(c.vector)})));
    EXPECT_EQ(a.ok, c.known);
    EXPECT_EQ(a.info.error, c.known ? "" : "unknown ALU opcode at 2");
  }
}

TEST(AnalyzeMicrocode, PixelExportRegisters) {
  struct Case {
    uint32_t reg;
    uint32_t outputs;  // ~0u: rejected
  };
  // The expected value is a bit mask. Registers 0 to 3 set bits 0 to 3 and register 61 sets bit 4,
  // hence 16. Registers 32 and 37 are the ends of the memory export range: accepted, but they add
  // no pixel output, which is why 0 differs from the rejected marker.
  const Case cases[] = {{0, 1},     {1, 2},     {2, 4},     {3, 8},     {61, 16},   {32, 0},   {37, 0},
                        {4, ~0u},   {31, ~0u},  {38, ~0u},  {60, ~0u},  {62, ~0u},  {63, ~0u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reg);
    Analysis a(pixelProgram(oneBlock({Alu().dest(0, "xyzw").exportTo(c.reg)})));
    if (c.outputs == ~0u) {
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.info.error, fmt::format("pixel shader export to register {}", c.reg));
    } else {
      ASSERT_TRUE(a.ok) << a.info.error;
      EXPECT_EQ(a.info.pixelOutputs, c.outputs);
    }
  }
}

// Register 62 is an error in a pixel shader but passes here, because the register check applies to
// pixel shaders alone. The mask stays 0 even though something is exported.
TEST(AnalyzeMicrocode, VertexShaderExportsAnyRegister) {
  Analysis a(vertexProgram(oneBlock({Alu().dest(0, "xyzw").exportTo(62), Alu().exportTo(5)})));
  ASSERT_TRUE(a.ok) << a.info.error;
  EXPECT_EQ(a.info.pixelOutputs, 0u);
  EXPECT_TRUE(a.info.warnings.empty());
}

// One instruction carries both faults, so the message shows which check runs first.
TEST(AnalyzeMicrocode, ExportErrorComesBeforeTheOpcodeCheck) {
  Analysis a(pixelProgram(oneBlock({Alu().exportTo(62).scalarOp(41)})));
  EXPECT_EQ(a.info.error, "pixel shader export to register 62");
}

// The ALU in slot 2 would fail by itself with scalar opcode 41. The message about slot 1 shows
// that the first error is kept and not overwritten by a later one.
TEST(AnalyzeMicrocode, FirstErrorStopsTheWalk) {
  Analysis a(pixelProgram(oneBlock({TextureFetch(2), Alu().scalarOp(41), TextureFetch(16)})));
  EXPECT_EQ(a.info.error, "unknown fetch opcode 2 at 1");
  EXPECT_TRUE(a.info.warnings.empty());
}

Microcode distinctSamplers(uint32_t count) {
  Microcode code;
  std::vector<Slot> block;
  for (uint32_t i = 0; i < count; ++i) {
    // Fetch constants repeat after 32, so the mip filter takes the quotient to keep each key
    // distinct: i = 32 gives constant 0 with filter 1, while i = 0 gives constant 0 with filter 0.
    block.push_back(TextureFetch().fetchConstant(i % 32).mipFilter(i / 32));
    // A block is closed at six instructions or at the last one, and only the last block ends the
    // program. A count of 33 makes five full blocks and one of three.
    if (block.size() == 6 || i + 1 == count) {
      code.block(i + 1 == count ? Cf::execEnd() : Cf::exec(), block);
      block.clear();
    }
  }
  return code;
}

TEST(AnalyzeMicrocode, SamplerLimit) {
  Analysis fits(pixelProgram(distinctSamplers(32)));
  EXPECT_TRUE(fits.ok) << fits.info.error;
  EXPECT_EQ(fits.info.bindings.samplers.size(), 32u);

  Analysis over(pixelProgram(distinctSamplers(33)));
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.info.error, "more than 32 sampler bindings");
}

// The limit counts elements, not fetches. All the elements name the one fetch in slot 1, and the
// seventeenth still breaks the limit.
TEST(AnalyzeMicrocode, VertexBindingLimit) {
  for (uint32_t elements : {16u, 17u}) {
    SCOPED_TRACE(elements);
    ProgramBuilder builder = vertexProgram(oneBlock({VertexFetch().dest(1)}));
    for (uint32_t i = 0; i < elements; ++i) builder.element(1, kTexcoord, i);
    Analysis a(builder);
    EXPECT_EQ(a.ok, elements == 16);
    EXPECT_EQ(a.info.error, elements == 16 ? "" : "more than 16 vertex bindings");
  }
}

TEST(AnalyzeMicrocode, WalkErrorWinsOverLimits) {
  Microcode code = distinctSamplers(33);
  // This adds a second exec-end after the one that already closes the sampler program, so the walk
  // has to go on past an exec-end to find the bad opcode. Seven control-flow instructions take
  // four slots and the 33 fetches follow, so the ALU is in slot 37. The walk's error must be
  // reported although the sampler limit is broken too.
  code.execEnd(Alu().scalarOp(41));
  Analysis a(pixelProgram(code));
  EXPECT_EQ(a.info.error, fmt::format("unknown ALU opcode at {}", code.controlFlowSlots() + 33));
}

// --- warnings -----------------------------------------------------------------

TEST(AnalyzeMicrocode, MemoryExportWarnsOncePerShader) {
  for (bool pixel : {false, true}) {
    SCOPED_TRACE(pixel);
    Analysis a(ProgramBuilder(pixel).microcode(oneBlock({Alu().exportTo(32), Alu().exportTo(37)})));
    ASSERT_TRUE(a.ok) << a.info.error;
    EXPECT_EQ(a.info.warnings, Strings{"memory export is not supported (ignored)"});
  }
}

// Unlike the memory export warning, this one is repeated for each instruction. The query gets no
// sampler binding, so its slot must be missing from samplerBindingOf.
TEST(AnalyzeMicrocode, BorderColorQueryWarnsEveryTime) {
  Analysis a(pixelProgram(oneBlock({TextureFetch(kFetchGetBorderColorFraction).dest(1),
                                    TextureFetch(kFetchGetBorderColorFraction).dest(2)})));
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.info.warnings, (Strings{"getBCF is not modelled (returns 0)", "getBCF is not modelled (returns 0)"}));
  EXPECT_TRUE(a.info.bindings.samplers.empty());
  EXPECT_TRUE(a.info.samplerBindingOf.empty());
}

// Warnings come out in the order the walk meets their cause: slot 2, slot 3, then slot 4, where
// constant 2 returns with a second dimension. They are not grouped by kind.
TEST(AnalyzeMicrocode, WarningsKeepTheirOrder) {
  Analysis a(pixelProgram(oneBlock({TextureFetch().fetchConstant(2), TextureFetch(kFetchGetBorderColorFraction),
                                    Alu().exportTo(33),
                                    TextureFetch().fetchConstant(2).dimension(tzshaders::kDimension3D)})));
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.info.warnings, (Strings{"getBCF is not modelled (returns 0)", "memory export is not supported (ignored)",
                                   "texture fetch constant 2 used with two dimensions"}));
}

// --- sampler bindings and fetch constants --------------------------------------

TEST(AnalyzeMicrocode, SamplersInFirstUseOrder) {
  Analysis a(pixelProgram(oneBlock({
      TextureFetch().fetchConstant(7).magFilter(1),
      TextureFetch().fetchConstant(3),
      TextureFetch().fetchConstant(7).magFilter(1),
      TextureFetch(kFetchGetComputedLod).fetchConstant(3),
      TextureFetch(kFetchGetWeights).fetchConstant(3).minFilter(2),
  })));
  ASSERT_TRUE(a.ok) << a.info.error;
  EXPECT_EQ(a.info.bindings.samplers, (std::vector<SamplerBinding>{{7, 1, 1, 0, 0, 0, 0, 0},
                                                                 {3, 1, 0, 0, 0, 0, 0, 0},
                                                                 {3, 1, 0, 2, 0, 0, 0, 0}}));
  EXPECT_EQ(a.info.samplerBindingOf, (std::map<uint32_t, uint32_t>{{1, 0}, {2, 1}, {3, 0}, {4, 1}, {5, 2}}));
  EXPECT_EQ(a.info.bindings.textureFetchConstants, (std::vector<TextureFetchConstant>{{7, 1}, {3, 1}}));
  EXPECT_TRUE(a.info.warnings.empty());
}

// Each variant changes one field of the default fetch, so a field left out of the key comparison
// would merge the pair into one sampler and fail here.
TEST(AnalyzeMicrocode, EveryKeyFieldSeparatesSamplers) {
  const TextureFetch variants[] = {
      TextureFetch().fetchConstant(1), TextureFetch().dimension(tzshaders::kDimension1D),
      TextureFetch().magFilter(2),     TextureFetch().minFilter(1),
      TextureFetch().mipFilter(1),     TextureFetch().anisoFilter(4),
      TextureFetch().volMagFilter(1),  TextureFetch().volMinFilter(3),
  };
  for (const TextureFetch& variant : variants) {
    Analysis a(pixelProgram(oneBlock({TextureFetch(), variant})));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.info.bindings.samplers.size(), 2u);
    EXPECT_EQ(a.info.samplerBindingOf.at(2), 1u);
  }
}

// These opcodes leave no trace in the bindings: neither a sampler nor a fetch constant may be
// recorded, even though the instruction names constant 4.
TEST(AnalyzeMicrocode, QueriesWithoutSamplers) {
  for (uint32_t opcode : {kFetchGetGradients, kFetchSetLod, kFetchSetGradientsH, kFetchSetGradientsV}) {
    SCOPED_TRACE(opcode);
    Analysis a(pixelProgram(oneBlock({TextureFetch(opcode).fetchConstant(4)})));
    ASSERT_TRUE(a.ok);
    EXPECT_TRUE(a.info.bindings.samplers.empty());
    EXPECT_TRUE(a.info.bindings.textureFetchConstants.empty());
  }
}

// The constant stays 2D after the cube fetches, and each of those warns, the repeated one
// included. Samplers follow another rule: the dimension is part of their key, so the first cube
// fetch opens binding 1 and the second reuses it.
TEST(AnalyzeMicrocode, FetchConstantKeepsItsFirstDimension) {
  Analysis a(pixelProgram(oneBlock({TextureFetch().fetchConstant(5),
                                    TextureFetch().fetchConstant(5).dimension(tzshaders::kDimensionCube),
                                    TextureFetch().fetchConstant(5).dimension(tzshaders::kDimensionCube)})));
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.info.warnings, (Strings{"texture fetch constant 5 used with two dimensions",
                                   "texture fetch constant 5 used with two dimensions"}));
  EXPECT_EQ(a.info.bindings.textureFetchConstants, (std::vector<TextureFetchConstant>{{5, tzshaders::kDimension2D}}));
  EXPECT_EQ(a.info.samplerBindingOf, (std::map<uint32_t, uint32_t>{{1, 0}, {2, 1}, {3, 1}}));
}

// --- vertex bindings ------------------------------------------------------------

TEST(AnalyzeMicrocode, VertexInputsFollowElementOrder) {
  Microcode code = oneBlock({VertexFetch().dest(1), VertexFetch().dest(2), VertexFetch().dest(3)});
  Analysis a(vertexProgram(code)
                 .element(3, kTexcoord, 1)
                 .element(1, kPosition, 0)
                 .element(2, kNormal, 0)
                 .element(3, kTexcoord, 2));
  ASSERT_TRUE(a.ok) << a.info.error;
  EXPECT_EQ(a.info.bindings.vertexInputs, (std::vector<VertexInput>{{0, kTexcoord, 1, 0},
                                                                  {0, kPosition, 0, 0},
                                                                  {0, kNormal, 0, 0},
                                                                  {0, kTexcoord, 2, 0}}));
  // A later element naming the same slot wins.
  EXPECT_EQ(a.info.vertexBindingOf, (std::map<uint32_t, uint32_t>{{1, 1}, {2, 2}, {3, 3}}));
}

// An element whose slot holds no fetch is neither dropped nor an error, so the input list always
// matches the element list. With no fetch in the code there is nothing to preload.
TEST(AnalyzeMicrocode, UnusedElementsStillBecomeInputs) {
  Analysis a(vertexProgram(oneBlock({Alu()})).element(4, kNormal));
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.info.bindings.vertexInputs.size(), 1u);
  EXPECT_FALSE(a.info.preloadVertexInputs);
}

// --- register counts --------------------------------------------------------------

struct RegisterCase {
  const char* name;
  Slot instruction;
  uint32_t tempRegisters;
};

// The count is the highest temporary used plus one, and never less than 1. Destinations with an
// empty mask, constant operands and export destinations do not count, so register 12, constant 200
// and export data to 40 all leave it at 1. The set-LOD fetch binds no sampler, yet its source
// register still counts.
TEST(AnalyzeMicrocode, RegisterCounts) {
  const RegisterCase cases[] = {
      {"vector destination", Alu().dest(5, "x"), 6},
      {"scalar destination", Alu().scalarDest(9, "w"), 10},
      {"empty masks", Alu().dest(9, "").scalarDest(12, ""), 1},
      {"source 1", Alu().src(1, Temp(7)), 8},
      {"source 2", Alu().src(2, Temp(8)), 9},
      {"source 3", Alu().src(3, Temp(11)), 12},
      {"constants", Alu().src(1, Const(200)).src(2, Const(63)).src(3, Const(99)), 1},
      {"absolute temporary", Alu().src(1, Temp(4).abs()), 5},
      {"scalar constant op", Alu().scalarConstantOp(42, Const(1), 21), 22},
      {"export", Alu().dest(40, "xyzw").scalarDest(41, "x").exportTo(0), 1},
      {"texture source", TextureFetch().source(13), 14},
      {"texture destination", TextureFetch().source(1).dest(14), 15},
      {"set lod", TextureFetch(kFetchSetLod).source(17), 18},
  };
  for (const RegisterCase& c : cases) {
    SCOPED_TRACE(c.name);
    Analysis a(pixelProgram(oneBlock({c.instruction})));
    ASSERT_TRUE(a.ok) << a.info.error;
    EXPECT_EQ(a.info.tempRegisters, c.tempRegisters);
    EXPECT_FALSE(a.info.dynamicRegisters);
  }
}

TEST(AnalyzeMicrocode, VertexFetchRegisters) {
  Analysis full(vertexProgram(oneBlock({VertexFetch().source(6).dest(2)})).element(1, kPosition));
  EXPECT_EQ(full.info.tempRegisters, 7u);
  // A mini fetch's source field means nothing.
  Analysis mini(vertexProgram(oneBlock({VertexFetch().dest(1), VertexFetch().mini().source(30).dest(3)}))
                    .element(1, kPosition)
                    .element(2, kNormal));
  ASSERT_TRUE(mini.ok);
  EXPECT_EQ(mini.info.tempRegisters, 4u);
}

// With a relative index the register is known only at run time, so the count goes to the full 64
// and dynamicRegisters is set. The leading ALU alone would give 6, and it puts the tested
// instruction in slot 2, where the element is bound in case it is a vertex fetch.
TEST(AnalyzeMicrocode, RelativeAddressingDeclaresAllRegisters) {
  const RegisterCase cases[] = {
      {"source", Alu().src(2, Temp(1).rel()), 64},
      {"vector destination", Alu().dest(1, "x").destRelative(), 64},
      {"scalar destination", Alu().scalarDest(1, "x").scalarDestRelative(), 64},
      {"texture source", TextureFetch().sourceRelative(), 64},
      {"texture destination", TextureFetch().dest(2).destRelative(), 64},
      {"vertex fetch source", VertexFetch().source(1).sourceRelative(), 64},
      {"vertex fetch destination", VertexFetch().dest(1).destRelative(), 64},
  };
  for (const RegisterCase& c : cases) {
    SCOPED_TRACE(c.name);
    Analysis a(vertexProgram(oneBlock({Alu().dest(5, "x"), c.instruction})).element(2, kPosition));
    ASSERT_TRUE(a.ok) << a.info.error;
    EXPECT_TRUE(a.info.dynamicRegisters);
    EXPECT_EQ(a.info.tempRegisters, c.tempRegisters);
  }
}

// Both instructions carry relative flags that must have no effect: one on a constant operand and a
// masked-off destination, the other on an export. The written register 2 is an export destination
// too, so the count stays at 1.
TEST(AnalyzeMicrocode, RelativeFlagsIgnoredWhereNothingIsWritten) {
  // Constant operands and masked-off destinations do not address temporaries.
  Analysis a(pixelProgram(oneBlock({Alu().src(1, Const(3).rel()).dest(1, "").destRelative(),
                                    Alu().dest(2, "xy").exportTo(0).destRelative()})));
  ASSERT_TRUE(a.ok);
  EXPECT_FALSE(a.info.dynamicRegisters);
  EXPECT_EQ(a.info.tempRegisters, 1u);
}

// The code itself needs registers 0 to 2. Interpolators landing in registers 0 to 3 raise the
// count to 4 and the position in register 4 raises it to 5. The last argument of interpolator() is
// the register, so a lone interpolator in register 3 also gives 4.
TEST(AnalyzeMicrocode, PixelInterpolatorsAndPositionCount) {
  Microcode code = oneBlock({Alu().dest(2, "xyzw")});
  Analysis a(pixelProgram(code)
                 .interpolator(kTexcoord, 0, 0)
                 .interpolator(kTexcoord, 1, 1)
                 .interpolator(kTexcoord, 2, 2)
                 .interpolator(kTexcoord, 3, 3)
                 .positionRegister(4));
  EXPECT_EQ(a.info.tempRegisters, 5u);

  Analysis noPosition(pixelProgram(code).interpolator(kTexcoord, 0, 3));
  EXPECT_EQ(noPosition.info.tempRegisters, 4u);

  // A vertex shader's interpolators are outputs, not registers.
  Analysis vertex(vertexProgram(code).interpolator(kTexcoord, 0, 9));
  EXPECT_EQ(vertex.info.tempRegisters, 3u);
}

// --- preloading vertex inputs --------------------------------------------------

struct PreloadCase {
  const char* name;
  Microcode code;
  bool preload;
};

// Inputs can be preloaded only if each vertex fetch is sure to read the untouched r0.x. A possible
// write to r0 before the fetch, another index source, or a loop start or jump ahead of it rules
// that out. A jump back is harmless while r0 keeps its value, but a write after the fetch would
// reach it on the second pass.
TEST(AnalyzeMicrocode, PreloadRule) {
  const VertexFetch fetch = VertexFetch().source(0, 'x').dest(1);
  auto before = [](const Cf& cf, Slot instruction) {
    Microcode code;
    // The given instruction takes index 0 and the block index 1. Both fit in slot 0, so the fetch
    // still lands in slot 1.
    code.cf(cf).block(Cf::execEnd(), {instruction});
    return code;
  };
  // The fetch's block, then a jump back to it: the fetch runs again.
  auto jumpBackAfter = [](std::vector<Slot> block) {
    Microcode code;
    code.block(Cf::exec(), block).cf(Cf::jump(0)).execEnd(Alu());
    return code;
  };
  const PreloadCase cases[] = {
      {"fetch reads r0.x first", oneBlock({fetch, Alu().dest(0, "x")}), true},
      {"full and mini fetch", oneBlock({fetch, VertexFetch().mini().dest(2)}), true},
      {"after alloc and nop", before(Cf::alloc(), fetch), true},
      {"ALU writes r0 first", oneBlock({Alu().dest(0, "x"), fetch}), false},
      {"scalar write to r0 first", oneBlock({Alu().scalarDest(0, "y"), fetch}), false},
      {"relative write first", oneBlock({Alu().dest(7, "x").destRelative(), fetch}), false},
      {"texture fetch into r0 first", oneBlock({TextureFetch().dest(0), fetch}), false},
      {"fetch into r0 first", oneBlock({VertexFetch().dest(0), fetch}), false},
      {"index in r0.y", oneBlock({VertexFetch().source(0, 'y').dest(1)}), false},
      {"index in r3", oneBlock({VertexFetch().source(3, 'x').dest(1)}), false},
      {"relative index", oneBlock({VertexFetch().source(0, 'x').sourceRelative().dest(1)}), false},
      {"loop start first", before(Cf::loopStart(3, 0), fetch), false},
      {"jump first", before(Cf::jump(1), fetch), false},
      {"r0 changed after the fetch, then a jump back", jumpBackAfter({fetch, Alu().dest(0, "x")}), false},
      {"jump back with r0 untouched", jumpBackAfter({fetch, Alu().dest(2, "x")}), true},
      {"no vertex fetch", oneBlock({Alu()}), false},
  };
  for (const PreloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramBuilder builder = vertexProgram(c.code);
    // The fetches of the table land in slots 1 or 2, depending on how much control flow precedes
    // them. Binding slots 0 to 3 covers them all, so no case fails for want of an element.
    for (uint32_t slot = 0; slot < 4; ++slot) builder.element(slot, kTexcoord, slot);
    Analysis a(builder);
    ASSERT_TRUE(a.ok) << a.info.error;
    EXPECT_EQ(a.info.preloadVertexInputs, c.preload);
  }
}

// The same code is refused in VertexFetchInPixelShader because nothing binds its fetch. Adding an
// element for slot 1 to the finished program lets it through, so the preload flag can be checked
// on a pixel shader that does fetch vertices.
TEST(AnalyzeMicrocode, PixelShadersNeverPreload) {
  ShaderProgram program = pixelProgram(oneBlock({VertexFetch().dest(1)}));
  program.vertexElements.push_back(VertexElement{1, kPosition, 0});
  Analysis a(program);
  ASSERT_TRUE(a.ok) << a.info.error;
  EXPECT_FALSE(a.info.preloadVertexInputs);
}

// --- structured control flow ----------------------------------------------------

bool structured(std::vector<Cf> flow) {
  std::vector<uint64_t> words;
  for (const Cf& cf : flow) words.push_back(cf.value());
  return isStructuredControlFlow(words);
}

struct FlowCase {
  const char* name;
  std::vector<Cf> flow;
  bool structured;
};

// Targets are indices in the flow. A loop start names the index just past its end, and the loop
// end names the index just after its start: start at 0 with target 3, end at 2 with target 1. A
// target equal to the flow's length is valid, one beyond it is not. Jumps must be conditional and
// go forward, and their ranges may nest but not cross: 0 to 4 holds 1 to 3, while 0 to 3 and 1 to
// 4 overlap.
TEST(StructuredControlFlow, Programs) {
  const Cf exec = Cf::exec(8, "A");
  const FlowCase cases[] = {
      {"empty", {}, true},
      {"execs only", {Cf::alloc(), exec, Cf::execEnd(9, "A")}, true},
      {"loop", {Cf::loopStart(3, 0), exec, Cf::loopEnd(1, 0), Cf::execEnd(9, "A")}, true},
      {"nested loops",
       {Cf::loopStart(6, 0), exec, Cf::loopStart(5, 1), exec, Cf::loopEnd(3, 1), Cf::loopEnd(1, 0)},
       true},
      {"forward jump", {Cf::jump(2), exec, Cf::execEnd(9, "A")}, true},
      {"jump to the end", {exec, Cf::jump(3), exec}, true},
      {"jump to the loop end", {Cf::loopStart(4, 0), Cf::jump(3), exec, Cf::loopEnd(1, 0)}, true},
      {"nested jumps", {Cf::jump(4), Cf::jump(3), exec, exec, exec}, true},
      {"predicated jump", {Cf::jump(2).predicated(true), exec, exec}, true},
      {"call", {exec, Cf::call(2), Cf::execEnd(9, "A")}, false},
      {"return", {exec, Cf::ret()}, false},
      {"backward jump", {exec, Cf::jump(0)}, false},
      {"jump to itself", {exec, Cf::jump(1), exec}, false},
      {"jump past the end", {exec, Cf::jump(3)}, false},
      {"unconditional jump", {Cf::jump(2).unconditional(), exec, exec}, false},
      {"crossing jumps", {Cf::jump(3), Cf::jump(4), exec, exec, exec}, false},
      {"jump out of a loop", {Cf::loopStart(4, 0), Cf::jump(5), exec, Cf::loopEnd(1, 0), exec}, false},
      {"jump into a loop", {Cf::jump(2), Cf::loopStart(4, 0), exec, Cf::loopEnd(2, 0)}, false},
      {"loop end names another start", {Cf::loopStart(3, 0), exec, Cf::loopEnd(0, 0)}, false},
      {"loop constants differ", {Cf::loopStart(3, 0), exec, Cf::loopEnd(1, 2)}, false},
      {"loop start without its end", {Cf::loopStart(3, 0), exec, exec}, false},
      {"empty loop body target", {Cf::loopStart(1, 0), Cf::loopEnd(1, 0)}, false},
      {"loop target past the end", {Cf::loopStart(4, 0), exec, Cf::loopEnd(1, 0)}, false},
      {"loop end alone", {exec, Cf::loopEnd(0, 0)}, false},
      {"overlapping loops",
       {Cf::loopStart(4, 0), Cf::loopStart(5, 1), exec, Cf::loopEnd(1, 0), Cf::loopEnd(2, 1)},
       false},
  };
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(structured(c.flow), c.structured);
  }
}

// Nested forward jumps, each skipping to just past the one before it.
std::vector<Cf> nestedJumps(uint32_t depth) {
  std::vector<Cf> flow;
  // The ranges shrink by one at each end. For depth 2 the jumps at 0 and 1 go to 4 and 3, and the
  // three execs after them fill indices 2 to 4, so each target exists and no two jumps share one.
  for (uint32_t i = 0; i < depth; ++i) flow.push_back(Cf::jump(2 * depth - i));
  for (uint32_t i = 0; i <= depth; ++i) flow.push_back(Cf::exec(8, "A"));
  return flow;
}

// Deeper nesting goes to the flat general form, which DXC's parser and the
// text size can take.
TEST(StructuredControlFlow, NestingDeeperThan64GoesGeneral) {
  EXPECT_TRUE(structured(nestedJumps(64)));
  EXPECT_FALSE(structured(nestedJumps(65)));
}

// Checks the same decision through the whole path, from packed words to the flag. Four
// instructions fill two slots exactly, so the split adds no padding and the loop's targets 3 and 1
// match the indices it returns.
TEST(StructuredControlFlow, FromSplitMicrocode) {
  Microcode code;
  code.cf(Cf::loopStart(3, 0)).exec(Alu().dest(1, "x")).cf(Cf::loopEnd(1, 0)).execEnd(Alu());
  Analysis a(pixelProgram(code));
  ASSERT_TRUE(a.ok) << a.info.error;
  ASSERT_EQ(a.info.controlFlow.size(), 4u);
  EXPECT_FALSE(a.info.generalControlFlow);
}

}  // namespace
}  // namespace quillwork
