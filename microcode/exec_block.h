// The one walk over the instructions of an exec block: the analysis, the
// control-flow emitter and the tools that list microcode all go through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "microcode/microcode_fields.h"

namespace quillwork {

// One instruction of an exec block: its slot, its kind and its three words.
struct ExecInstruction {
  uint32_t slot = 0;
  bool isFetch = false;
  uint32_t w0 = 0, w1 = 0, w2 = 0;

  AluWords alu() const { return AluWords{w0, w1, w2}; }
  FetchWords fetch() const { return FetchWords{w0, w1, w2}; }
};

// The block covers slots address ... address + count - 1; false when it ends
// past the microcode's slotCount slots.
inline bool execBlockFits(CfWord exec, size_t slotCount) {
  return uint64_t(exec.execAddress()) + exec.execCount() <= slotCount;
}

// Calls visit(ExecInstruction) for each instruction of the exec block that
// lies inside the microcode, in order; the sequence gives the kind, two bits
// per instruction, the low one set for a fetch (a seventh instruction has no
// pair and is an ALU instruction). Stops when visit returns false, and then
// returns false. A block that runs past the microcode is visited up to its
// end: whoever needs the whole block asks execBlockFits first.
template <typename Visit>
bool forEachExecInstruction(const std::vector<uint32_t>& microcode, CfWord exec, Visit&& visit) {
  const size_t slotCount = microcode.size() / 3;
  uint32_t sequence = exec.execSequence();
  for (uint32_t k = 0; k < exec.execCount(); ++k, sequence >>= 2) {
    size_t slot = size_t(exec.execAddress()) + k;
    if (slot >= slotCount) break;
    ExecInstruction instruction{uint32_t(slot), (sequence & 1u) != 0, microcode[3 * slot], microcode[3 * slot + 1],
                                microcode[3 * slot + 2]};
    if (!visit(instruction)) return false;
  }
  return true;
}

}  // namespace quillwork
