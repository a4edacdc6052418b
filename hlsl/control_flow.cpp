#include "hlsl/control_flow.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "hlsl/alu_emitter.h"
#include "hlsl/operand_text.h"
#include "hlsl/predicate_guard.h"
#include "hlsl/texture_fetch.h"
#include "hlsl/vertex_fetch.h"
#include "microcode/exec_block.h"
#include "microcode/microcode_fields.h"

namespace quillwork {

namespace {

constexpr uint32_t kEndPc = 0xFFFFFFFFu;

// Recomputes aL for the innermost loop still running (0 outside loops), after
// the general form enters, iterates or leaves a loop.
constexpr const char* kRefreshLoopIndex =
    "tzRawAL = select(tzLoopDepth == 0, 0, tzLoopBase[(tzLoopDepth - 1) & 3] + int(tzLoopIt[(tzLoopDepth - 1) & 3]) * "
    "(int(tzLoopConst[(tzLoopDepth - 1) & 3] << 8) >> 24)); aL = clamp(tzRawAL, -256, 256);";

CfWord controlFlowAt(const ShaderTranslator& t, size_t index) { return CfWord{t.info.controlFlow[index]}; }

std::string_view predicateText(bool wanted) { return wanted ? "p0" : "!p0"; }

// The condition under which a call or jump is taken.
OperandText branchConditionText(const ShaderTranslator& t, CfWord cf, bool wanted) {
  if (cf.unconditional()) return "true";
  if (cf.predicated()) return predicateText(wanted);
  return boolConstantOperand(t, cf.boolConstant(), wanted);
}

// ---------------------------------------------------------------------------
// Structured form

struct PendingBlock {
  bool loop;       // false: the body skipped by a forward jump
  size_t index;    // loop: its loop end; jump: its target
};

// The blocks the structured form has open: the braces' indentation, and for
// each loop or skipped body the control-flow instruction that closes it.
struct StructuredBlocks {
  explicit StructuredBlocks(ShaderTranslator& translator) : t(translator) {}

  void open() {
    emitLine(t, "{");
    scopes.emplace_back(t);
  }
  void close() {
    scopes.pop_back();
    emitLine(t, "}");
  }

