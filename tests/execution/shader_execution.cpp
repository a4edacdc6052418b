/*
 * Builds a trace kernel for each case, compiles and runs the kernels as one batch, then replays
 * each case in the interpreter beside the trace the device left. executeAndCompare drives it:
 * compileAll makes the SPIR-V, the Vulkan device fills the trace buffers, and compareCase walks
 * both step lists together. Each pair of steps goes through differences and, when that finds
 * nothing, through adopt, which writes into the interpreter's live state and so has to run before
 * the next machine.step(). A failure travels upward as text, and an empty string means the case
 * agreed.
 */
#include "execution/shader_execution.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "microcode/control_flow_split.h"

namespace quillwork::test {
namespace {

// ---------------------------------------------------------------------------
// Tolerances

int64_t orderedBits(float v) {
  // Puts floats on one integer line where neighbours differ by 1. Negative floats grow downward in
  // magnitude while their bits grow upward, so they are mirrored: -0.0 has the bits of INT32_MIN
  // and maps to 0, the same as +0.0, and the negative denormal nearest zero (80000001) maps to -1.
  int32_t bits = std::bit_cast<int32_t>(v);
  return bits < 0 ? int64_t(INT32_MIN) - bits : bits;
}

// Counts representable steps, also across zero: the smallest denormals of either sign are 2 apart,
// and the largest finite float is 1 away from infinity. The 64-bit operands keep the subtraction
// from overflowing. NaN has no meaningful distance here, so agrees rejects it first.
int64_t ulpDistance(float a, float b) { return std::llabs(orderedBits(a) - orderedBits(b)); }

constexpr float kSmallestNormal = 1.17549435e-38f;

// Selects the rule that agrees applies. Sum still means bit for bit, with the sign of a zero as
// the one exception.
enum class Precision { Exact, Sum, Exp, Log, Reciprocal, SinCos };

// The host computes these with its own approximations; on lavapipe we
// measured exp2 and log2 within 3 ULP (log2 within 2^-23 absolute where its
// result is near 0), rsqrt within 1 ULP, division and sqrt exact, and sin
// and cos within 2^-24 absolute for |x| below 2^23.
Precision scalarPrecision(uint32_t opcode) {
  // An opcode that is not listed has to match bit for bit, so an operation the host approximates
  // needs an entry here.
  switch (opcode) {
    case 0: case 1: case 11: case 25: case 26: case 44: case 45: case 46: case 47: return Precision::Sum;
    case 14: return Precision::Exp;
    case 15: case 16: return Precision::Log;
    case 17: case 18: case 19: case 20: case 21: case 22: case 40: return Precision::Reciprocal;
    case 48: case 49: return Precision::SinCos;
    default: return Precision::Exact;
  }
}

// The vector operations end in sums or differences (add, fraction, the
// multiply-add and the dot products) or are exact.
Precision vectorPrecision(uint32_t opcode) {
  // Vector opcodes are numbered apart from scalar ones, so the two tables cannot be merged: 15 is
  // a Sum here but a Log in scalarPrecision.
  switch (opcode) {
    case 0: case 8: case 11: case 15: case 16: case 17: return Precision::Sum;
    default: return Precision::Exact;
  }
}

// Lavapipe (Mesa 22.3) folds x + 0.0 to x and 0.0 - x to -x where it knows
// the zero when it compiles the kernel (a register nothing wrote yet, a
// literal constant), although the kernel declares that signed zeros are to
// be kept (SignedZeroInfNanPreserve; DXC's SPIR-V computes the sum). The
// exact result +0 then arrives as -0; nothing else does.
bool zeroSignFolded(float reference, float device) {
  // Compares bits because 0.0f == -0.0f is true in C++. The exception runs one way: a reference of
  // -0 against a device +0 remains a difference.
  return std::bit_cast<uint32_t>(reference) == 0u && std::bit_cast<uint32_t>(device) == 0x80000000u;
}

// Equal bits or two NaNs pass under every precision, and a single NaN fails, before any tolerance
// is computed. The cases below can therefore assume ordinary numbers or infinities. The input
// matters to SinCos alone.
bool agrees(Precision precision, float input, float reference, float device) {
  if (sameValue(reference, device)) return true;
  if (xenos::isNaN(reference) || xenos::isNaN(device)) return false;
  switch (precision) {
    case Precision::Exact:
      return false;
    case Precision::Sum:
      return zeroSignFolded(reference, device);
    case Precision::Exp:
      // ULPs are far too strict here: a reference of 1e-39 and a device that flushes to 0 are
      // about 713,000 ULPs apart, yet both lie below the smallest normal float.
      if (std::fabs(reference) < kSmallestNormal && std::fabs(device) < kSmallestNormal) return true;
      return ulpDistance(reference, device) <= 4;
    case Precision::Log:
      // The absolute bound covers results near 0: a device value of 2^-22 against an exact 0 is
      // 880,803,840 ULPs away but well inside 2^-21. Subtracting in double keeps the difference
      // from being rounded to float.
      return ulpDistance(reference, device) <= 4 || std::fabs(double(reference) - device) <= std::ldexp(1.0, -21);
    case Precision::Reciprocal:
      return ulpDistance(reference, device) <= 2;
    case Precision::SinCos:
      // The test is strict, so an input of exactly 2^20 still has to meet the absolute bound. Past
      // it the reference is ignored and the device value is checked for range alone.
      if (std::fabs(input) > std::ldexp(1.0f, 20)) return std::fabs(device) <= 1.0f;
      return std::fabs(double(reference) - device) <= std::ldexp(1.0, -21);
  }
  return false;
}

// ---------------------------------------------------------------------------
// Text

std::string floatText(float v) { return fmt::format("{} [{:08X}]", v, std::bit_cast<uint32_t>(v)); }

std::string float4Text(const Float4& v) {
  return fmt::format("({}, {}, {}, {})", floatText(v[0]), floatText(v[1]), floatText(v[2]), floatText(v[3]));
}

// The test for kNoTarget comes first, so that the marker is never printed as a register or an
// export number.
std::string targetText(uint32_t target) {
  if (target == kNoTarget) return "none";
  if (target >= kExportTarget) return fmt::format("export{}", target - kExportTarget);
  return fmt::format("r{}", target);
}

std::string readText(const StepRecord& step) {
  std::string text;
  for (uint32_t i = 0; i < step.operandCount; ++i) text += fmt::format("    source {}: {}\n", i + 1, float4Text(step.operands[i]));
  if (step.scalarRead)
    text += fmt::format("    scalar a: {}, b: {}\n", floatText(step.scalarA), floatText(step.scalarB));
  text += fmt::format("    ps before: {}\n", floatText(step.previousPs));
  return text;
}

// The draw's inputs the program can see: the constants it names, its
// interpolators, the bool constants and the loop constants its loops use.
std::string inputsText(const ExecutionCase& c) {
  // Sets give sorted output and drop repeats, so a constant that many instructions name is printed
  // once.
  std::set<uint32_t> constants, loops;
  std::vector<uint64_t> controlFlow = splitControlFlow(c.program.microcode);
  for (uint64_t value : controlFlow) {
    CfWord cf{value};
    if (cf.opcode() == kCfLoopStart) loops.insert(cf.loopConstant());
    if (!cf.isExec()) continue;
    for (uint32_t k = 0; k < cf.execCount(); ++k) {
      size_t slot = cf.execAddress() + k;
      // Instruction k of the exec owns bit 2k of the sequence, and a set bit means its words are
      // not decoded as ALU here. The size test guards the three-word read: slot 5 uses words 15 to
      // 17 and needs at least 18 words.
      if (bit(cf.execSequence(), 2 * k) || slot * 3 + 2 >= c.program.microcode.size()) continue;
      AluWords a{c.program.microcode[slot * 3], c.program.microcode[slot * 3 + 1], c.program.microcode[slot * 3 + 2]};
      // All three operand fields are inspected without asking how many the opcode reads.
      for (unsigned operand = 1; operand <= 3; ++operand)
        if (!a.selectsTemporary(operand)) constants.insert(a.registerByte(operand));
    }
  }
  std::string text;
  for (uint32_t index : constants) text += fmt::format("    c{} = {}\n", index, float4Text(c.inputs.constants[index]));
  for (const ProgramInterpolator& input : c.program.interpolators) {
    // A negative slot means there is no interpolator value to show. It must be skipped before the
    // cast to size_t below, which would turn it into a huge index.
    int slot = interpolatorSlot(input);
    if (slot < 0) continue;
    text += fmt::format("    r{} = interpolator slot {} = {}\n", input.register_, slot,
                        float4Text(c.inputs.interpolators[size_t(slot)]));
  }
  if (c.program.positionRegister >= 0) {
    text += fmt::format("    r{} = position {}, render scale {}, front face {}\n", c.program.positionRegister,
                        float4Text(c.inputs.position), float4Text(c.inputs.renderScale), c.inputs.frontFace);
  }
  text += "    bools";
  for (uint32_t word : c.inputs.boolConstants) text += fmt::format(" {:08X}", word);
  text += "\n";
  for (uint32_t i : loops) text += fmt::format("    loop i{} = {:08X}\n", i, c.inputs.loopConstants[i]);
  text += fmt::format("    alpha test {} against {}\n", c.inputs.alphaFunction, c.inputs.alphaReference);
  return text;
}

std::string caseText(const ExecutionCase& c) {
  return fmt::format("  program:\n{}  inputs:\n{}", describeProgram(c.program), inputsText(c));
}

// ---------------------------------------------------------------------------
// Lockstep comparison

struct Difference {
  // Both values are stored as finished text, so slots, flags, floats and whole vectors fit in one
  // list.
  std::string field;
  std::string device;
  std::string reference;
};

// A component holds the scalar result (ps, clamped or not) when the scalar
// half wrote it, else the vector result or what was there before.
bool componentAgrees(const StepRecord& reference, uint32_t target, unsigned component, float expected, float actual) {
  // Both conditions are needed, since the halves may write different registers. If both write r5
  // and the scalar half writes only component 3, components 0 to 2 get the vector opcode's
  // tolerance and component 3 the scalar opcode's.
  bool scalarComponent = target == reference.scalarTarget && bit(reference.scalarComponents, component);
  if (scalarComponent) return scalarResultAgrees(reference.words.scalarOpcode(), reference.scalarA, expected, actual);
  // The 0.0f is a filler: vectorPrecision returns Sum or Exact, and neither looks at the input.
  return agrees(vectorPrecision(reference.words.vectorOpcode()), 0.0f, expected, actual);
}

// Lists what differs in one executed instruction; an empty list means agreement. The slot, p0, a0
// and aL must be equal, while ps and the written values get the tolerance of their opcode. Must
// run before adopt, which overwrites the reference values compared here.
std::vector<Difference> differences(const StepRecord& reference, const DeviceStep& device) {
  std::vector<Difference> found;
  auto add = [&](std::string field, std::string d, std::string r) { found.push_back({std::move(field), d, r}); };
  if (device.slot != reference.slot) add("slot", fmt::format("{}", device.slot), fmt::format("{}", reference.slot));
  if (!found.empty()) return found;  // a different instruction: nothing else compares
  if (device.p0 != reference.p0) add("p0", fmt::format("{}", device.p0), fmt::format("{}", reference.p0));
  if (device.a0 != reference.a0) add("a0", fmt::format("{}", device.a0), fmt::format("{}", reference.a0));
  if (device.aL != reference.aL) add("aL", fmt::format("{}", device.aL), fmt::format("{}", reference.aL));
  // This check also holds for an instruction that leaves ps alone: adopt gave both sides the same
  // ps after the previous step, so equal bits pass whatever the opcode's tolerance is.
  if (!scalarResultAgrees(reference.words.scalarOpcode(), reference.scalarA, reference.ps, device.ps))
    add("ps", floatText(device.ps), floatText(reference.ps));
  auto compareTarget = [&](const char* half, uint32_t deviceTarget, uint32_t referenceTarget, const Float4& deviceValue,
                           const Float4& referenceValue) {
    // With different destinations the two values belong to different registers, so the mismatch is
    // reported by name and the values are not compared.
    if (deviceTarget != referenceTarget) {
      add(fmt::format("{} destination", half), targetText(deviceTarget), targetText(referenceTarget));
      return;
    }
    if (referenceTarget == kNoTarget) return;
    for (unsigned i = 0; i < 4; ++i) {
      if (!componentAgrees(reference, referenceTarget, i, referenceValue[i], deviceValue[i])) {
        add(fmt::format("{} destination {}", half, targetText(referenceTarget)), float4Text(deviceValue),
            float4Text(referenceValue));
        // One entry already shows all four components, so the first mismatch ends the search.
        return;
      }
    }
  };
  compareTarget("vector", device.vectorTarget, reference.vectorTarget, device.vectorValue, reference.vectorValue);
  compareTarget("scalar", device.scalarTarget, reference.scalarTarget, device.scalarValue, reference.scalarValue);
  return found;
}

// Finds the interpreter's storage for a destination, or null for kNoTarget, which adopt relies on
// to skip a half that wrote nothing. The mask keeps a register index within 0 to 63. Exports 0 to
// 3 are colors and 61 is depth; every other export number shares memExport.
Float4* registerOf(MachineState& m, uint32_t target) {
  if (target == kNoTarget) return nullptr;
  if (target < kExportTarget) return &m.r[target & 63];
  uint32_t reg = target - kExportTarget;
  if (reg <= 3) return &m.colors[reg];
  if (reg == 61) return &m.depth;
  return &m.memExport;
}

// The device's values become the interpreter's, so that what agreed within
// the tolerance is the same for every later instruction.
void adopt(MachineState& m, StepRecord& reference, const DeviceStep& device) {
  // Call this only once differences has found nothing: the device's destinations are then known to
  // equal the interpreter's. p0, a0 and aL need no copy because they matched exactly. When both
  // halves name one register, the scalar half's value is stored last and stays.
  m.ps = device.ps;
  reference.ps = device.ps;
  if (Float4* r = registerOf(m, device.vectorTarget)) *r = reference.vectorValue = device.vectorValue;
  if (Float4* r = registerOf(m, device.scalarTarget)) *r = reference.scalarValue = device.scalarValue;
}

std::string stepFailure(const ExecutionCase& c, size_t index, const StepRecord& reference,
                        const std::vector<Difference>& found) {
  std::string text = fmt::format("{}: executed instruction {} (slot {}) differs\n  instruction: {}\n  read:\n{}",
                                 c.name, index, reference.slot, describeAlu(reference.words), readText(reference));
  for (const Difference& d : found)
    text += fmt::format("  {}: device {}, interpreter {}\n", d.field, d.device, d.reference);
  return text + caseText(c);
}

// Returns the failure text, or an empty string on agreement. steps grows as instructions agree, so
// a failing case keeps those before its first difference; ended is set only when the interpreter
// has run to its end.
std::string compareCase(const ExecutionCase& c, const TraceKernel& kernel, const DeviceTrace& trace,
                        std::vector<StepRecord>& steps, Outcome& ended) {
  if (!trace.ran) return fmt::format("{}: the kernel did not run to its end\n{}", c.name, caseText(c));
  AluInterpreter machine(c.program, c.inputs, 16 * kTraceCapacity);
  size_t index = 0;
  // index counts executed instructions, not slots: a loop body that runs twice passes the same
  // slot under two indices.
  for (const StepRecord* step = machine.step(); step; step = machine.step(), ++index) {
    if (index >= trace.steps.size()) {
      return fmt::format("{}: the device stopped after {} instructions{}; the interpreter runs slot {} next: {}\n{}",
                         c.name, index, trace.killed ? " (killed)" : "", step->slot, describeAlu(step->words),
                         caseText(c));
    }
    // A copy, because step points to const data while adopt writes the device's values into the
    // record that is kept.
    StepRecord reference = *step;
    std::vector<Difference> found = differences(reference, trace.steps[index]);
    if (!found.empty()) return stepFailure(c, index, reference, found);
    adopt(machine.state(), reference, trace.steps[index]);
    steps.push_back(reference);
  }
  const Outcome& outcome = machine.outcome();
  // Stored ahead of the checks below, so a case that fails one of them still reports how the
  // interpreter ended.
  ended = outcome;
  if (!outcome.error.empty()) return fmt::format("{}: the interpreter stopped: {}\n{}", c.name, outcome.error, caseText(c));
  if (trace.overflowed)
    return fmt::format("{}: the device ran past {} instructions, the interpreter ended after {}\n{}", c.name,
                       kTraceCapacity, index, caseText(c));
  if (index < trace.steps.size()) {
    return fmt::format("{}: the device ran more instructions than the interpreter ({}, next slot {}){}\n{}", c.name,
                       index, trace.steps[index].slot, outcome.killed ? "; the interpreter killed the pixel" : "",
                       caseText(c));
  }
  if (trace.killed != outcome.killed)
    return fmt::format("{}: killed: device {}, interpreter {}\n{}", c.name, trace.killed, outcome.killed, caseText(c));
  // Bits 0 to 3 stand for the colors and bit 4 for depth, hence five binary digits: 10001 means
  // oC0 and depth. Both masks are compared even for a killed pixel, whose output values are not.
  if (outcome.outputs != kernel.pixelOutputs)
    return fmt::format("{}: outputs: translation {:05b}, interpreter {:05b}\n{}", c.name, kernel.pixelOutputs,
                       outcome.outputs, caseText(c));
  if (outcome.killed) return {};
  for (unsigned n = 0; n < 4; ++n) {
    if (!(outcome.outputs & (1u << n))) continue;
    for (unsigned i = 0; i < 4; ++i) {
      // No tolerance is needed at the end: the interpreter built its outputs from adopted values,
      // so they have to match bit for bit.
      if (!sameValue(outcome.colors[n][i], trace.colors[n][i]))
        return fmt::format("{}: output oC{}: device {}, interpreter {}\n{}", c.name, n, float4Text(trace.colors[n]),
                           float4Text(outcome.colors[n]), caseText(c));
    }
  }
  if ((outcome.outputs & 16u) && !sameValue(outcome.depth, trace.depth))
    return fmt::format("{}: output depth: device {}, interpreter {}\n{}", c.name, floatText(trace.depth),
                       floatText(outcome.depth), caseText(c));
  return {};
}

// The shader's register space becomes the descriptor set and its register index the binding.
KernelBuffer uniformBuffer(tzshaders::BindingSlot slot, std::vector<uint8_t> bytes) {
  return {slot.space, slot.registerIndex, true, std::move(bytes)};
}

// The trace is the last buffer of a job.
std::vector<KernelBuffer> traceKernelBuffers(const DrawInputs& inputs) {
  // The trace starts as zero bytes, and its length decides how much VulkanCompute::run copies
  // back. executeAndCompare picks it with buffers.back(), so a new buffer has to go before it.
  return {
      uniformBuffer(tzshaders::kPixelConstantsSlot, bytesOf(floatConstants(inputs.constants))),
      uniformBuffer(tzshaders::kDrawConstantsSlot, bytesOf(drawConstants(inputs))),
      uniformBuffer(tzshaders::kScaleConstantsSlot, bytesOf(scaleConstants(inputs))),
      {kHarnessSet, kInputBinding, false, kernelInputBytes(inputs)},
      {kHarnessSet, kTraceBinding, false, std::vector<uint8_t>(traceBufferSize())},
  };
}

// Compiles on two threads, each with its own compiler.
std::vector<CompileResult> compileAll(const std::vector<TraceKernel>& kernels) {
  // Sized up front so that the threads write to separate elements and need no lock. The atomic
  // counter hands each index to one thread.
  std::vector<CompileResult> compiled(kernels.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    DxcContext context = openDxcContext();
    for (size_t i = next++; i < kernels.size(); i = next++) {
      // A kernel that failed translation keeps a default result; executeAndCompare reports the
      // translation error before it looks at this one.
      if (kernels[i].ok) compiled[i] = compileComputeKernel(context, kernels[i].hlsl, kTraceKernelEntry);
    }
    context = DxcContext();
  };
  std::thread helper(work);
  // The calling thread is the second worker. The join has to come before the return, as the helper
  // writes into the local vector.
  work();
  helper.join();
  return compiled;
}

std::vector<uint32_t> spirvWords(const std::vector<uint8_t>& bytes) {
  // Copies instead of casting the pointer, since bytes carry no alignment for 32-bit words. A tail
  // shorter than four bytes is dropped.
  std::vector<uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

}  // namespace

// Comparing bits keeps +0 and -0 apart, which a float comparison would not; NaNs match whatever
// their payload.
bool sameValue(float reference, float device) {
  if (xenos::isNaN(reference) || xenos::isNaN(device)) return xenos::isNaN(reference) && xenos::isNaN(device);
  return std::bit_cast<uint32_t>(reference) == std::bit_cast<uint32_t>(device);
}

// Bounds: exp 4 ULP, and where the exact result is below the smallest
// normal float the host may return any value down there (zero or a
// denormal); log 4 ULP or 2^-21 absolute, whichever is larger (near 1 the
// result is near 0 and ULPs mean nothing); rcp, rsq and sqrt 2 ULP; sin
// and cos 2^-21 absolute for |x| up to 2^20, and any value in [-1, 1]
// beyond, where a float has no fraction bits left to reduce the argument
// with. A NaN agrees only with a NaN. Every other operation is exact but
// for the sign of a zero sum (above).
bool scalarResultAgrees(uint32_t opcode, float input, float reference, float device) {
  return agrees(scalarPrecision(opcode), input, reference, device);
}

ExecutionEnvironment& executionEnvironment() {
  // The static is initialized once, by the first caller, and a failure is kept too: later tests
  // see the same null device and skipReason without another attempt.
  static ExecutionEnvironment env = [] {
    ExecutionEnvironment e;
    if (!loadRealDxc(&e.skipReason)) return e;
    std::string reason;
    e.device = VulkanCompute::open(&reason);
    if (!e.device) e.skipReason = "no Vulkan CPU device (install mesa-vulkan-drivers for lavapipe): " + reason;
    return e;
  }();
  return env;
}

std::vector<CaseResult> executeAndCompare(ExecutionEnvironment& env, const std::vector<ExecutionCase>& cases) {
  std::vector<CaseResult> results(cases.size());
  std::vector<TraceKernel> kernels;
  for (const ExecutionCase& c : cases) kernels.push_back(buildTraceKernel(c.program));
  std::vector<CompileResult> compiled = compileAll(kernels);

  std::vector<KernelJob> jobs;
  // Links a case to its job, with SIZE_MAX for a case that has none. If the second of three cases
  // fails to compile, this holds 0, SIZE_MAX, 1.
  std::vector<size_t> jobOf(cases.size(), SIZE_MAX);
  for (size_t i = 0; i < cases.size(); ++i) {
    if (!kernels[i].ok) {
      results[i].failure = fmt::format("{}: translation failed: {}\n{}", cases[i].name, kernels[i].error, caseText(cases[i]));
      continue;
    }
    if (!compiled[i].ok) {
      results[i].failure = fmt::format("{}: DXC failed: {}\n{}", cases[i].name, compiled[i].messages, caseText(cases[i]));
      continue;
    }
    jobOf[i] = jobs.size();
    jobs.push_back({spirvWords(compiled[i].object), kTraceKernelEntry, traceKernelBuffers(cases[i].inputs)});
  }
  std::string error;
  // The run succeeds or fails as a whole, so each submitted case gets the Vulkan error, while a
  // case that failed earlier keeps its own message.
  if (!env.device->run(jobs, &error)) {
    for (size_t i = 0; i < cases.size(); ++i)
      if (jobOf[i] != SIZE_MAX) results[i].failure = fmt::format("{}: Vulkan: {}", cases[i].name, error);
    return results;
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    if (jobOf[i] == SIZE_MAX) continue;
    results[i].trace = readTrace(jobs[jobOf[i]].buffers.back().bytes);
    results[i].failure = compareCase(cases[i], kernels[i], results[i].trace, results[i].steps, results[i].outcome);
    results[i].agrees = results[i].failure.empty();
  }
  return results;
}

}  // namespace quillwork::test
