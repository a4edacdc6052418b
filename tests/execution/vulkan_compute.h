// Runs compute kernels on a Vulkan device, once each, for the tests that
// execute translated shaders and compare what they compute.
//
//   std::string reason;
//   auto device = VulkanCompute::open(&reason);
//   if (!device) GTEST_SKIP() << reason;
//   std::vector<KernelJob> jobs = ...;      // SPIR-V, entry point, buffers
//   ASSERT_TRUE(device->run(jobs, &error)) << error;
//   // storage buffers of every job now hold what the kernel wrote
//
// The device is a CPU device (Mesa's lavapipe): its arithmetic is the same on
// every machine, so the tolerances the tests state hold everywhere. When the
// loader finds no CPU device, lavapipe's manifest is tried through
// VK_ICD_FILENAMES before giving up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillwork::test {

struct KernelBuffer {
  uint32_t set = 0;
  uint32_t binding = 0;
  bool uniform = false;  // a uniform buffer, else a storage buffer
  // The contents before the run; a storage buffer holds its contents after
  // the run here. Buffers that share a set and binding form an array, in order.
  std::vector<uint8_t> bytes;
};

struct KernelJob {
  std::vector<uint32_t> spirv;
  std::string entryPoint;
  std::vector<KernelBuffer> buffers;
};

class VulkanCompute {
 public:
  // A device, or null with the reason there is none in *reason.
  static std::unique_ptr<VulkanCompute> open(std::string* reason);
  ~VulkanCompute();
  VulkanCompute(const VulkanCompute&) = delete;
  VulkanCompute& operator=(const VulkanCompute&) = delete;

  const std::string& deviceName() const;

  // Dispatches one workgroup of each job's kernel, all in one submission,
  // and reads the storage buffers back. False with a message when Vulkan
  // refuses a step or the kernels do not finish within ten minutes.
  bool run(std::vector<KernelJob>& jobs, std::string* error);

  struct State;

 private:
  explicit VulkanCompute(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quillwork::test
