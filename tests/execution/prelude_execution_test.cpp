// The prelude's functions executed on the device: prelude_checks.hlsl calls
// each with inputs from the constant and vertex buffers filled here and
// records result and expected bits per check; a failure names the check's
// line, both values and the check itself.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>

#include "execution/shader_execution.h"
#include "hlsl/prelude.h"
#include "support/test_paths.h"

namespace quillwork::test {
namespace {

using tzshaders::VertexFormatWord;

constexpr size_t kResultBytes = 65536;

std::string readText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

uint32_t bitsOf(float v) { return std::bit_cast<uint32_t>(v); }

void setConstant(tzshaders::FloatConstants& c, size_t index, std::array<uint32_t, 4> bits) {
  c.c[index] = {std::bit_cast<float>(bits[0]), std::bit_cast<float>(bits[1]), std::bit_cast<float>(bits[2]),
                std::bit_cast<float>(bits[3])};
}

// c0-c4 and c255 hold the values the checks name (see their comments).
tzshaders::FloatConstants checkConstants() {
  tzshaders::FloatConstants c;
  setConstant(c, 0, {bitsOf(0.0f), 0x80000000u, bitsOf(1.0f), bitsOf(-1.0f)});
  setConstant(c, 1, {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x000116C2u});
  setConstant(c, 2, {bitsOf(1e30f), bitsOf(5.0f), bitsOf(2.0f), bitsOf(0.5f)});
  setConstant(c, 3, {0x7F7FFFFFu, 0xFF7FFFFFu, bitsOf(255.0f), bitsOf(4.9f)});
  setConstant(c, 4, {bitsOf(7.0f), bitsOf(-5.0f), bitsOf(1.5f), bitsOf(2.0f)});
  setConstant(c, 255, {bitsOf(255.0f), bitsOf(255.5f), 0, 0});
  return c;
}

// Guest words are big-endian; the endian mode says how the fetch swaps them
// back, so the buffer holds each word swapped the same way.
uint32_t swapped(uint32_t v, uint32_t endian) {
  switch (endian) {
    case 1: return ((v & 0x00FF00FFu) << 8) | ((v & 0xFF00FF00u) >> 8);
    case 2: return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
    case 3: return (v << 16) | (v >> 16);
    default: return v;
  }
}

VertexFormatWord format(uint32_t number, uint32_t endian) {
  return VertexFormatWord{}.withFormat(number).withEndian(endian).withSwizzle(VertexFormatWord::kIdentitySwizzle);
}

struct VertexData {
  tzshaders::TZDrawConstants draw;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(8192);

