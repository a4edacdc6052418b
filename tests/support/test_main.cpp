// The main of every test program: GoogleTest's, except that a program whose
// every test skipped (no real DXC, no Vulkan CPU device, Wine) exits with
// kSkippedExitCode, which ctest reports as "Skipped" with the skip messages
// in its log, instead of as a pass that tested nothing.
#include <gtest/gtest.h>

namespace {

// ctest's SKIP_RETURN_CODE for the suites (tests/CMakeLists.txt), the code
// Automake gave skipped tests.
constexpr int kSkippedExitCode = 77;

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  const testing::UnitTest& tests = *testing::UnitTest::GetInstance();
  bool allSkipped = tests.test_to_run_count() > 0 && tests.skipped_test_count() == tests.test_to_run_count();
  return result == 0 && allSkipped ? kSkippedExitCode : result;
}
