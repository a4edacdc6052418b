#include "support/standin_shaders.h"

#include <fmt/format.h>

#include <sstream>

#include "support/container_builder.h"
#include "support/microcode_builder.h"
#include "support/process.h"
#include "support/results_table.h"

namespace quillwork::test {
namespace {

Alu exportFrom(uint32_t reg, uint32_t exportRegister) {
  return Alu().vectorOp(0).dest(exportRegister, "xyzw").exportTo(exportRegister).src(1, Temp(reg)).src(2, Temp(reg));
}

}  // namespace

std::vector<uint8_t> standinPixelShader(const std::string& marker, const std::string& name) {
  ContainerBuilder builder = ContainerBuilder::pixel();
  builder.microcode(Microcode().execEnd(exportFrom(0, 0)).words()).interpolator(kUsageTexcoord, 0, 0);
  // The marker takes float constant 0 and the name takes 1, so both can be given at once; an empty
  // one adds no constant.
  if (!marker.empty()) builder.floatConstant("//standin: " + marker, 0);
  if (!name.empty()) builder.floatConstant(name, 1);
  return builder.build();
}

std::vector<uint8_t> standinVertexShader(const std::string& name) {
  ContainerBuilder builder = ContainerBuilder::vertex();
  builder
      .microcode(Microcode()
                     .execEnd(VertexFetch().source(0, 'x').dest(1, "xyzw"), exportFrom(1, 62), exportFrom(1, 2))
                     .words())
      .vertexFetch(1, kUsagePosition, 0)
      .interpolator(kUsageTexcoord, 3, 2);
  if (!name.empty()) builder.floatConstant(name, 1);
  return builder.build();
}

std::vector<JournalLine> readJournal(const std::filesystem::path& journal) {
  std::vector<JournalLine> lines;
  for (const std::string& text : splitLines(readFile(journal))) {
    std::istringstream in(text);
    // Fields missing from a line stay empty or zero, and the line still counts as an entry.
    JournalLine line;
    in >> line.target >> line.profile >> line.size >> line.hash;
    lines.push_back(line);
  }
  return lines;
}

// FNV-1a, as the stand-in hashes the sources it is given.
std::string journalHash(std::string_view hlsl) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : hlsl) {
    // Without the cast, bytes from 0x80 up would be sign-extended where char is signed and change
    // the hash.
    hash ^= uint8_t(c);
    hash *= 0x100000001b3ull;
  }
  return fmt::format("{:016x}", hash);
}

}  // namespace quillwork::test
