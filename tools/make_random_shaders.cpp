// Writes a random shader corpus (tests/support/random_shaders.h) into a
// folder, to run it through the tool by hand or to make again the one
// container a test named:
//
//   make_random_shaders <folder> [count] [seed] [first index]
//
// Defaults: the acceptance test's corpus (its count and seed, from index 0).
// Prints one line per container the translator must refuse, with the
// message it must give.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/process.h"
#include "support/random_shaders.h"

int main(int argc, char** argv) {
  using namespace quillwork::test;
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr, "usage: make_random_shaders <folder> [count] [seed] [first index]\n");
    return 2;
  }
  std::filesystem::path folder = argv[1];
  uint32_t count = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : kAcceptanceCorpusSize;
  uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : kDefaultCorpusSeed;
  uint32_t first = argc > 4 ? uint32_t(std::strtoul(argv[4], nullptr, 10)) : 0;
  for (uint32_t i = first; i < first + count; ++i) {
    RandomShader shader = randomShader(seed, i);
    std::filesystem::path path = folder / (shader.name + ".fxo");
    if (!writeFile(path, shader.bytes)) {
      std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
      return 1;
    }
    if (!shader.expectedError.empty()) std::printf("%s refused: %s\n", shader.name.c_str(), shader.expectedError.c_str());
  }
  std::printf("%u containers of seed %llu in %s\n", count, static_cast<unsigned long long>(seed),
              folder.string().c_str());
  return 0;
}