  ShaderTranslator& t;
  std::vector<PendingBlock> pending;
  std::vector<ScopedIndent> scopes;
  uint32_t loopDepth = 0;
};

void emitLoopStart(StructuredBlocks& b, CfWord cf) {
  ShaderTranslator& t = b.t;
  const uint32_t n = b.loopDepth++;
  b.open();
  // Loops keep the caller's aL so that an enclosing loop's index survives
  // the inner loop, as the console's loop-index stack does.
  emit(t, FMT_COMPILE("int tzSavedAL{0} = aL;"), n);
  emit(t, FMT_COMPILE("int tzSavedRawAL{0} = tzRawAL;"), n);
  emit(t, FMT_COMPILE("uint tzLoop{} = {};"), n, loopConstantOperand(t, cf.loopConstant()));
  if (cf.keepLoopIndex()) {
    emit(t, FMT_COMPILE("int tzBaseAL{0} = tzRawAL;"), n);
  } else {
    emit(t, FMT_COMPILE("int tzBaseAL{0} = int((tzLoop{0} >> 8) & 0xFFu);"), n);
  }
  emit(t, FMT_COMPILE("[loop] for (uint tzIt{0} = 0; tzIt{0} < (tzLoop{0} & 0xFFu); tzIt{0}++)"), n);
  b.open();
  emit(t, FMT_COMPILE("tzRawAL = tzBaseAL{0} + int(tzIt{0}) * (int(tzLoop{0} << 8) >> 24);"), n);
  emitLine(t, "aL = clamp(tzRawAL, -256, 256);");
  b.pending.push_back({true, size_t(cf.loopAddress()) - 1});
}

void emitLoopEnd(StructuredBlocks& b, CfWord cf) {
  ShaderTranslator& t = b.t;
  if (cf.predicatedBreak()) emit(t, FMT_COMPILE("if ({}p0) break;"), cf.condition() ? "" : "!");
  b.close();
  const uint32_t n = --b.loopDepth;
  emit(t, FMT_COMPILE("aL = tzSavedAL{};"), n);
  emit(t, FMT_COMPILE("tzRawAL = tzSavedRawAL{};"), n);
  b.close();
  b.pending.pop_back();
}

// The if-block holds the code a forward jump skips, so it runs when the
// jump is not taken.
void emitSkippedBody(StructuredBlocks& b, CfWord cf) {
  bool notTaken = cf.condition() == 0;
  OperandText condition =
      cf.predicated() ? OperandText(predicateText(notTaken)) : boolConstantOperand(b.t, cf.boolConstant(), notTaken);
  emit(b.t, FMT_COMPILE("if ({})"), condition);
  b.open();
  b.pending.push_back({false, cf.jumpAddress()});
}

void emitStructured(ShaderTranslator& t) {
  StructuredBlocks b(t);
  bool stopped = false;
  for (size_t i = 0; i < t.info.controlFlow.size() && !stopped; ++i) {
    while (!b.pending.empty() && !b.pending.back().loop && b.pending.back().index == i) {
      b.pending.pop_back();
      b.close();
    }
    CfWord cf = controlFlowAt(t, i);
    if (cf.isExec()) {
      emitExec(t, i);
      // Past a top-level exec-and-end nothing is reachable.
      stopped = b.pending.empty() && cf.opcode() == kCfExecEnd;
    } else if (cf.opcode() == kCfLoopStart) {
      emitLoopStart(b, cf);
    } else if (cf.opcode() == kCfLoopEnd) {
      emitLoopEnd(b, cf);
    } else if (cf.opcode() == kCfCondJump) {
      emitSkippedBody(b, cf);
    }
  }
  while (!b.pending.empty()) {
    b.pending.pop_back();
    b.close();
  }
  // Falling off the end of main is an exit too.
  if (!stopped) emitEpilogue(t);
}

// ---------------------------------------------------------------------------
// General form

void emitGeneralCase(ShaderTranslator& t, size_t i) {
  const size_t count = t.info.controlFlow.size();
  const uint32_t next = i + 1 < count ? uint32_t(i + 1) : kEndPc;
  CfWord cf = controlFlowAt(t, i);
  if (cf.isExec()) {
    emitExec(t, i);
    emit(t, FMT_COMPILE("pc = 0x{:X}u;"), next);
    return;
  }
  switch (cf.opcode()) {
    case kCfLoopStart:
      emit(t, FMT_COMPILE("tzLoopConst[tzLoopDepth & 3] = {};"), loopConstantOperand(t, cf.loopConstant()));
      if (cf.keepLoopIndex()) {
        emitLine(t, "tzLoopBase[tzLoopDepth & 3] = tzRawAL;");
      } else {
        emitLine(t, "tzLoopBase[tzLoopDepth & 3] = int((tzLoopConst[tzLoopDepth & 3] >> 8) & 0xFFu);");
      }
      emitLine(t, "tzLoopIt[tzLoopDepth & 3] = 0;");
      emitLine(t, "tzLoopDepth++;");
      // A loop whose count is zero is skipped without running its body once.
      emitLine(t, "if (tzLoopIt[(tzLoopDepth - 1) & 3] >= (tzLoopConst[(tzLoopDepth - 1) & 3] & 0xFFu))");
      emit(t, FMT_COMPILE("{{ tzLoopDepth--; {} pc = {}u; }}"), kRefreshLoopIndex, cf.loopAddress());
      emitLine(t, "else");
      emit(t, FMT_COMPILE("{{ {} pc = 0x{:X}u; }}"), kRefreshLoopIndex, next);
      break;
    case kCfLoopEnd:
      emitLine(t, "tzLoopIt[(tzLoopDepth - 1) & 3]++;");
      emit(t, FMT_COMPILE("if (tzLoopIt[(tzLoopDepth - 1) & 3] < (tzLoopConst[(tzLoopDepth - 1) & 3] & 0xFFu){})"),
           cf.predicatedBreak() ? fmt::format(FMT_COMPILE(" && {}p0"), cf.condition() ? "!" : "") : std::string());
      emit(t, FMT_COMPILE("{{ {} pc = {}u; }}"), kRefreshLoopIndex, cf.loopAddress());
      emitLine(t, "else");
      emit(t, FMT_COMPILE("{{ tzLoopDepth--; {} pc = 0x{:X}u; }}"), kRefreshLoopIndex, next);
      break;
    case kCfCondCall:
      emit(t, FMT_COMPILE("if ({})"), branchConditionText(t, cf, cf.condition() != 0));
      emit(t, FMT_COMPILE("{{ tzCallStack[tzCallDepth & 3] = 0x{:X}u; tzCallDepth++; pc = {}u; }}"), next, cf.jumpAddress());
      emit(t, FMT_COMPILE("else pc = 0x{:X}u;"), next);
      break;
    case kCfReturn:
      // A return without a pending call carries on with the next instruction.
      emit(t, FMT_COMPILE("if (tzCallDepth != 0) {{ tzCallDepth--; pc = tzCallStack[tzCallDepth & 3]; }} else pc = 0x{:X}u;"), next);
      break;
    case kCfCondJump:
      emit(t, FMT_COMPILE("pc = ({}) ? {}u : 0x{:X}u;"), branchConditionText(t, cf, cf.condition() != 0), cf.jumpAddress(), next);
      break;
    default:  // no-op, allocation, vertex-fetch-done marker
      emit(t, FMT_COMPILE("pc = 0x{:X}u;"), next);
      break;
  }
}

void emitGeneral(ShaderTranslator& t) {
  // Loop and call stacks hold four entries, indexed modulo 4: deeper nesting
  // overwrites the outermost entry instead of running off the array.
  static constexpr const char* kPrologue[] = {
      "uint pc = 0;",
      "uint tzLoopIt[4] = { 0, 0, 0, 0 };",
      "uint tzLoopConst[4] = { 0, 0, 0, 0 };",
      "int tzLoopBase[4] = { 0, 0, 0, 0 };",
      "uint tzLoopDepth = 0;",
      "uint tzCallStack[4] = { 0, 0, 0, 0 };",
      "uint tzCallDepth = 0;",
      "uint tzBudget = 0x1000000u;",
  };
  for (const char* line : kPrologue) emitLine(t, line);
  // A program that never reaches its end hangs the console's GPU; on a PC it
  // would hang the renderer's device, and DXC rejects a loop it can prove
  // endless. So the dispatch loop also ends after 2^24 steps, as if the
  // program had ended: loop counts are 8 bits, and a shader that runs
  // sixteen million control-flow steps for one vertex or pixel would have
  // stalled the console for seconds, so no shader a title shipped gets there.
  emitLine(t, "[loop] while (pc != 0xFFFFFFFFu && tzBudget != 0u)");
  emitBlock(t, [&] {
    emitLine(t, "tzBudget--;");
    // The case labels stand at the switch's depth, their blocks one deeper.
    emitLine(t, "switch (pc)");
    emitLine(t, "{");
    for (size_t i = 0; i < t.info.controlFlow.size(); ++i) {
      emit(t, FMT_COMPILE("case {}:"), i);
      emitBlock(t, [&] {
        emitGeneralCase(t, i);
        emitLine(t, "break;");
      });
    }
    emitLine(t, "default:");
    {
      ScopedIndent inDefault(t);
      emitLine(t, "pc = 0xFFFFFFFFu;");
      emitLine(t, "break;");
    }
    emitLine(t, "}");
  });
  // The loop ends when pc leaves the program, which is an exit of the shader.
  emitEpilogue(t);
}

}  // namespace

void emitEpilogue(ShaderTranslator& t) {
  for (const std::string& line : t.epilogue) emitLine(t, line);
}

void emitExit(ShaderTranslator& t) {
  emitEpilogue(t);
  emitLine(t, "return;");
}

void emitExec(ShaderTranslator& t, size_t index) {
  CfWord cf = controlFlowAt(t, index);
  auto block = [&] {
    // The analysis rejects blocks past the microcode; a translation of one
    // fails all the same.
    if (!execBlockFits(cf, t.program.microcode.size() / 3)) {
      setError(t, fmt::format(FMT_COMPILE("exec {} runs past the microcode"), index));
      return;
    }
    forEachExecInstruction(t.program.microcode, cf, [&](const ExecInstruction& in) {
      if (!in.isFetch) {
        translateAlu(t, in.alu());
      } else if (in.fetch().opcode() == kFetchVertex) {
        emitVertexFetch(t, in.fetch(), in.slot);
      } else {
        emitTextureFetch(t, in.fetch(), in.slot);
      }
      if (t.options.afterInstruction) t.options.afterInstruction(t, in);
      // A predicated instruction after a predicate write must test the new p0,
      // so the guard that was open around the write ends here.
      if (t.p0Written) closeGuard(t);
      return true;
    });
    closeGuard(t);
    if (cf.endsProgram()) emitExit(t);
  };
  if (!cf.execTestsBool() && !cf.execTestsPredicate()) {
    block();
    return;
  }
  bool wanted = cf.condition() != 0;
  OperandText condition = cf.execTestsPredicate() ? OperandText(predicateText(wanted))
                                                  : boolConstantOperand(t, cf.boolConstant(), wanted);
  emit(t, FMT_COMPILE("if ({})"), condition);
  emitBlock(t, block);
}

void emitControlFlow(ShaderTranslator& t) {
  if (t.info.generalControlFlow) {
    emitGeneral(t);
  } else {
    emitStructured(t);
  }
}

}  // namespace quillwork
