// Executes pixel shaders on a Vulkan CPU device through trace kernels and
// compares every executed instruction with the reference interpreter.
//
//   ExecutionEnvironment env = openExecutionEnvironment();
//   if (!env.ready()) GTEST_SKIP() << env.skipReason;
//   std::vector<CaseResult> results = executeAndCompare(env, cases);
//   for (const CaseResult& r : results) EXPECT_TRUE(r.agrees) << r.failure;
//
// The comparison follows the device in lockstep: after each instruction the
// interpreter adopts the values the device computed wherever they agree
// within the tolerance, so a transcendental result that differs in its last
// bits does not make every later instruction differ too. A failure names the
// case, the first instruction that differs, what it read, both values, the
// whole program and the draw's inputs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "container/shader_program.h"
#include "execution/vulkan_compute.h"
#include "support/alu_interpreter.h"
#include "support/random_alu_shaders.h"
#include "support/shader_kernel.h"

namespace quillwork::test {

struct ExecutionEnvironment {
  std::unique_ptr<VulkanCompute> device;  // null: skipReason says why
  std::string skipReason;
  bool ready() const { return device != nullptr; }
};

// The real DXC from QUILLWORK_DXC_DIR and a CPU Vulkan device, or the
// reason a test that needs them is skipped; set up once per process.
ExecutionEnvironment& executionEnvironment();


struct CaseResult {
  bool agrees = false;
  std::string failure;
  std::vector<StepRecord> steps;  // the interpreter's steps, after adopting the device's values
  Outcome outcome;                // how the interpreter ended
  DeviceTrace trace;
};

// Builds, compiles and runs every case, then compares each with the
// interpreter. Setup failures (translation, DXC, Vulkan) fail every case
// they touch, with their message.
std::vector<CaseResult> executeAndCompare(ExecutionEnvironment& env, const std::vector<ExecutionCase>& cases);

// Whether a result of scalar opcode `opcode` computed by the host agrees
// with the reference for input `input`. Bit for bit (any NaN equal to any
// NaN) except for the transcendental operations and the sign of a zero sum,
// whose bounds are stated beside this function.
bool scalarResultAgrees(uint32_t opcode, float input, float reference, float device);
bool sameValue(float reference, float device);

}  // namespace quillwork::test
