// Random ALU pixel shaders with the draws they run in, for the execution
// tests: every vector and scalar opcode, swizzles, negate and abs, write
// masks, saturate, exports, predication, relative addressing through aL and
// a0, float, bool and loop literals, and control flow with conditional
// blocks, loops (with predicated breaks), forward jumps, calls and backward
// jumps. The same seed and index give the same shader on every platform.
#pragma once

#include <cstdint>
#include <string>

#include "container/shader_program.h"
#include "support/alu_interpreter.h"

namespace quillwork::test {

// A shader with the draw it runs in.
struct ExecutionCase {
  std::string name;  // how messages name the case
  ShaderProgram program;
  DrawInputs inputs;
};

// One shader that ends within the interpreter's step limit, drawn from
// (seed, index).
ExecutionCase randomAluShader(uint32_t seed, uint32_t index);

}  // namespace quillwork::test
