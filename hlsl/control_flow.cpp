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

std::string predicateText(bool wanted) { return wanted ? "p0" : "!p0"; }

// The condition under which a call or jump is taken.
std::string branchConditionText(const ShaderTranslator& t, CfWord cf, bool wanted) {
  if (cf.unconditional()) return "true";
  if (cf.predicated()) return predicateText(wanted);
  return boolConstantOperand(t, cf.boolConstant(), wanted);
}

bool usesBoolCondition(uint32_t opcode) {
  return opcode == kCfCondExec || opcode == kCfCondExecEnd || opcode == kCfCondExecPredClean ||
         opcode == kCfCondExecPredCleanEnd;
}

bool usesPredicateCondition(uint32_t opcode) { return opcode == kCfCondExecPred || opcode == kCfCondExecPredEnd; }

void closeScope(ShaderTranslator& t) {
  --t.indent;
  emitLine(t, "}");
}

void openScope(ShaderTranslator& t) {
  emitLine(t, "{");
  ++t.indent;
}

// ---------------------------------------------------------------------------
// Structured form

struct PendingBlock {
  bool loop;       // false: the body skipped by a forward jump
  size_t index;    // loop: its loop end; jump: its target
};

void emitStructured(ShaderTranslator& t) {
  std::vector<PendingBlock> pending;
  uint32_t loopDepth = 0;
  bool stopped = false;
  const size_t count = t.info.controlFlow.size();

  for (size_t i = 0; i < count && !stopped; ++i) {
    while (!pending.empty() && !pending.back().loop && pending.back().index == i) {
      pending.pop_back();
      closeScope(t);
    }
    CfWord cf = controlFlowAt(t, i);
    switch (cf.opcode()) {
      case kCfExec:
      case kCfExecEnd:
      case kCfCondExec:
      case kCfCondExecEnd:
      case kCfCondExecPred:
      case kCfCondExecPredEnd:
      case kCfCondExecPredClean:
      case kCfCondExecPredCleanEnd:
        emitExec(t, i);
        // Past a top-level exec-and-end nothing is reachable.
        if (pending.empty() && cf.opcode() == kCfExecEnd) stopped = true;
        break;
      case kCfLoopStart: {
        const uint32_t n = loopDepth;
        openScope(t);
        // Loops keep the caller's aL so that an enclosing loop's index survives
        // the inner loop, as the console's loop-index stack does.
        emit(t, "int tzSavedAL{0} = aL;", n);
        emit(t, "int tzSavedRawAL{0} = tzRawAL;", n);
        emit(t, "uint tzLoop{} = {};", n, loopConstantOperand(t, cf.loopConstant()));
        if (cf.keepLoopIndex()) {
          emit(t, "int tzBaseAL{0} = tzRawAL;", n);
        } else {
          emit(t, "int tzBaseAL{0} = int((tzLoop{0} >> 8) & 0xFFu);", n);
        }
        emit(t, "[loop] for (uint tzIt{0} = 0; tzIt{0} < (tzLoop{0} & 0xFFu); tzIt{0}++)", n);
        openScope(t);
        emit(t, "tzRawAL = tzBaseAL{0} + int(tzIt{0}) * (int(tzLoop{0} << 8) >> 24);", n);
        emitLine(t, "aL = clamp(tzRawAL, -256, 256);");
        pending.push_back({true, size_t(cf.loopAddress()) - 1});
        ++loopDepth;
        break;
      }
      case kCfLoopEnd:
        if (cf.predicatedBreak()) emit(t, "if ({}p0) break;", cf.condition() ? "" : "!");
        closeScope(t);
        --loopDepth;
        emit(t, "aL = tzSavedAL{};", loopDepth);
        emit(t, "tzRawAL = tzSavedRawAL{};", loopDepth);
        closeScope(t);
        pending.pop_back();
        break;
      case kCfCondJump: {
        // The if-block holds the code the jump skips, so it runs when the jump
        // is not taken.
        bool notTaken = cf.condition() == 0;
        std::string condition = cf.predicated() ? predicateText(notTaken)
                                                : boolConstantOperand(t, cf.boolConstant(), notTaken);
        emit(t, "if ({})", condition);
        openScope(t);
        pending.push_back({false, cf.jumpAddress()});
        break;
      }
      default:
        break;
    }
  }

  while (!pending.empty()) {
    pending.pop_back();
    closeScope(t);
  }
  // Falling off the end of main is an exit too.
  if (!stopped) t.out += t.epilogue;
}

// ---------------------------------------------------------------------------
// General form

