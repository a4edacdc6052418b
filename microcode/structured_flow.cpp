#include "microcode/structured_flow.h"

#include <algorithm>

#include "microcode/microcode_fields.h"

namespace quillwork {
namespace {

// Loops and forward jumps nested deeper than this are written in the general
// form, which is flat: DXC's parser stops at 256 nested brackets, and the
// structured text grows with the square of the depth.
constexpr size_t kMaxStructuredNesting = 64;

}  // namespace

bool isStructuredControlFlow(const std::vector<uint64_t>& flow) {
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
    while (!stack.empty() && !stack.back().isLoop && stack.back().target == i) {
      --jumpsTo[i];
      stack.pop_back();
    }
    if (jumpsTo[i] != 0) return false;

    CfWord cf{flow[i]};
    switch (cf.opcode()) {
      case kCfLoopStart: {
        size_t j = cf.loopAddress();
        if (!(i + 1 < j && j <= n)) return false;
        CfWord end{flow[j - 1]};
        if (end.opcode() != kCfLoopEnd || end.loopAddress() != i + 1) return false;
        if (end.loopConstant() != cf.loopConstant()) return false;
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
  return std::all_of(stack.begin(), stack.end(), [n](const Pending& p) { return !p.isLoop && p.target == n; });
}

}  // namespace quillwork
