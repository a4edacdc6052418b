// Containers for runs with the stand-in DXC, and the stand-in's journal of
// the compiles it was asked for.
//
//   writeFile(in / "a.fxo", standinPixelShader("dxil-fail", "a"));
//   ... run with QW_STANDIN_JOURNAL=journal ...
//   EXPECT_EQ(readJournal(journal).size(), 2u);
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillwork::test {

// A pixel shader that translates. The marker words (see the stand-in) become
// a constant's name, which the generated HLSL carries as a "//standin:"
// comment; a distinct name gives a distinct HLSL text, so a distinct
// compile.
std::vector<uint8_t> standinPixelShader(const std::string& marker = "", const std::string& name = "");
// A vertex shader that translates, with a vertex fetch and an interpolator.
std::vector<uint8_t> standinVertexShader(const std::string& name = "");

// One compile the stand-in was asked for.
struct JournalLine {
  std::string target;   // "dxil" or "spirv"
  std::string profile;  // "vs_6_0" or "ps_6_0"
  uint64_t size = 0;    // of the HLSL
  std::string hash;     // journalHash of the HLSL
  bool operator==(const JournalLine&) const = default;
};

// The lines of a journal file; none when it does not exist.
std::vector<JournalLine> readJournal(const std::filesystem::path& journal);
// The journal's hash of an HLSL text, 16 lower-case hexadecimal digits.
std::string journalHash(std::string_view hlsl);

}  // namespace quillwork::test
