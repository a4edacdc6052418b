// What the compile cache saves: `quillwork run` over a corpus of 10,000
// distinct random containers with the stand-in DXC spending a fixed time on
// every compile, once into an empty cache and once more into the filled
// one, and once more into the first run's output folder. Prints the wall
// times and the first two's ratio beside the target: the second run at
// least 50 times faster. With QUILLWORK_DXC_DIR naming a real DXC it
// also times the bundled samples, first run against second, with that DXC.
//
// Build with -DQW_BENCH=ON; run bench/compile_cache_bench [containers]. The
// stand-in's time per compile is QW_BENCH_COMPILE_MS, by default 100 ms,
// below what a real DXC spends on a translated shader (on average about
// 125 ms for DXIL and 220 ms for SPIR-V); the first run then takes about a
// quarter of an hour. Both runs use two jobs. The second run still reads and
// translates every container and writes every output file; only the
// compiles come from the cache. The stand-in's objects hold the whole HLSL
// text, several times the size of DXC's, so the second run moves more bytes
// than it would with a real DXC.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/dxc_standin.h"
#include "support/process.h"
#include "support/random_shaders.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace quillwork::test;

constexpr uint32_t kCorpusSize = 10000;
constexpr double kSpeedupTarget = 50.0;
constexpr const char* kJobs = "2";

struct TimedRun {
  bool ok = false;
  double seconds = 0;
  std::string cacheLine;
  std::string error;
};

std::string lineStartingWith(const std::string& text, const std::string& start) {
  size_t at = text.find(start);
  if (at == std::string::npos) return "";
  return text.substr(at, text.find('\n', at) - at);
}

TimedRun timeRun(const fs::path& corpus, const fs::path& out, const fs::path& cache, const std::string& dxc,
                 const ProcessOptions& options) {
  auto start = std::chrono::steady_clock::now();
  ProcessResult r = runQuillwork({"run", corpus.string(), "--dxc", dxc, "--out", out.string(), "--cache",
                                  cache.string(), "--jobs", kJobs},
                                 options);
  TimedRun timed;
  timed.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  timed.ok = r.exitCode == 0;
  timed.cacheLine = lineStartingWith(r.out, "Compile cache:");
  timed.error = r.err;
  return timed;
}

// First run into an empty cache, then a second one into the filled cache
// and a fresh output folder, then a rerun into the first run's folder, as a
// user reruns over an unchanged folder: the same outputs, nothing to write.
bool firstAndSecond(const char* title, const fs::path& corpus, const fs::path& work, const std::string& dxc,
                    const ProcessOptions& options, double target) {
  fs::remove_all(work / "cache");
  fs::remove_all(work / "out-first");
  fs::remove_all(work / "out-second");
  TimedRun first = timeRun(corpus, work / "out-first", work / "cache", dxc, options);
  TimedRun second = timeRun(corpus, work / "out-second", work / "cache", dxc, options);
  TimedRun rerun = timeRun(corpus, work / "out-first", work / "cache", dxc, options);
  if (!first.ok || !second.ok || !rerun.ok) {
    std::fprintf(stderr, "%s: quillwork run failed\n%s%s%s", title, first.error.c_str(), second.error.c_str(),
                 rerun.error.c_str());
    return false;
  }
  double ratio = first.seconds / second.seconds;
  std::printf("%s\n  first run:  %8.2f s  (%s)\n  second run: %8.2f s  (%s)\n  rerun into the first run's folder: %8.2f s\n"
              "  second run %.1f times faster",
              title, first.seconds, first.cacheLine.c_str(), second.seconds, second.cacheLine.c_str(), rerun.seconds,
              ratio);
  if (target > 0) std::printf(" (target at least %.0f) %s", target, ratio >= target ? "met" : "MISSED");
  std::printf("\n");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t count = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : kCorpusSize;
  const char* compileMs = std::getenv("QW_BENCH_COMPILE_MS");
  std::string milliseconds = compileMs && *compileMs ? compileMs : "100";

  fs::path work =
      fs::temp_directory_path() / ("quillwork-cache-bench-" + std::to_string(quillwork::platform::currentProcessId()));
  fs::path corpus = work / "corpus";
  for (uint32_t i = 0; i < count; ++i) {
    RandomShader shader = randomShader(kDefaultCorpusSeed, i);
    if (!writeFile(corpus / (shader.name + ".fxo"), shader.bytes)) {
      std::fprintf(stderr, "cannot write the corpus into %s\n", corpus.string().c_str());
      return 1;
    }
  }

  ProcessOptions standin;
  standin.env = {{"QW_STANDIN_COMPILE_MS", milliseconds}};
  std::string title = std::to_string(count) + " random containers, stand-in DXC at " + milliseconds +
                      " ms per compile, " + kJobs + " jobs";
  bool ok = firstAndSecond(title.c_str(), corpus, work, kStandinDir, standin, kSpeedupTarget);

  const char* realDxc = std::getenv("QUILLWORK_DXC_DIR");
  if (ok && realDxc && *realDxc) {
    std::string samples = std::string("the bundled samples, DXC in ") + realDxc + ", " + kJobs + " jobs";
    ok = firstAndSecond(samples.c_str(), fs::path(kSourceDir) / "samples", work, realDxc, {}, 0);
  } else if (ok) {
    std::printf("(QUILLWORK_DXC_DIR is not set: no figure with a real DXC)\n");
  }
  fs::remove_all(work);
  return ok ? 0 : 1;
}
