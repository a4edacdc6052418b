// DXC's time on the same shaders with the whole prelude (without the marker
// lines of its pieces) and with the pieces each shader uses, compiled interleaved in one process that loads DXC once
// and compiles with the tool's own arguments. Over the bundled samples and a
// seeded random corpus (tests/support/random_shaders.h), per target: the
// median and 90th percentile over shaders of the ratio whole / pieces of
// each shader's median thread CPU time, the ratio of the totals, the HLSL
// bytes, and how many DXIL objects came out byte for byte the same.
//
//   prelude_dxc_bench [--dxc DIR] [--random N] [--seed S] [--rounds R]
//
// DIR defaults to QUILLWORK_DXC_DIR; N to 200; S to the corpus generator's
// default seed; R (compiles of each variant per shader) to 3.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "batch/input_files.h"
#include "container/container_reader.h"
#include "dxc/compile_hlsl.h"
#include "dxc/dxc_library.h"
#include "hlsl/prelude.h"
#include "hlsl/translate_shader.h"
#include "support/random_shaders.h"

namespace {

using namespace quillwork;

struct Shader {
  std::string whole;
  std::string pieces;
  bool isPixel = false;
};

struct Corpus {
  std::string name;
  std::vector<Shader> shaders;
};

// The whole prelude as shaders carried it before it was cut into pieces: the
// marker lines are comments, but they are not DXC's work to be credited to
// the pieces.
std::string wholePrelude() {
  std::string text;
  std::string_view rest = preludeText();
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    end = end == std::string_view::npos ? rest.size() : end + 1;
    if (!rest.starts_with("// piece:")) text += rest.substr(0, end);
    rest.remove_prefix(end);
  }
  return text;
}

void addShader(Corpus& corpus, const ShaderContainer& container) {
  static const std::string wholeText = wholePrelude();
  TranslationResult pieces = translateShader(container);
  TranslationResult whole = translateShader(container, {.prelude = wholeText});
  if (!pieces.ok || !whole.ok) return;
  corpus.shaders.push_back({std::move(whole.hlsl), std::move(pieces.hlsl), container.isPixelShader});
}

Corpus samples() {
  Corpus corpus{"samples", {}};
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(QW_SOURCE_DIR) / "samples")) {
    if (entry.path().extension() == ".fxo") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  for (const std::filesystem::path& path : paths) {
    ContainerReadResult read = readContainerFile(path);
    if (read.ok) addShader(corpus, read.container);
  }
  return corpus;
}

Corpus randomCorpus(uint32_t count, uint64_t seed) {
  Corpus corpus{"random", {}};
  for (uint32_t i = 0; i < count; ++i) {
    test::RandomShader shader = test::randomShader(seed, i);
    ContainerReadResult read = readShaderContainer(shader.bytes.data(), shader.bytes.size());
    if (read.ok) addShader(corpus, read.container);
  }
  return corpus;
}

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Timed {
  double seconds = 0;
  CompileResult result;
};

Timed timedCompile(const DxcContext& context, const std::string& hlsl, bool isPixel, CompileTarget target) {
  double start = threadSeconds();
  CompileResult result = compileHlsl(context, hlsl, isPixel, target);
  return {threadSeconds() - start, std::move(result)};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double percentile90(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(0.9 * double(v.size())))];
}

void measure(const DxcContext& context, const Corpus& corpus, CompileTarget target, int rounds) {
  std::vector<double> ratios;
  double wholeTotal = 0, piecesTotal = 0;
  size_t sameObjects = 0, failed = 0;
  for (const Shader& s : corpus.shaders) {
    std::vector<double> whole, pieces;
    CompileResult wholeObject, piecesObject;
    // Alternating which goes first spreads any warm-up effect over both.
    for (int r = 0; r < rounds; ++r) {
      bool wholeFirst = r % 2 == 0;
      Timed first = timedCompile(context, wholeFirst ? s.whole : s.pieces, s.isPixel, target);
      Timed second = timedCompile(context, wholeFirst ? s.pieces : s.whole, s.isPixel, target);
      Timed& w = wholeFirst ? first : second;
      Timed& p = wholeFirst ? second : first;
      whole.push_back(w.seconds);
      pieces.push_back(p.seconds);
      wholeObject = std::move(w.result);
      piecesObject = std::move(p.result);
    }
    if (!wholeObject.ok || !piecesObject.ok) {
      ++failed;
      continue;
    }
    sameObjects += wholeObject.object == piecesObject.object ? 1 : 0;
    double w = median(whole), p = median(pieces);
    wholeTotal += w;
    piecesTotal += p;
    ratios.push_back(w / p);
  }
  if (ratios.empty()) return;
  std::printf("%-8s %-6s shaders %3zu  whole/pieces median %.3f  p90 %.3f  total %.3f (%.2f s / %.2f s)  "
              "identical objects %zu  failed %zu\n",
              corpus.name.c_str(), target == CompileTarget::Dxil ? "DXIL" : "SPIR-V", ratios.size(), median(ratios),
              percentile90(ratios), wholeTotal / piecesTotal, wholeTotal, piecesTotal, sameObjects, failed);
}

void printSizes(const Corpus& corpus) {
  size_t whole = 0, pieces = 0;
  for (const Shader& s : corpus.shaders) {
    whole += s.whole.size();
    pieces += s.pieces.size();
  }
  std::printf("%-8s HLSL bytes: whole %zu, pieces %zu (%zu shaders)\n", corpus.name.c_str(), whole, pieces,
              corpus.shaders.size());
}

}  // namespace

int main(int argc, char** argv) {
  const char* folder = std::getenv("QUILLWORK_DXC_DIR");
  uint32_t count = 200;
  uint64_t seed = test::kDefaultCorpusSeed;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view option = argv[i];
    if (option == "--dxc") folder = argv[i + 1];
    else if (option == "--random") count = uint32_t(std::strtoul(argv[i + 1], nullptr, 10));
    else if (option == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
    else if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  std::string error;
  if (!folder || !loadDxc(folder, &error)) {
    std::fprintf(stderr, "no DXC: give --dxc or set QUILLWORK_DXC_DIR (%s)\n", error.c_str());
    return 1;
  }
  std::vector<Corpus> corpora = {samples(), randomCorpus(count, seed)};
  std::printf("DXC %s; %d rounds; random seed %llu\n", dxcDescription().c_str(), rounds,
              static_cast<unsigned long long>(seed));
  for (const Corpus& corpus : corpora) printSizes(corpus);
  std::fflush(stdout);
  DxcContext context = openDxcContext();
  for (const Corpus& corpus : corpora) {
    for (CompileTarget target : {CompileTarget::Dxil, CompileTarget::Spirv}) {
      measure(context, corpus, target, rounds);
      std::fflush(stdout);
    }
  }
  context = DxcContext();
  return 0;
}
