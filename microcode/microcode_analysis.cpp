/*
 * Turns a shader's microcode into the facts needed to translate it: registers used, sampler and
 * vertex bindings per slot, pixel outputs, and whether vertex fetches can move to the entry point.
 * analyzeMicrocode splits off the control flow, then walks the exec blocks in listing order, not
 * execution order, handing each instruction to the ALU, vertex or texture step. Results gather in
 * MicrocodeInfo, while WalkState holds what later instructions depend on. The first failure ends
 * the walk and leaves ok unset. finishWalk must come last, since register totals and the preload
 * decision depend on the whole program.
 */
#include "microcode/microcode_analysis.h"

#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>

#include "microcode/control_flow_split.h"
#include "microcode/exec_block.h"
#include "microcode/microcode_fields.h"
#include "microcode/structured_flow.h"

namespace quillwork {
namespace {

// What the walk carries from one instruction to the next.
struct WalkState {
  // Highest register number seen, not a count; finishWalk adds one.
  uint32_t highestRegister = 0;
  // r0 arrives holding the vertex index; once anything may have overwritten
  // it, or control flow other than plain execs may reorder the fetches, the
  // fetches can no longer all be hoisted to the entry point.
  bool r0Changed = false;
  // Set by control flow that is not an exec, nop or alloc, and never cleared.
  bool otherFlowSeen = false;
  bool vertexFetchSeen = false;
  // Starts true for vertex shaders only and can only be lost; finishWalk still has to confirm it.
  bool preloadCandidate = false;
  bool memoryExportWarned = false;
  std::map<uint32_t, uint32_t> elementOfSlot;
  std::map<std::array<uint8_t, 8>, uint32_t> samplerOfKey;
  // Dimension first seen for each fetch constant, or -1 while the constant is unused. It has no
  // initializer, so it must be filled before the walk.
  std::array<int32_t, 32> dimensionOfFetchConstant;
  bool isPixelShader = false;
};

// Records the first error; the walk stops there.
bool fail(MicrocodeInfo& info, std::string message) {
  // An earlier message is kept. Returning false lets callers fail and return in one statement.
  if (info.error.empty()) info.error = std::move(message);
  return false;
}

void countRegister(WalkState& s, uint32_t reg) { s.highestRegister = std::max(s.highestRegister, reg); }

// A written temporary: relative writes may land anywhere, r0 included.
void countDestination(MicrocodeInfo& info, WalkState& s, uint32_t reg, bool relative) {
  // For a relative write this counts only the base register; the dynamicRegisters flag makes up
  // for the unknown reach.
  countRegister(s, reg);
  if (relative) info.dynamicRegisters = true;
  if (relative || reg == 0) s.r0Changed = true;
}

// A mini fetch skips the source checks, because it relies on an earlier full fetch. A full fetch
// keeps preloading possible only if it reads the first component of an unchanged r0, with no other
// control flow before it.
bool walkVertexFetch(MicrocodeInfo& info, WalkState& s, const FetchWords& f, uint32_t slot) {
  if (f.isMiniFetch()) {
    if (!s.vertexFetchSeen) {
      return fail(info, fmt::format("vfetch_mini at {} without a previous vfetch_full", slot));
    }
  } else if (f.sourceRegister() != 0 || f.sourceRelative()) {
    countRegister(s, f.sourceRegister());
    s.preloadCandidate = false;
    if (f.sourceRelative()) info.dynamicRegisters = true;
  } else if (s.r0Changed || s.otherFlowSeen || f.sourceComponent() != 0) {
    s.preloadCandidate = false;
  }
  // Counted after the source checks, so a fetch that reads r0 and also overwrites it still passes,
  // while the next full fetch from r0 does not.
  countDestination(info, s, f.destRegister(), f.destRelative());

  auto element = s.elementOfSlot.find(slot);
  if (element == s.elementOfSlot.end()) {
    return fail(info, fmt::format("vfetch at {} has no vertex element binding", slot));
  }
  info.vertexBindingOf[slot] = element->second;
  s.vertexFetchSeen = true;
  return true;
}

// Texture fetches, LOD and weight queries share a sampler binding when the
// fetch constant, dimension and every filter field agree.
void bindSampler(MicrocodeInfo& info, WalkState& s, const FetchWords& f, uint32_t slot) {
  SamplerBinding binding{uint8_t(f.fetchConstant()), uint8_t(f.dimension()),  uint8_t(f.magFilter()),
                         uint8_t(f.minFilter()),     uint8_t(f.mipFilter()),   uint8_t(f.anisoFilter()),
                         uint8_t(f.volMagFilter()),  uint8_t(f.volMinFilter())};
  std::array<uint8_t, 8> key{binding.fetchConstant, binding.dimension,   binding.magFilter,    binding.minFilter,
                             binding.mipFilter,     binding.anisoFilter, binding.volMagFilter, binding.volMinFilter};
  // The candidate index is the list's size before the push, so it matches the new entry's
  // position: with two samplers bound, a third distinct key gets 2. A known key keeps its old
  // index.
  auto [entry, isNew] = s.samplerOfKey.try_emplace(key, uint32_t(info.bindings.samplers.size()));
  if (isNew) info.bindings.samplers.push_back(binding);
  info.samplerBindingOf[slot] = entry->second;

  // The first dimension seen stays recorded for the constant. A later fetch with another dimension
  // only warns, though it has its own sampler binding because the dimension is part of the key.
  int32_t& known = s.dimensionOfFetchConstant[f.fetchConstant()];
  if (known < 0) {
    known = int32_t(f.dimension());
    info.bindings.textureFetchConstants.push_back(TextureFetchConstant{binding.fetchConstant, binding.dimension});
  } else if (known != int32_t(f.dimension())) {
    info.warnings.push_back(fmt::format("texture fetch constant {} used with two dimensions", f.fetchConstant()));
  }
}

bool walkTextureFetch(MicrocodeInfo& info, WalkState& s, const FetchWords& f, uint32_t slot) {
  uint32_t opcode = f.opcode();
  countRegister(s, f.sourceRegister());
  countRegister(s, f.destRegister());
  if (f.sourceRelative() || f.destRelative()) info.dynamicRegisters = true;
  // These return before r0Changed is touched, so naming r0 as their destination does not cost the
  // shader its preloaded fetches.
  if (opcode == kFetchSetLod || opcode == kFetchSetGradientsH || opcode == kFetchSetGradientsV) return true;
  if (opcode > kFetchSetGradientsV) return fail(info, fmt::format("unknown fetch opcode {} at {}", opcode, slot));
  if (f.destRegister() == 0 || f.destRelative()) s.r0Changed = true;
  switch (opcode) {
    case kFetchGetGradients:
      return true;
    case kFetchTexture:
    case kFetchGetComputedLod:
    case kFetchGetWeights:
      bindSampler(info, s, f, slot);
      return true;
    case kFetchGetBorderColorFraction:
      info.warnings.push_back("getBCF is not modelled (returns 0)");
      return true;
    default:
      return fail(info, fmt::format("unknown fetch opcode {} at {}", opcode, slot));
  }
}

bool isPixelExportRegister(uint32_t reg) {
  return reg < kExportColor0 + 4 || reg == kExportDepth || isMemoryExport(reg);
}

bool walkAlu(MicrocodeInfo& info, WalkState& s, const AluWords& a, uint32_t slot) {
  auto countSource = [&](unsigned operand) {
    // Operands that do not select a temporary must not raise the register count.
    if (!a.selectsTemporary(operand)) return;
    uint32_t byte = a.registerByte(operand);
    countRegister(s, registerNumber(byte));
    if (registerRelative(byte)) info.dynamicRegisters = true;
  };
  countSource(1);
  countSource(2);
  if (isScalarConstantOp(a.scalarOpcode())) countRegister(s, a.scalarConstantOpRegister());
  countSource(3);

  // For an export, the vector destination names an export register, so it neither counts as a
  // temporary nor changes r0, even when its number is 0.
  if (a.exports()) {
    uint32_t reg = a.vectorDest();
    if (s.isPixelShader) {
      if (!isPixelExportRegister(reg)) return fail(info, fmt::format("pixel shader export to register {}", reg));
      // The register number is the bit number: an export to register 2 sets bit 2, value 4.
      if (reg < kExportColor0 + 4) info.pixelOutputs |= 1u << reg;
      if (reg == kExportDepth) info.pixelOutputs |= kPixelOutputDepth;
    }
    if (isMemoryExport(reg) && !s.memoryExportWarned) {
      s.memoryExportWarned = true;
      info.warnings.push_back("memory export is not supported (ignored)");
    }
  } else {
    // An empty write mask writes nothing, so a destination of r0 with mask 0 leaves r0 unchanged.
    if (a.vectorWriteMask() != 0) countDestination(info, s, a.vectorDest(), a.vectorDestRelative());
    if (a.scalarWriteMask() != 0) countDestination(info, s, a.scalarDest(), a.scalarDestRelative());
  }

  if (!isKnownScalarOpcode(a.scalarOpcode()) || !isKnownVectorOpcode(a.vectorOpcode())) {
    return fail(info, fmt::format("unknown ALU opcode at {}", slot));
  }
  return true;
}

bool walkInstruction(MicrocodeInfo& info, WalkState& s, const ExecInstruction& in) {
  if (!in.isFetch) return walkAlu(info, s, in.alu(), in.slot);
  if (in.fetch().opcode() == kFetchVertex) return walkVertexFetch(info, s, in.fetch(), in.slot);
  return walkTextureFetch(info, s, in.fetch(), in.slot);
}

bool walkProgram(MicrocodeInfo& info, WalkState& s, const ShaderProgram& program) {
  for (size_t index = 0; index < info.controlFlow.size(); ++index) {
    CfWord cf{info.controlFlow[index]};
    uint32_t opcode = cf.opcode();
    if (opcode == kCfNop || opcode == kCfAlloc) continue;
    if (!cf.isExec()) {
      s.otherFlowSeen = true;
      continue;
    }
    // Needed before the visit, because forEachExecInstruction stops quietly at the end of the
    // microcode and still returns true. With 10 slots, address 8 and count 3 fails, since 11
    // exceeds 10.
    if (!execBlockFits(cf, info.slotCount)) {
      info.errorControlFlow = uint32_t(index);
      return fail(info, fmt::format("exec {} runs past the microcode", index));
    }
    bool walked = forEachExecInstruction(program.microcode, cf, [&](const ExecInstruction& in) {
      if (walkInstruction(info, s, in)) return true;
      // Only an instruction that fails has a slot to report; a block that does not fit reports
      // just its control-flow index.
      info.errorSlot = in.slot;
      return false;
    });
    if (!walked) {
      info.errorControlFlow = uint32_t(index);
      return false;
    }
  }
  return true;
}

// What the walk leaves to be settled once every instruction has been seen.
bool finishWalk(MicrocodeInfo& info, WalkState& s, const ShaderProgram& program) {
  // Interpolators and the position arrive in registers that no instruction may mention, so they
  // need room too.
  if (s.isPixelShader) {
    for (const ProgramInterpolator& interpolator : program.interpolators) countRegister(s, interpolator.register_);
    if (program.positionRegister >= 0) countRegister(s, uint32_t(program.positionRegister));
  }
  // Relative addressing can reach registers the walk never saw, so the full 64 are reserved.
  // Otherwise a highest register of r5 gives 6, and a shader that names none still gets 1.
  info.tempRegisters = info.dynamicRegisters ? 64 : s.highestRegister + 1;
  if (info.bindings.samplers.size() > tzshaders::kMaxSamplerBindings) return fail(info, "more than 32 sampler bindings");
  if (program.vertexElements.size() > tzshaders::kMaxVertexInputs) return fail(info, "more than 16 vertex bindings");
  // Pushed in vertexElements order, so the indices stored in vertexBindingOf also index this list.
  for (const VertexElement& element : program.vertexElements) {
    info.bindings.vertexInputs.push_back(VertexInput{0, uint8_t(element.usage), uint8_t(element.usageIndex), 0});
  }
  // A loop, call or jump anywhere may run a fetch again after r0 has changed,
  // even one that came before the change in walk order.
  bool fetchMayRerun = s.r0Changed && s.otherFlowSeen;
  // A loop body that fetches from r0 and then overwrites it can leave preloadCandidate true, as
  // the fetch was walked first; fetchMayRerun catches that case.
  info.preloadVertexInputs = s.preloadCandidate && s.vertexFetchSeen && !fetchMayRerun;
  return true;
}

}  // namespace

MicrocodeInfo analyzeMicrocode(const ShaderProgram& program) {
  MicrocodeInfo info;
  const std::vector<uint32_t>& code = program.microcode;
  // Slots are three dwords each, so 10 dwords would leave a partial one. Empty microcode fails
  // with the same message.
  if (code.empty() || code.size() % 3 != 0) {
    fail(info, "microcode size is not a multiple of 3 dwords");
    return info;
  }
  info.slotCount = uint32_t(code.size() / 3);
  info.controlFlow = splitControlFlow(code);

  WalkState s;
  s.dimensionOfFetchConstant.fill(-1);
  s.elementOfSlot = vertexElementOfSlot(program);
  s.isPixelShader = program.isPixelShader;
  s.preloadCandidate = !program.isPixelShader;
  // finishWalk runs only after a complete walk. On failure the partly filled info is returned with
  // its error.
  if (!walkProgram(info, s, program) || !finishWalk(info, s, program)) return info;

  info.generalControlFlow = !isStructuredControlFlow(info.controlFlow);
  info.ok = true;
  return info;
}

std::map<uint32_t, uint32_t> vertexElementOfSlot(const ShaderProgram& program) {
  std::map<uint32_t, uint32_t> elementOf;
  // If two elements name the same slot, the later one wins.
  for (size_t j = 0; j < program.vertexElements.size(); ++j) elementOf[program.vertexElements[j].slot] = uint32_t(j);
  return elementOf;
}

}  // namespace quillwork
