/*
 * Gathers what must be known about a shader's microcode before its HLSL is written.
 * splitControlFlow cuts the control-flow words out of the dwords and has to run first, since the
 * other two read the list it fills. analyzeMicrocode passes over that list in stored order,
 * without following loops or jumps, and hands the instructions of each exec to the walk functions,
 * which share one WalkState and record bindings, register use and outputs in the translator.
 * isStructuredControlFlow only tests the shape of the flow.
 */
#include "container/microcode_analysis.h"

#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>

#include "microcode/microcode_fields.h"

namespace quillwork {
namespace {

// What the walk of step 2 carries from one instruction to the next.
struct WalkState {
  uint32_t highestRegister = 0;
  // r0 arrives holding the vertex index; once anything may have overwritten
  // it, or control flow other than plain execs may reorder the fetches, the
  // fetches can no longer all be hoisted to the entry point.
  bool r0Changed = false;
  bool otherFlowSeen = false;
  bool vertexFetchSeen = false;
  // Starts true for vertex shaders; one full fetch that takes its index from anything but
  // component 0 of an untouched r0 clears it for good.
  bool preloadCandidate = false;
  bool memoryExportWarned = false;
  // Instruction slot of a vertex fetch to its index in program.vertexElements.
  std::map<uint32_t, uint32_t> elementOfSlot;
  std::map<std::array<uint8_t, 8>, uint32_t> samplerOfKey;
  // Indexed by fetch constant, -1 until that constant is seen; it has no initialiser, so
  // analyzeMicrocode fills it before the walk.
  std::array<int32_t, 32> dimensionOfFetchConstant;
};

void countRegister(WalkState& s, uint32_t reg) { s.highestRegister = std::max(s.highestRegister, reg); }

// A written temporary: relative writes may land anywhere, r0 included.
void countDestination(ShaderTranslator& t, WalkState& s, uint32_t reg, bool relative) {
  countRegister(s, reg);
  if (relative) t.dynamicRegisters = true;
  if (relative || reg == 0) s.r0Changed = true;
}

bool walkVertexFetch(ShaderTranslator& t, WalkState& s, const FetchWords& f, uint32_t slot) {
  // A mini fetch skips the index checks below, but needs an earlier vertex fetch in walk order.
  if (f.isMiniFetch()) {
    if (!s.vertexFetchSeen) {
      setError(t, fmt::format("vfetch_mini at {} without a previous vfetch_full", slot));
      return false;
    }
  } else if (f.sourceRegister() != 0 || f.sourceRelative()) {
    countRegister(s, f.sourceRegister());
    s.preloadCandidate = false;
    if (f.sourceRelative()) t.dynamicRegisters = true;
  } else if (s.r0Changed || s.otherFlowSeen || f.sourceComponent() != 0) {
    s.preloadCandidate = false;
  }
  // Counted after the r0 test above: a fetch that overwrites r0 still reads the old index itself,
  // and only later full fetches lose the preload.
  countDestination(t, s, f.destRegister(), f.destRelative());

  auto element = s.elementOfSlot.find(slot);
  if (element == s.elementOfSlot.end()) {
    setError(t, fmt::format("vfetch at {} has no vertex element binding", slot));
    return false;
  }
  t.vertexBindingOf[slot] = element->second;
  s.vertexFetchSeen = true;
  return true;
}

// Texture fetches, LOD and weight queries share a sampler binding when the
// fetch constant, dimension and every filter field agree.
void bindSampler(ShaderTranslator& t, WalkState& s, const FetchWords& f, uint32_t slot) {
  SamplerBinding binding{uint8_t(f.fetchConstant()), uint8_t(f.dimension()),  uint8_t(f.magFilter()),
                         uint8_t(f.minFilter()),     uint8_t(f.mipFilter()),   uint8_t(f.anisoFilter()),
                         uint8_t(f.volMagFilter()),  uint8_t(f.volMinFilter())};
  std::array<uint8_t, 8> key{binding.fetchConstant, binding.dimension,   binding.magFilter,    binding.minFilter,
                             binding.mipFilter,     binding.anisoFilter, binding.volMagFilter, binding.volMinFilter};
  // The list's size before the push is the new binding's index; a known key keeps the index it got
  // first.
  auto [entry, isNew] = s.samplerOfKey.try_emplace(key, uint32_t(t.bindings.samplers.size()));
  if (isNew) t.bindings.samplers.push_back(binding);
  t.samplerBindingOf[slot] = entry->second;

  int32_t& known = s.dimensionOfFetchConstant[f.fetchConstant()];
  if (known < 0) {
    known = int32_t(f.dimension());
    t.bindings.textureFetchConstants.push_back(TextureFetchConstant{binding.fetchConstant, binding.dimension});
  } else if (known != int32_t(f.dimension())) {
    // The first dimension stays on record. Dimensions 1 and then 2 on one constant give two
    // sampler bindings but a single textureFetchConstants entry.
    addWarning(t, fmt::format("texture fetch constant {} used with two dimensions", f.fetchConstant()));
  }
}

bool walkTextureFetch(ShaderTranslator& t, WalkState& s, const FetchWords& f, uint32_t slot) {
  uint32_t opcode = f.opcode();
  countRegister(s, f.sourceRegister());
  countRegister(s, f.destRegister());
  if (f.sourceRelative() || f.destRelative()) t.dynamicRegisters = true;
  // These set state and write no temporary, so they return before r0 can be marked as changed.
  if (opcode == kFetchSetLod || opcode == kFetchSetGradientsH || opcode == kFetchSetGradientsV) return true;
  if (opcode > kFetchSetGradientsV) {
    setError(t, fmt::format("unknown fetch opcode {} at {}", opcode, slot));
    return false;
  }
  if (f.destRegister() == 0 || f.destRelative()) s.r0Changed = true;
  switch (opcode) {
    case kFetchGetGradients:
      return true;
    case kFetchTexture:
    case kFetchGetComputedLod:
    case kFetchGetWeights:
      bindSampler(t, s, f, slot);
      return true;
    case kFetchGetBorderColorFraction:
      addWarning(t, "getBCF is not modelled (returns 0)");
      return true;
    default:
      setError(t, fmt::format("unknown fetch opcode {} at {}", opcode, slot));
      return false;
  }
}

// Registers 0-3 become bits 0-3 of pixelOutputs and 61 becomes bit 4; 32-37 are the memory
// exports, accepted here and then ignored with a warning.
bool isPixelExportRegister(uint32_t reg) { return reg <= 3 || reg == 61 || (reg >= 32 && reg <= 37); }

bool walkAlu(ShaderTranslator& t, WalkState& s, const AluWords& a, uint32_t slot) {
  auto countSource = [&](unsigned operand) {
    // Constant operands name no temporary and must not raise the register count.
    if (!a.selectsTemporary(operand)) return;
    uint32_t byte = a.registerByte(operand);
    countRegister(s, registerNumber(byte));
    if (registerRelative(byte)) t.dynamicRegisters = true;
  };
  countSource(1);
  countSource(2);
  if (isScalarConstantOp(a.scalarOpcode())) countRegister(s, a.scalarConstantOpRegister());
  countSource(3);

  if (a.exports()) {
    // An export's destination is an export number, not a temporary, so it neither raises the
    // register count nor touches r0.
    uint32_t reg = a.vectorDest();
    if (t.isPixelShader()) {
      if (!isPixelExportRegister(reg)) {
        setError(t, fmt::format("pixel shader export to register {}", reg));
        return false;
      }
      if (reg <= 3) t.pixelOutputs |= 1u << reg;
      if (reg == 61) t.pixelOutputs |= 16u;
    }
    if (reg >= 32 && reg <= 37 && !s.memoryExportWarned) {
      s.memoryExportWarned = true;
      addWarning(t, "memory export is not supported (ignored)");
    }
  } else {
    // With an empty write mask nothing is written, and the destination field is left out of the
    // count.
    if (a.vectorWriteMask() != 0) countDestination(t, s, a.vectorDest(), a.vectorDestRelative());
    if (a.scalarWriteMask() != 0) countDestination(t, s, a.scalarDest(), a.scalarDestRelative());
  }

  uint32_t scalar = a.scalarOpcode();
  uint32_t vector = a.vectorOpcode();
  // Checked whatever the write masks say, so an unknown opcode fails the shader even where its
  // result would be dropped.
  if (scalar == 41 || scalar >= 51 || vector == 30 || vector == 31) {
    setError(t, fmt::format("unknown ALU opcode at {}", slot));
    return false;
  }
  return true;
}

// A slot is three dwords, so slot 5 is dwords 15 to 17. The caller has already checked that the
// slot lies inside the microcode.
bool walkInstruction(ShaderTranslator& t, WalkState& s, uint32_t slot, bool isFetch) {
  const std::vector<uint32_t>& code = t.program.microcode;
  uint32_t w0 = code[3 * size_t(slot)], w1 = code[3 * size_t(slot) + 1], w2 = code[3 * size_t(slot) + 2];
  if (!isFetch) return walkAlu(t, s, AluWords{w0, w1, w2}, slot);
  FetchWords f{w0, w1, w2};
  if (f.opcode() == kFetchVertex) return walkVertexFetch(t, s, f, slot);
  return walkTextureFetch(t, s, f, slot);
}

}  // namespace

bool splitControlFlow(ShaderTranslator& t) {
  const std::vector<uint32_t>& code = t.program.microcode;
  t.controlFlow.clear();
  if (code.empty() || code.size() % 3 != 0) {
    setError(t, "microcode size is not a multiple of 3 dwords");
    return false;
  }
  t.slotCount = uint32_t(code.size() / 3);
  // The control-flow program has no length of its own: it runs up to the
  // first slot an exec block starts at.
  size_t bound = t.slotCount;
  // Each slot packs two control-flow words, and the bound shrinks while the loop runs. If the
  // first word is an exec at slot 2, slots 0 and 1 are read, giving four words. Both words of a
  // slot are kept even when the first one lowers the bound.
  for (size_t i = 0; i < bound; ++i) {
    uint32_t w0 = code[3 * i], w1 = code[3 * i + 1], w2 = code[3 * i + 2];
    for (uint64_t value : {firstControlFlow(w0, w1), secondControlFlow(w1, w2)}) {
      CfWord cf{value};
      if (cf.isExec() && cf.execCount() != 0) bound = std::min<size_t>(bound, cf.execAddress());
      t.controlFlow.push_back(value);
    }
  }
  return true;
}

// Needs controlFlow and slotCount from splitControlFlow. Vertex inputs are appended without
// clearing, so t has to arrive with none. A failure leaves what was recorded up to then in t.
bool analyzeMicrocode(ShaderTranslator& t) {
  const ShaderProgram& program = t.program;
  WalkState s;
  s.dimensionOfFetchConstant.fill(-1);
  for (size_t j = 0; j < program.vertexElements.size(); ++j) {
    s.elementOfSlot[program.vertexElements[j].slot] = uint32_t(j);
  }
  s.preloadCandidate = !t.isPixelShader();
  t.pixelOutputs = program.initialPixelOutputs;

  for (size_t index = 0; index < t.controlFlow.size(); ++index) {
    CfWord cf{t.controlFlow[index]};
    uint32_t opcode = cf.opcode();
    if (opcode == kCfNop || opcode == kCfAlloc) continue;
    if (!cf.isExec()) {
      s.otherFlowSeen = true;
      continue;
    }
    uint32_t address = cf.execAddress();
    uint32_t count = cf.execCount();
    // Added in 64 bits so the sum cannot wrap. With 10 slots, address 8 and count 2 just fit;
    // count 3 fails.
    if (uint64_t(address) + count > t.slotCount) {
      setError(t, fmt::format("exec {} runs past the microcode", index));
      return false;
    }
    uint32_t sequence = cf.execSequence();
    // The sequence holds two bits per instruction, the lower one marking a fetch: binary 0100
    // makes the first instruction ALU and the second a fetch.
    for (uint32_t k = 0; k < count; ++k, sequence >>= 2) {
      if (!walkInstruction(t, s, address + k, (sequence & 1u) != 0)) return false;
    }
  }

  if (t.isPixelShader()) {
    // These registers are filled on entry, so they need room even if no instruction names them.
    for (const ProgramInterpolator& interpolator : program.interpolators) countRegister(s, interpolator.register_);
    if (program.positionRegister >= 0) countRegister(s, uint32_t(program.positionRegister));
  }
  // A relative access may reach any register, so the count goes to 64; otherwise a highest
  // register of r5 gives 6, and a shader naming none still gets r0.
  t.tempRegisters = t.dynamicRegisters ? 64 : s.highestRegister + 1;
  if (t.bindings.samplers.size() > tzshaders::kMaxSamplerBindings) {
    setError(t, "more than 32 sampler bindings");
    return false;
  }
  if (program.vertexElements.size() > tzshaders::kMaxVertexInputs) {
    setError(t, "more than 16 vertex bindings");
    return false;
  }
  // Same order as program.vertexElements, because vertexBindingOf holds indexes into that list.
  for (const VertexElement& element : program.vertexElements) {
    t.bindings.vertexInputs.push_back(VertexInput{0, uint8_t(element.usage), uint8_t(element.usageIndex), 0});
  }
  // A loop, call or jump anywhere may run a fetch again after r0 has changed,
  // even one that came before the change in walk order.
  bool fetchMayRerun = s.r0Changed && s.otherFlowSeen;
  t.preloadVertexInputs = s.preloadCandidate && s.vertexFetchSeen && !fetchMayRerun;
  return true;
}

// Loops and forward jumps nested deeper than this are written in the general
// form, which is flat: DXC's parser stops at 256 nested brackets, and the
// structured text grows with the square of the depth.
constexpr size_t kMaxStructuredNesting = 64;

// Tells whether the flow consists of properly nested loops and forward conditional jumps. False is
// not an error and nothing is recorded: such a shader takes the general form. The stack holds the
// open constructs, innermost last.
bool isStructuredControlFlow(const ShaderTranslator& t) {
  const std::vector<uint64_t>& flow = t.controlFlow;
  const size_t n = flow.size();
  struct Pending {
    bool isLoop;
    size_t target;
  };
  std::vector<Pending> stack;
  // Forward jumps pending per target, so that a jump landing inside a
  // construct it did not nest in is found without scanning the stack.
  std::vector<uint32_t> jumpsTo(n + 1, 0);

  for (size_t i = 0; i < n; ++i) {
    // Several jumps may share a target, so all those ending here are closed before the word itself
    // is looked at.
    while (!stack.empty() && !stack.back().isLoop && stack.back().target == i) {
      --jumpsTo[i];
      stack.pop_back();
    }
    if (jumpsTo[i] != 0) return false;

    CfWord cf{flow[i]};
    switch (cf.opcode()) {
      case kCfLoopStart: {
        // The address is one past the loop's end word. A start at 2 with address 6 needs its end
        // at 5, leading back to 3 and naming the same loop constant.
        size_t j = cf.loopAddress();
        if (!(i + 1 < j && j <= n)) return false;
        CfWord end{flow[j - 1]};
        if (end.opcode() != kCfLoopEnd || end.loopAddress() != i + 1) return false;
        if (end.loopConstant() != cf.loopConstant()) return false;
        // Strict, since the inner end word must come before the enclosing loop's own end word or
        // the enclosing jump's target.
        if (!stack.empty() && !(j - 1 < stack.back().target)) return false;
        stack.push_back(Pending{true, j - 1});
        break;
      }
      case kCfLoopEnd:
        if (stack.empty() || !stack.back().isLoop || stack.back().target != i) return false;
        stack.pop_back();
        break;
      case kCfCondCall:
      case kCfReturn:
        return false;
      case kCfCondJump: {
        size_t d = cf.jumpAddress();
        if (cf.unconditional() || !(i < d && d <= n)) return false;
        // Equality is allowed here: a jump may land on the enclosing loop's end word, skipping the
        // rest of the body, or share the outer jump's target.
        if (!stack.empty() && d > stack.back().target) return false;
        stack.push_back(Pending{false, d});
        ++jumpsTo[d];
        break;
      }
      default:
        break;
    }
    if (stack.size() > kMaxStructuredNesting) return false;
  }
  // Index n is never visited, so jumps to just past the last word are still open here and count as
  // closed.
  return std::all_of(stack.begin(), stack.end(), [n](const Pending& p) { return !p.isLoop && p.target == n; });
}

}  // namespace quillwork