void emitGeneralCase(ShaderTranslator& t, size_t i) {
  const size_t count = t.info.controlFlow.size();
  const uint32_t next = i + 1 < count ? uint32_t(i + 1) : kEndPc;
  CfWord cf = controlFlowAt(t, i);
  switch (cf.opcode()) {
    case kCfExec:
    case kCfExecEnd:
    case kCfCondExec:
    case kCfCondExecEnd:
    case kCfCondExecPred:
    case kCfCondExecPredEnd:
    case kCfCondExecPredClean:
    case kCfCondExecPredCleanEnd:
      emitExec(t, i);
      emit(t, "pc = 0x{:X}u;", next);
      break;
    case kCfLoopStart:
      emit(t, "tzLoopConst[tzLoopDepth & 3] = {};", loopConstantOperand(t, cf.loopConstant()));
      if (cf.keepLoopIndex()) {
        emitLine(t, "tzLoopBase[tzLoopDepth & 3] = tzRawAL;");
      } else {
        emitLine(t, "tzLoopBase[tzLoopDepth & 3] = int((tzLoopConst[tzLoopDepth & 3] >> 8) & 0xFFu);");
      }
      emitLine(t, "tzLoopIt[tzLoopDepth & 3] = 0;");
      emitLine(t, "tzLoopDepth++;");
      // A loop whose count is zero is skipped without running its body once.
      emitLine(t, "if (tzLoopIt[(tzLoopDepth - 1) & 3] >= (tzLoopConst[(tzLoopDepth - 1) & 3] & 0xFFu))");
      emit(t, "{{ tzLoopDepth--; {} pc = {}u; }}", kRefreshLoopIndex, cf.loopAddress());
      emitLine(t, "else");
      emit(t, "{{ {} pc = 0x{:X}u; }}", kRefreshLoopIndex, next);
      break;
    case kCfLoopEnd:
      emitLine(t, "tzLoopIt[(tzLoopDepth - 1) & 3]++;");
      emit(t, "if (tzLoopIt[(tzLoopDepth - 1) & 3] < (tzLoopConst[(tzLoopDepth - 1) & 3] & 0xFFu){})",
           cf.predicatedBreak() ? fmt::format(" && {}p0", cf.condition() ? "!" : "") : std::string());
      emit(t, "{{ {} pc = {}u; }}", kRefreshLoopIndex, cf.loopAddress());
      emitLine(t, "else");
      emit(t, "{{ tzLoopDepth--; {} pc = 0x{:X}u; }}", kRefreshLoopIndex, next);
      break;
    case kCfCondCall:
      emit(t, "if ({})", branchConditionText(t, cf, cf.condition() != 0));
      emit(t, "{{ tzCallStack[tzCallDepth & 3] = 0x{:X}u; tzCallDepth++; pc = {}u; }}", next, cf.jumpAddress());
      emit(t, "else pc = 0x{:X}u;", next);
      break;
    case kCfReturn:
      // A return without a pending call carries on with the next instruction.
      emit(t, "if (tzCallDepth != 0) {{ tzCallDepth--; pc = tzCallStack[tzCallDepth & 3]; }} else pc = 0x{:X}u;", next);
      break;
    case kCfCondJump:
      emit(t, "pc = ({}) ? {}u : 0x{:X}u;", branchConditionText(t, cf, cf.condition() != 0), cf.jumpAddress(), next);
      break;
    default:  // no-op, allocation, vertex-fetch-done marker
      emit(t, "pc = 0x{:X}u;", next);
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
  t.indent = 1;
  for (const char* line : kPrologue) emitLine(t, line);
  // A program that never reaches its end hangs the console's GPU; on a PC it
  // would hang the renderer's device, and DXC rejects a loop it can prove
  // endless. So the dispatch loop also ends after 2^24 steps, as if the
  // program had ended: loop counts are 8 bits, and a shader that runs
  // sixteen million control-flow steps for one vertex or pixel would have
  // stalled the console for seconds, so no shader a title shipped gets there.
  emitLine(t, "[loop] while (pc != 0xFFFFFFFFu && tzBudget != 0u)");
  emitLine(t, "{");
  t.indent = 2;
  emitLine(t, "tzBudget--;");
  emitLine(t, "switch (pc)");
  emitLine(t, "{");
  for (size_t i = 0; i < t.info.controlFlow.size(); ++i) {
    t.indent = 2;
    emit(t, "case {}:", i);
    emitLine(t, "{");
    t.indent = 3;
    emitGeneralCase(t, i);
    t.indent = 3;
    emitLine(t, "break;");
    t.indent = 2;
    emitLine(t, "}");
  }
  t.indent = 2;
  emitLine(t, "default:");
  t.indent = 3;
  emitLine(t, "pc = 0xFFFFFFFFu;");
  emitLine(t, "break;");
  t.indent = 2;
  emitLine(t, "}");
  t.indent = 1;
  emitLine(t, "}");
  // The loop ends when pc leaves the program, which is an exit of the shader.
  t.out += t.epilogue;
}

}  // namespace

void emitExit(ShaderTranslator& t) {
  t.out += t.epilogue;
  emitLine(t, "return;");
}

void emitExec(ShaderTranslator& t, size_t index) {
  CfWord cf = controlFlowAt(t, index);
  const uint32_t opcode = cf.opcode();
  const bool conditional = usesBoolCondition(opcode) || usesPredicateCondition(opcode);
  if (conditional) {
    bool wanted = cf.condition() != 0;
    std::string condition = usesPredicateCondition(opcode) ? predicateText(wanted)
                                                           : boolConstantOperand(t, cf.boolConstant(), wanted);
    emit(t, "if ({})", condition);
    openScope(t);
  }

  // The analysis rejects blocks past the microcode; stay inside it anyway.
  if (!execBlockFits(cf, t.program.microcode.size() / 3)) {
    setError(t, fmt::format("exec {} runs past the microcode", index));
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
  if (conditional) closeScope(t);
}

void emitControlFlow(ShaderTranslator& t) {
  if (t.info.generalControlFlow) {
    emitGeneral(t);
  } else {
    emitStructured(t);
  }
}

}  // namespace quillwork
