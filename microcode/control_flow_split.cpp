#include "microcode/control_flow_split.h"

#include <algorithm>

#include "microcode/microcode_fields.h"

namespace quillwork {

std::vector<uint64_t> splitControlFlow(const std::vector<uint32_t>& microcode) {
  std::vector<uint64_t> flow;
  size_t bound = microcode.size() / 3;
  for (size_t i = 0; i < bound; ++i) {
    uint32_t w0 = microcode[3 * i], w1 = microcode[3 * i + 1], w2 = microcode[3 * i + 2];
    // The first instruction's exec lowers the bound before the second is read;
    // the slot loop tests the bound after both.
    for (uint64_t value : {firstControlFlow(w0, w1), secondControlFlow(w1, w2)}) {
      CfWord cf{value};
      if (cf.isExec() && cf.execCount() != 0) bound = std::min<size_t>(bound, cf.execAddress());
      flow.push_back(value);
    }
  }
  return flow;
}

}  // namespace quillwork
