// Reads the microcode notation (docs/microcode_notation.md): one instruction a
// line, control flow at column 0, the instructions of each exec indented
// below it. Tests state shaders in it the way the console's disassembly
// reads, and a listing of any microcode reads back to the same words.
//
//   std::vector<uint32_t> words = assembleWords(R"(
//     exec
//       vfetch r1.xyz1 r0.x
//     exec_end
//       alu max oPos.xyzw r1 r1
//   )");
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillwork::test {

struct AssembledMicrocode {
  bool ok = false;
  std::string error;  // "line N: ..." when not ok; lines count from 1
  std::vector<uint32_t> words;
  std::vector<uint32_t> vertexFetchSlots;  // slots of the vfetch lines in the order written, each once
  uint32_t controlFlowSlots = 0;           // the instruction slots start here
};

AssembledMicrocode assembleMicrocode(std::string_view text);

// The words of a text a test relies on: on an error the test fails with the
// message, and the result is empty.
std::vector<uint32_t> assembleWords(std::string_view text);

}  // namespace quillwork::test
