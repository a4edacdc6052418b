// Random vertex shaders whose vertex fetches read every format and endian
// mode of the binding ABI, drawn as points (one per pixel) with a pass-through
// pixel shader into float targets, export what the reference interpreter
// computes for each vertex: its position (the pixel the point lands on) and
// the four interpolators the pixel shader writes out.
//
// The shaders mix full and mini fetches, rounded indices, predicated fetches
// and fetches in execs on a bool constant or on p0, destination swizzles with
// 0, 1 and untouched components; the elements' format words carry signedness,
// normalisation (both signed forms), exponents and element swizzles, over
// random guest bytes. Going through the rasteriser to a pixel shader turns -0
// into +0 and flushes denormals (lavapipe interpolates even a point's
// values), so those compare equal to 0; everything else bit for bit, any NaN
// matching any NaN.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include <fmt/format.h>

#include "container/container_reader.h"
#include "host/vertex_formats.h"
#include "render/render_harness.h"
#include "render/render_programs.h"
#include "support/container_builder.h"
#include "support/microcode_builder.h"

namespace quillwork::test {
namespace {

constexpr uint32_t kShaders = 48;
constexpr uint32_t kSide = 8;  // the target; one point per pixel
constexpr uint32_t kVertices = kSide * kSide;
constexpr uint32_t kElements = 5;  // besides the position
constexpr size_t kFailuresShown = 3;

using tzshaders::VertexFormatWord;

struct RandomVertexShader {
  std::string name;
  std::vector<uint8_t> container;
  host::Scene scene;
  DrawInputs inputs;  // the interpreter's view of the same draw
};

// Every format with every endian mode comes round once in each 12 shaders.
VertexFormatWord formatWord(uint32_t shader, uint32_t element, std::mt19937& r) {
  uint32_t combination = shader * kElements + element;
  std::span<const uint32_t> formats = host::vertexFormats();
  VertexFormatWord w = VertexFormatWord{}
                           .withFormat(formats[combination % formats.size()])
                           .withEndian((combination / uint32_t(formats.size())) % 4)
                           .withSigned(r() % 2)
                           .withInteger(r() % 3 == 0)
                           .withSignedNoZero(r() % 3 == 0)
                           .withExponentAdjust(r() % 4 == 0 ? int32_t(r() % 17) - 8 : 0);
  // The element swizzle: mostly components, now and then 0 or 1.
  static constexpr uint32_t kSelectors[] = {0, 1, 2, 3, 0, 1, 2, 3, 4, 5};
  return w.withSwizzle(kSelectors[r() % 10], kSelectors[r() % 10], kSelectors[r() % 10], kSelectors[r() % 10]);
}

// 32-bit float components that would load as denormals become zeros of their
// sign: the host's arithmetic flushes them (the exponent's scaling would turn
// one into 0 where the interpreter scales it into a normal float), as the
// console's does.
void withoutDenormalFloats(host::VertexElement& e) {
  const host::VertexFormatLayout& layout = host::vertexFormatLayout(e.format.format());
  if (layout.kind != host::ComponentKind::Float) return;
  for (uint32_t v = 0; v < kVertices; ++v) {
    for (uint32_t c = 0; c < layout.components; ++c) {
      uint8_t* at = e.bytes.data() + e.offset + size_t(v) * e.stride + 4 * c;
      uint32_t stored = uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
      uint32_t value = host::swapEndian(stored, e.format.endian());
      if ((value & 0x7F800000u) != 0 || (value & 0x007FFFFFu) == 0) continue;
      stored = host::swapEndian(value & 0x80000000u, e.format.endian());
      for (int b = 0; b < 4; ++b) at[b] = uint8_t(stored >> (8 * b));
    }
  }
}

RandomVertexShader randomVertexShader(uint32_t index) {
  std::mt19937 r(0x5EED0000u + index);
  RandomVertexShader s;
  s.name = fmt::format("random vertex shader {}", index);

  // The random fetches write r2-r7, then r1 takes the position. p0 comes
  // from the sign of c0.x, which the draw sets at random. A mini fetch may
  // come before any full fetch has surely run: it then reads with the index
  // of an earlier full fetch that ran, or with 0 when none has.
  Microcode code;
  code.block(Cf::exec(), {Alu().scalarOp(kScalarPredSetGt).scalarDest(8, "x").src(3, Const(0).swizzle("x"))});
  bool fullSeen = false;
  std::vector<uint32_t> written;
  for (uint32_t e = 0; e < kElements; ++e) {
    VertexFetch fetch;
    uint32_t dest = 2 + r() % 6;
    fetch.dest(dest);
    // Destination swizzle: components, 0, 1, or left alone.
    fetch.destSwizzleBits(r() % 5 == 0 ? r() & 0xFFFu : (r() % 4) | ((r() % 4) << 3) | ((r() % 4) << 6) | ((r() % 6) << 9));
    if (fullSeen && r() % 3 == 0) {
      fetch.mini();
    } else {
      fetch.source(0, 'x').roundIndex(r() % 4 == 0);
      fullSeen = true;
    }
    if (r() % 4 == 0) fetch.predicated(r() % 2);
    uint32_t kind = r() % 5;
    Cf header = kind == 0 ? Cf::condExec(r() % 4, r() % 2) : kind == 1 ? Cf::predExec(r() % 2) : Cf::exec();
    code.block(header, {fetch});
    written.push_back(dest);
  }
  code.block(Cf::exec(), {VertexFetch().source(0, 'x').dest(1)});
  std::vector<Slot> exports = {Alu().vectorOp(kVectorMax).dest(62, "xyzw").exportTo(62).src(1, Temp(1)).src(2, Temp(1))};
  for (uint32_t n = 0; n < 4; ++n) {
    uint32_t reg = written[r() % written.size()];
    exports.push_back(Alu().vectorOp(kVectorMax).dest(n, "xyzw").exportTo(n).src(1, Temp(reg)).src(2, Temp(reg)));
  }
  code.block(Cf::execEnd(), exports);

  ContainerBuilder c = ContainerBuilder::vertex().microcode(code.words());
  std::vector<uint32_t> slots = vertexFetchSlots(code);
  c.vertexFetch(uint16_t(slots[kElements]), kUsagePosition, 0);
  for (uint32_t e = 0; e < kElements; ++e) c.vertexFetch(uint16_t(slots[e]), kUsageTexcoord, uint8_t(e));
  for (uint32_t n = 0; n < 4; ++n) c.interpolator(kUsageTexcoord, uint8_t(n), uint8_t(n));
  c.boolConstant("g_Flags", 0, 4);  // the bools of the conditional execs come from the draw
  s.container = c.build();

  // The draw: positions at the pixel centres, random guest bytes elsewhere.
  s.scene.primitive = host::Primitive::PointList;
  s.scene.vertexCount = kVertices;
  std::array<host::Float4, 4> unused{};
  host::VertexElement position = cornerElement(kUsagePosition, 0, unused);
  position.bytes.clear();
  for (uint32_t v = 0; v < kVertices; ++v) {
    const double values[4] = {(2.0 * (v % kSide) + 1.0) / kSide - 1.0, 1.0 - (2.0 * (v / kSide) + 1.0) / kSide, 0.5, 1.0};
    std::vector<uint8_t> bytes = host::encodeVertexElement(position.format, values);
    position.bytes.insert(position.bytes.end(), bytes.begin(), bytes.end());
  }
  s.scene.elements.push_back(position);
  for (uint32_t e = 0; e < kElements; ++e) {
    host::VertexElement element;
    element.usage = kUsageTexcoord;
    element.usageIndex = uint8_t(e);
    element.format = formatWord(index, e, r);
    element.offset = 4 * (r() % 3);
    element.stride = host::vertexFormatBytes(element.format.format()) + 4 * (r() % 3);
    element.bytes.resize(element.offset + size_t(kVertices - 1) * element.stride + host::vertexFormatBytes(element.format.format()));
    for (uint8_t& b : element.bytes) b = uint8_t(r());
    withoutDenormalFloats(element);
    s.scene.elements.push_back(element);
  }
  s.scene.vertexConstants[0] = {r() % 2 ? 1.0f : -1.0f, 0, 0, 0};
  s.scene.boolConstants[0] = r();
  s.scene.clearColor = {-3.5f, 7.25f, -0.001f, 12345.0f};

  s.inputs.constants[0] = {s.scene.vertexConstants[0][0], 0, 0, 0};
  s.inputs.boolConstants = s.scene.boolConstants;
  for (uint32_t b = 0; b < s.scene.elements.size(); ++b) {
    const host::VertexElement& e = s.scene.elements[b];
    s.inputs.vertexFetch[b] = {b, e.offset, e.stride, e.format.value};
    s.inputs.buffers.push_back(e.bytes);
  }
  return s;
}

// What arrives in the pixel shader: a -0 as +0, a denormal as a zero.
bool arrivesAs(float exported, float received) {
  if (std::isnan(exported) || std::isnan(received)) return std::isnan(exported) && std::isnan(received);
  auto flushed = [](float v) { return std::fabs(v) < std::numeric_limits<float>::min() ? 0.0f : v; };
  if (flushed(exported) == 0.0f) return flushed(received) == 0.0f;
  return std::bit_cast<uint32_t>(exported) == std::bit_cast<uint32_t>(received);
}

TEST(RandomVertexShaders, ExportWhatTheInterpreterComputesForEveryVertex) {
  RenderEnvironment& env = renderEnvironment();
  if (!env.ready()) GTEST_SKIP() << env.skipReason;
  std::vector<RandomVertexShader> cases;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> named = {{"pass-through", slotCapturePixelShader(0)}};
  for (uint32_t i = 0; i < kShaders; ++i) {
    cases.push_back(randomVertexShader(i));
    named.emplace_back(cases.back().name, cases.back().container);
  }
  std::vector<CompiledShader> shaders = compileContainers(named);
  for (const CompiledShader& s : shaders) ASSERT_TRUE(s.ok) << s.object.name << ": " << s.error;

  size_t failures = 0;
  std::set<std::pair<uint32_t, uint32_t>> formatsRead;  // format, endian
  for (size_t i = 0; i < cases.size(); ++i) {
    const RandomVertexShader& c = cases[i];
    host::DrawResult drawn = drawClean(env, {shaders[1 + i].object, shaders[0].object}, c.scene, {kSide, kSide});
    std::string failure = drawn.ok ? "" : drawn.error;
    ShaderProgram program = programOf(c.container);
    for (uint32_t v = 0; v < kVertices && failure.empty(); ++v) {
      DrawInputs inputs = c.inputs;
      inputs.vertexIndex = v;
      AluInterpreter machine(program, inputs);
      while (machine.step()) {
      }
      const Outcome& o = machine.outcome();
      if (!o.error.empty()) {
        failure = fmt::format("the interpreter stopped at vertex {}: {}", v, o.error);
        break;
      }
      uint32_t x = v % kSide, y = v / kSide;
      if (!(o.position[0] == (2.0f * float(x) + 1.0f) / kSide - 1.0f)) {
        failure = fmt::format("vertex {}: the interpreter puts it at x {}", v, o.position[0]);
        break;
      }
      size_t pixel = size_t(y) * kSide + x;
      for (uint32_t n = 0; n < 4 && failure.empty(); ++n) {
        const float* got = &drawn.frame.colors[n][4 * pixel];
        for (uint32_t k = 0; k < 4; ++k) {
          if (arrivesAs(o.interpolators[n][k], got[k])) continue;
          failure = fmt::format("vertex {} (pixel {}, {}) TEXCOORD{}: device ({}, {}, {}, {}), interpreter ({}, {}, {}, {})", v,
                                x, y, n, got[0], got[1], got[2], got[3], o.interpolators[n][0], o.interpolators[n][1],
                                o.interpolators[n][2], o.interpolators[n][3]);
          break;
        }
      }
    }
    if (!failure.empty() && ++failures <= kFailuresShown) {
      std::string elements;
      for (const host::VertexElement& e : c.scene.elements)
        elements += fmt::format("\n  {}: format word {:08X}, offset {}, stride {}", host::usageText(e.usage, e.usageIndex),
                                e.format.value, e.offset, e.stride);
      ADD_FAILURE() << c.name << ": " << failure << "\n  program:\n" << describeProgram(program) << elements;
    }
    for (size_t e = 1; e < c.scene.elements.size(); ++e)
      formatsRead.insert({c.scene.elements[e].format.format(), c.scene.elements[e].format.endian()});
  }
  EXPECT_EQ(failures, 0u) << failures << " of " << kShaders << " shaders differ";
  EXPECT_EQ(formatsRead.size(), host::vertexFormats().size() * 4) << "every format in every endian mode";
}

}  // namespace
}  // namespace quillwork::test