  void put(size_t at, const std::vector<uint32_t>& words, uint32_t endian) {
    for (size_t k = 0; k < words.size(); ++k) {
      uint32_t v = swapped(words[k], endian);
      std::memcpy(buffer.data() + at + 4 * k, &v, 4);
    }
  }
  // Binding k: its element at 64 k, the next vertex 2048 bytes on.
  void entry(uint32_t k, VertexFormatWord word, const std::vector<uint32_t>& vertex0,
             const std::vector<uint32_t>& vertex1 = {}, uint32_t bufferIndex = 0) {
    draw.tz_VertexFetch[k] = {bufferIndex, 64 * k, 2048, word.value};
    put(64 * k, vertex0, word.endian());
    put(64 * k + 2048, vertex1, word.endian());
  }
};

std::vector<uint32_t> floats(std::initializer_list<float> values) {
  std::vector<uint32_t> words;
  for (float v : values) words.push_back(bitsOf(v));
  return words;
}

// The draw constants and vertex data of the checks: bools 130 and 255 set,
// loop constant 6, texture index 31, fifteen vertex bindings in binding
// mode, one in instruction mode, clip planes 0 and 2 enabled.
VertexData checkDraw() {
  VertexData d;
  tzshaders::setBoolConstant(d.draw, 130, true);
  tzshaders::setBoolConstant(d.draw, 255, true);
  tzshaders::tableValue(d.draw.tz_Loop, 6) = 0x00FF0110u;
  tzshaders::tableValue(d.draw.tz_TextureIndex, 31) = 0x80000007u;
  VertexFormatWord byteQuad = format(6, 2);
  d.entry(0, byteQuad, {0x7F0180FFu});
  d.entry(1, byteQuad.withSigned(true), {0x7F0180FFu});
  d.entry(2, byteQuad.withSigned(true).withSignedNoZero(true), {0x7F0180FFu});
  d.entry(3, byteQuad.withInteger(true), {0x7F0180FFu});
  d.entry(4, VertexFormatWord{}, {}, {}, 100000);  // absent: its buffer index is never used
  d.entry(5, format(26, 1).withSigned(true).withInteger(true), {0x0003FFFEu, 0x80007FFFu});
  d.entry(6, format(38, 2), floats({1.5f, -2, 3.25f, 100}), floats({-1.5f, 2, -3.25f, -100}));
  d.entry(7, format(32, 1), {0x3C00u | 0xC000u << 16, 0x3800u | 0x7BFFu << 16});
  d.entry(8, format(7, 2), {1023u | 512u << 20 | 3u << 30});
  d.entry(9, format(16, 2).withInteger(true), {2047u | 1u << 11 | 1023u << 22});
  d.entry(10, format(25, 2).withInteger(true).withSwizzle(1, 0, 5, 4), {7u | 9u << 16});
  d.entry(11, format(25, 2).withInteger(true), {7u | 9u << 16});
  d.entry(12, format(33, 2).withInteger(true).withExponentAdjust(-2), {12}, {1});
  d.entry(13, format(34, 2).withSigned(true), {0x80000000u, 0x7FFFFFFFu});
  d.entry(14, format(57, 0), floats({1, 2, 3}));
  d.draw.tz_VertexFetch[15] = {0, 0, 64, 2};  // instruction mode: 64 readable bytes, endian mode 2
  d.draw.tz_ClipPlane[0] = {1, 1, 1, 1};
  d.draw.tz_ClipPlane[1] = {5, 5, 5, 5};
  d.draw.tz_ClipPlane[2] = {0, 0, 0, -1};
  d.draw.tz_Flags.x = 5;
  return d;
}

std::string checkKernel(const std::string& checks) {
  std::string text = fmt::format("#define TZ_WORD_8888 0x{:08X}u\n#define TZ_WORD_8888_0101 0x{:08X}u\n",
                                 format(6, 0).value, format(6, 0).withSwizzle(0, 5, 4, 5).value);
  text += preludeText();
  text += "\n#line 1 \"checks\"\n";
  return text + checks;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The checks the kernel must record: one per EQF, EQB and EQU in main, four
// per EQF4.
uint32_t checksIn(const std::string& checks) {
  std::string body = checks.substr(checks.find("void main()"));
  auto count = [&](std::string_view macro) {
    uint32_t n = 0;
    for (size_t at = body.find(macro); at != std::string::npos; at = body.find(macro, at + 1)) ++n;
    return n;
  };
  return count("EQF(") + count("EQB(") + count("EQU(") + 4 * count("EQF4(");
}

std::string checkValue(uint32_t bits) { return fmt::format("{:08X} ({})", bits, std::bit_cast<float>(bits)); }

TEST(PreludeExecution, EveryCheckHolds) {
  ExecutionEnvironment& env = executionEnvironment();
  if (!env.ready()) GTEST_SKIP() << env.skipReason;
  std::string checks = readText(std::string(kSourceDir) + "/tests/execution/prelude_checks.hlsl");
  ASSERT_FALSE(checks.empty());

  DxcContext context = openDxcContext();
  CompileResult compiled = compileComputeKernel(context, checkKernel(checks), "main");
  context = DxcContext();
  ASSERT_TRUE(compiled.ok) << compiled.messages;

  VertexData data = checkDraw();
  tzshaders::FloatConstants constants = checkConstants();
  std::vector<KernelJob> jobs(1);
  jobs[0].spirv.resize(compiled.object.size() / 4);
  std::memcpy(jobs[0].spirv.data(), compiled.object.data(), jobs[0].spirv.size() * 4);
  jobs[0].entryPoint = "main";
  auto slot = [](tzshaders::BindingSlot s, bool uniform, std::vector<uint8_t> bytes) {
    return KernelBuffer{s.space, s.registerIndex, uniform, std::move(bytes)};
  };
  jobs[0].buffers = {
      slot(tzshaders::kVertexConstantsSlot, true, bytesOf(constants)),
      slot(tzshaders::kPixelConstantsSlot, true, bytesOf(constants)),
      slot(tzshaders::kDrawConstantsSlot, true, bytesOf(data.draw)),
      slot(tzshaders::kVertexBufferSlot, false, data.buffer),
      {kHarnessSet, 0, false, std::vector<uint8_t>(kResultBytes)},
  };
  std::string error;
  ASSERT_TRUE(env.device->run(jobs, &error)) << error;

  const std::vector<uint8_t>& out = jobs[0].buffers.back().bytes;
  auto word = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, out.data() + at, 4);
    return v;
  };
  uint32_t count = word(0);
  ASSERT_EQ(count, checksIn(checks)) << "the checks did not all run";
  std::vector<std::string> lines = linesOf(checks);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t line = word(4 + 12 * i), got = word(8 + 12 * i), expected = word(12 + 12 * i);
    std::string source = line >= 1 && line <= lines.size() ? lines[line - 1] : "";
    EXPECT_EQ(got, expected) << "prelude_checks.hlsl line " << line << ": got " << checkValue(got) << ", expected "
                             << checkValue(expected) << "\n    " << source;
  }
}

}  // namespace
}  // namespace quillwork::test
