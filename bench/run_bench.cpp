// Throughput of the run command with more than one worker: a corpus of
// 10,000 containers (the bundled samples, repeated) translated by
// `quillwork run --no-dxil --no-spirv` with one job and with two, each as a
// child process, best of three. Prints shaders per second, the speed-up and
// the children's peak resident memory beside their targets: two jobs at least
// 1.8 times as fast as one (the workers share nothing but a counter), and
// less than 200 MB resident (entries hold only their report data, never a
// container's bytes after it is done).
//
// Build with -DQW_BENCH=ON; run bench/run_bench [--hlsl] [quillwork]. With
// --hlsl every shader's HLSL is written too, which measures the per-shader
// file writing; a quillwork path measures that build instead of the one built
// beside the benchmark (an older one, say). The machine should be idle:
// the speed-up needs two free cores. The listing before the workers and the
// reports after them run on the main thread alone, so the whole-process
// speed-up is bounded by them; "workers alone" is the run's own wall time
// line, and equal CPU seconds for both job counts show the threads add no
// work of their own even when the machine cannot give them two cores.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr size_t kCorpusSize = 10000;
constexpr int kRepeats = 3;
constexpr double kSpeedupTarget = 1.8;
constexpr double kMemoryTargetMb = 200.0;

std::vector<std::vector<char>> loadSamples() {
  std::vector<fs::path> paths;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::path(QW_SOURCE_DIR) / "samples", error))
    if (entry.path().extension() == ".fxo") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  std::vector<std::vector<char>> samples;
  for (const fs::path& path : paths) {
    std::ifstream in(path, std::ios::binary);
    samples.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return samples;
}

bool writeCorpus(const fs::path& folder, const std::vector<std::vector<char>>& samples) {
  fs::create_directories(folder);
  for (size_t i = 0; i < kCorpusSize; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "shader%05zu.fxo", i);
    const std::vector<char>& bytes = samples[i % samples.size()];
    std::ofstream out(folder / name, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) return false;
  }
  return true;
}

struct Timing {
  double process = -1;  // seconds from spawn to exit; negative when the run failed
  double workers = -1;  // the run's own "Run time" line: the workers alone
  double cpu = -1;      // user + system seconds of the child: equal for both job counts
                        // when the threads add no overhead, whatever else the machine runs
};

double childCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The workers' wall time from the summary's first line.
double workerSeconds(const fs::path& log) {
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    double seconds = 0;
    if (std::sscanf(line.c_str(), "Run time %lf s (wall)", &seconds) == 1) return seconds;
  }
  return -1;
}

struct BenchSettings {
  std::string exe = QW_QUILLWORK_EXE;
  bool writeHlsl = false;
};

// Runs quillwork with its standard output in a file.
Timing timeRun(const BenchSettings& settings, const fs::path& corpus, const fs::path& out, const char* jobs) {
  std::string exe = settings.exe, corpusText = corpus.string(), outText = out.string();
  std::string log = (out.parent_path() / "run.log").string();
  // No compiles, so no compile cache either; "--no-cache" says so, should a
  // target ever be switched on here.
  std::vector<char*> argv = {exe.data(),          const_cast<char*>("run"), corpusText.data(),
                             const_cast<char*>("--out"), outText.data(),      const_cast<char*>("--no-dxil"),
                             const_cast<char*>("--no-spirv"), const_cast<char*>("--no-cache"),
                             const_cast<char*>("--jobs"), const_cast<char*>(jobs)};
  if (settings.writeHlsl) argv.push_back(const_cast<char*>("--hlsl"));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The progress lines are not measured.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  double cpuBefore = childCpuSeconds();
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Timing timing;
  if (spawned != 0) return timing;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return timing;
  timing.process = seconds;
  timing.workers = workerSeconds(log);
  timing.cpu = childCpuSeconds() - cpuBefore;
  return timing;
}

Timing bestOf(const BenchSettings& settings, const fs::path& corpus, const fs::path& work, const char* jobs) {
  Timing best;
  for (int i = 0; i < kRepeats; ++i) {
    fs::path out = work / (std::string("out-") + jobs);
    fs::remove_all(out);
    Timing timing = timeRun(settings, corpus, out, jobs);
    if (timing.process < 0) return timing;
    if (best.process < 0 || timing.process < best.process) best.process = timing.process;
    if (best.workers < 0 || timing.workers < best.workers) best.workers = timing.workers;
    if (best.cpu < 0 || timing.cpu < best.cpu) best.cpu = timing.cpu;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  BenchSettings settings;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--hlsl") settings.writeHlsl = true;
    else settings.exe = argv[i];
  }
  std::vector<std::vector<char>> samples = loadSamples();
  if (samples.empty()) {
    std::fprintf(stderr, "no samples in %s/samples\n", QW_SOURCE_DIR);
    return 1;
  }
  fs::path work = fs::temp_directory_path() / ("quillwork-run-bench-" + std::to_string(getpid()));
  fs::path corpus = work / "corpus";
  if (!writeCorpus(corpus, samples)) {
    std::fprintf(stderr, "cannot write the corpus into %s\n", corpus.string().c_str());
    return 1;
  }
  std::printf("corpus: %zu containers (%zu samples repeated)%s\n", kCorpusSize, samples.size(),
              settings.writeHlsl ? ", HLSL written" : "");

  Timing one = bestOf(settings, corpus, work, "1");
  Timing two = bestOf(settings, corpus, work, "2");
  fs::remove_all(work);
  if (one.process < 0 || two.process < 0) {
    std::fprintf(stderr, "quillwork run failed\n");
    return 1;
  }

  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  double peakMb = double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  double speedup = one.process / two.process;
  std::printf("1 job:  %.3f s, %.0f shaders/s (workers alone %.2f s; CPU %.3f s)\n", one.process,
              kCorpusSize / one.process, one.workers, one.cpu);
  std::printf("2 jobs: %.3f s, %.0f shaders/s (workers alone %.2f s; CPU %.3f s)\n", two.process,
              kCorpusSize / two.process, two.workers, two.cpu);
  std::printf("speed-up: %.2fx (target at least %.1fx) %s; workers alone %.2fx\n", speedup, kSpeedupTarget,
              speedup >= kSpeedupTarget ? "met" : "MISSED", two.workers > 0 ? one.workers / two.workers : 0.0);
  std::printf("peak resident memory of a run: %.1f MB (target under %.0f MB) %s\n", peakMb, kMemoryTargetMb,
              peakMb < kMemoryTargetMb ? "met" : "MISSED");
  return 0;
}
