// Random ALU pixel shaders of the execution tests' generator, translated,
// compiled and drawn full-screen exactly as quillwork emits them, give in every
// pixel what the reference interpreter computes for that pixel's inputs.
//
// The inputs vary over the quad: a full-screen vertex shader fills all
// twenty interpolator slots from random corner values, and a pass-through
// pixel shader captures what each pixel receives in them first. The host
// computes exp, log, the reciprocals, square roots, sin and cos with its own
// approximations (within the bounds the execution tests state and check
// instruction by instruction); a pixel whose outcome depends on those last
// bits is found by running the interpreter again with those results nudged
// within the bounds, and must land inside what the nudged runs give. Every
// other pixel must match bit for bit (any NaN matching any NaN).
// QUILLWORK_RANDOM_SEED picks other shaders.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "render/render_harness.h"
#include "render/render_programs.h"
#include "support/random_alu_shaders.h"

namespace quillwork::test {
namespace {

constexpr uint32_t kDefaultSeed = 20250114;
constexpr uint32_t kShaders = 100;
constexpr host::FrameSize kSize{12, 12};
constexpr size_t kFailuresShown = 3;
constexpr size_t kStepLimit = 1000;
constexpr host::Float4 kKilled{-3.5f, 7.25f, -0.001f, 12345.0f};  // the clear colour: a pixel that was killed

uint32_t seed() {
  const char* text = std::getenv("QUILLWORK_RANDOM_SEED");
  return text && *text ? uint32_t(std::strtoul(text, nullptr, 10)) : kDefaultSeed;
}

bool same(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

float stepUlps(float v, int steps) {
  for (int i = 0; i < std::abs(steps); ++i)
    v = std::nextafter(v, steps > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
  return v;
}

// How a run moves the approximated results: not at all, all up, all down, or
// each its own way within the bound.
struct Nudge {
  int kind = 0;  // 0 none, 1 up, 2 down, 3 and more at random
  std::mt19937 random{1};

  float operator()(uint32_t op, float a, float r) {
    if (!std::isfinite(r)) return r;
    const int direction = kind == 1 ? 1 : kind == 2 ? -1 : int(random() % 3) - 1;
    // The farther of a few ULP and an absolute bound, in the run's direction.
    auto moved = [&](int ulps, float absolute) {
      float byUlps = stepUlps(r, ulps * direction);
      float byAbsolute = r + float(direction) * absolute;
      return direction > 0 ? std::max(byUlps, byAbsolute) : direction < 0 ? std::min(byUlps, byAbsolute) : r;
    };
    if (op == 48 || op == 49) {
      // Beyond 2^20 a float has no fraction bits to reduce the argument with.
      if (std::fabs(a) > std::ldexp(1.0f, 20)) return float(int(random() % 2001) - 1000) / 1000.0f;
      return moved(4, std::ldexp(1.0f, -21));
    }
    if (op == 15 || op == 16) return moved(4, std::ldexp(1.0f, -21));
    if (op == 14 && std::fabs(r) < std::numeric_limits<float>::min()) return direction < 0 ? 0.0f : r;
    return moved(op == 14 ? 4 : 2, 0.0f);
  }
};

constexpr int kVariants = 5;

struct PixelOutcome {
  Outcome outcome;
  bool ok = false;
};

PixelOutcome runPixel(const ShaderProgram& program, const DrawInputs& inputs, int variant, uint32_t pixel) {
  AluInterpreter machine(program, inputs, kStepLimit);
  if (variant > 0) {
    auto nudge = std::make_shared<Nudge>();
    nudge->kind = variant;
    nudge->random.seed(pixel * 7919u + uint32_t(variant));
    machine.setScalarNudge([nudge](uint32_t op, float a, float r) { return (*nudge)(op, a, r); });
  }
  while (machine.step()) {
  }
  return {machine.outcome(), machine.outcome().error.empty()};
}

// What a target component must hold: one value, or for a pixel that depends
// on the last bits, anything the nudged runs span.
struct Expected {
  float low = 0, high = 0;
  bool nan = false;      // a run gave NaN: NaN is accepted
  bool exact = true;
  bool accepts(float v) const {
    if (std::isnan(v)) return nan;
    if (exact) return same(v, low);
    return v >= low && v <= high;
  }
};

std::string float4Text(const float* v) {
  return fmt::format("({}, {}, {}, {})", v[0], v[1], v[2], v[3]);
}

TEST(RandomPixelShaders, DrawnFullScreenGiveWhatTheInterpreterComputesInEveryPixel) {
  RenderEnvironment& env = renderEnvironment();
  if (!env.ready()) GTEST_SKIP() << env.skipReason;

  std::vector<ExecutionCase> cases;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> named = {{"full-screen vertex shader", fullScreenVertexShader()}};
  for (uint32_t k = 0; k < 4; ++k) named.emplace_back(fmt::format("capture {}", k), slotCapturePixelShader(k));
  for (uint32_t i = 0; i < kShaders; ++i) {
    cases.push_back(randomAluShader(seed(), i));
    cases.back().program = onFullScreenSlots(cases.back().program);
    named.emplace_back(cases.back().name, pixelContainerOf(cases.back().program));
  }
  std::vector<CompiledShader> shaders = compileContainers(named);
  for (const CompiledShader& s : shaders) ASSERT_TRUE(s.ok) << s.object.name << ": " << s.error;
  const host::ShaderObject& vertex = shaders[0].object;

  // The quad's corners: moderate values, so every pixel gets its own.
  host::Scene base = quadScene();
  std::mt19937 random(seed());
  auto corner = [&] {
    host::Float4 v;
    for (float& c : v) c = float(int(random() % 2001) - 1000) / 64.0f;
    return v;
  };
  for (uint8_t element = 0; element < 15; ++element)
    base.elements.push_back(cornerElement(kUsageTexcoord, element, {corner(), corner(), corner(), corner()}));

  // What each pixel receives in each slot.
  const size_t pixels = size_t(kSize.width) * kSize.height;
  std::vector<std::array<Float4, 20>> received(pixels);
  for (uint32_t k = 0; k < 4; ++k) {
    host::DrawResult drawn = drawClean(env, {vertex, shaders[1 + k].object}, base, kSize);
    ASSERT_TRUE(drawn.ok) << drawn.error;
    for (size_t p = 0; p < pixels; ++p)
      for (uint32_t n = 0; n < 4; ++n)
        for (uint32_t c = 0; c < 4; ++c) received[p][kFullScreenSlots[4 * k + n]][c] = drawn.frame.colors[n][4 * p + c];
  }

  size_t failures = 0, exactPixels = 0, nudgedPixels = 0;
  std::array<bool, 32> vectorSeen{};
  std::array<bool, 64> scalarSeen{};
  for (size_t i = 0; i < cases.size(); ++i) {
    const ExecutionCase& c = cases[i];
    const CompiledShader& shader = shaders[5 + i];
    ShaderProgram program = programOf(named[5 + i].second);
    host::Scene scene = base;
    for (size_t r = 0; r < 256; ++r) scene.pixelConstants[r] = c.inputs.constants[r];
    scene.boolConstants = c.inputs.boolConstants;
    scene.loopConstants = c.inputs.loopConstants;
    scene.alphaFunction = c.inputs.alphaFunction;
    scene.alphaReference = c.inputs.alphaReference;
    scene.renderScale = {c.inputs.renderScale[2], c.inputs.renderScale[3]};
    scene.frontFaceClockwise = c.inputs.frontFace;  // the quad is clockwise on screen
    scene.clearColor = kKilled;
    host::DrawResult drawn = drawClean(env, {vertex, shader.object}, scene, kSize);
    if (!drawn.ok) {
      if (++failures <= kFailuresShown) ADD_FAILURE() << c.name << ": " << drawn.error;
      continue;
    }
    const uint32_t targets = shader.object.shaderInterface.pixelOutputs;
    std::string failure;
    for (size_t p = 0; p < pixels && failure.empty(); ++p) {
      DrawInputs inputs = c.inputs;
      inputs.interpolators = received[p];
      inputs.position = {float(p % kSize.width) + 0.5f, float(p / kSize.width) + 0.5f, 0.5f, 1.0f};
      std::array<PixelOutcome, kVariants> runs;
      for (int v = 0; v < kVariants; ++v) runs[v] = runPixel(program, inputs, v, uint32_t(p));
      if (!runs[0].ok) {
        failure = fmt::format("the interpreter stopped at pixel {}: {}", p, runs[0].outcome.error);
        break;
      }
      bool agree = true;
      for (int v = 1; v < kVariants; ++v) {
        const Outcome& a = runs[0].outcome;
        const Outcome& b = runs[v].outcome;
        agree = agree && runs[v].ok && a.killed == b.killed;
        for (uint32_t n = 0; n < 4 && agree; ++n)
          for (uint32_t k = 0; k < 4; ++k) agree = agree && same(a.colors[n][k], b.colors[n][k]);
        agree = agree && same(a.depth, b.depth);
      }
      (agree ? exactPixels : nudgedPixels)++;
      // Kills: the device's pixel keeps the clear colour.
      const float* device0 = targets & 1u ? &drawn.frame.colors[0][4 * p] : nullptr;
      bool deviceKilled = true;
      for (uint32_t n = 0; n < 4; ++n) {
        if (!(targets & (1u << n))) continue;
        for (uint32_t k = 0; k < 4; ++k) deviceKilled = deviceKilled && same(drawn.frame.colors[n][4 * p + k], kKilled[k]);
      }
      bool killedAllowed = false, livedAllowed = false;
      for (int v = 0; v < (agree ? 1 : kVariants); ++v) {
        if (!runs[v].ok) continue;
        (runs[v].outcome.killed ? killedAllowed : livedAllowed) = true;
      }
      if (targets == 0 || (deviceKilled && killedAllowed)) continue;
      if (!livedAllowed) {
        failure = fmt::format("pixel {}: the interpreter kills it, the device wrote {}", p,
                              device0 ? float4Text(device0) : "no colour");
        break;
      }
      for (uint32_t n = 0; n < 4 && failure.empty(); ++n) {
        if (!(targets & (1u << n))) continue;
        for (uint32_t k = 0; k < 4; ++k) {
          Expected e;
          e.exact = agree;
          e.low = e.high = runs[0].outcome.colors[n][k];
          e.nan = std::isnan(e.low);
          for (int v = 1; v < kVariants && !agree; ++v) {
            if (!runs[v].ok || runs[v].outcome.killed) continue;
            float x = runs[v].outcome.colors[n][k];
            if (std::isnan(x)) e.nan = true;
            if (std::isnan(e.low)) e.low = e.high = x;
            if (!std::isnan(x)) e.low = std::min(e.low, x), e.high = std::max(e.high, x);
          }
          float got = drawn.frame.colors[n][4 * p + k];
          if (!e.accepts(got)) {
            failure = fmt::format("pixel ({}, {}) oC{}.{}: device {} [{:08X}], interpreter {} [{:08X}]{}", p % kSize.width,
                                  p / kSize.width, n, "xyzw"[k], got, std::bit_cast<uint32_t>(got), e.low,
                                  std::bit_cast<uint32_t>(e.low),
                                  agree ? "" : fmt::format(" to {} (nudged runs)", e.high));
            break;
          }
        }
      }
      if (failure.empty() && (targets & 16u) && agree) {
        float depth = runs[0].outcome.depth;
        if (depth >= 0.0f && depth <= 1.0f && !same(drawn.frame.depth[p], depth))
          failure = fmt::format("pixel {} depth: device {}, interpreter {}", p, drawn.frame.depth[p], depth);
      }
      if (failure.empty() && p == 0) {
        AluInterpreter machine(program, inputs, kStepLimit);
        while (const StepRecord* step = machine.step()) {
          vectorSeen[step->words.vectorOpcode()] = true;
          scalarSeen[step->words.scalarOpcode()] = true;
        }
      }
    }
    if (!failure.empty() && ++failures <= kFailuresShown) {
      ADD_FAILURE() << c.name << ": " << failure << "\n  program:\n" << describeProgram(program);
    }
  }
  EXPECT_EQ(failures, 0u) << failures << " of " << kShaders << " shaders differ (seed " << seed() << ")";
  // Most pixels do not depend on the host's last bits and are compared exactly.
  EXPECT_GT(exactPixels, 2 * nudgedPixels) << exactPixels << " exact, " << nudgedPixels << " nudged";
  std::cout << "[  NOTE    ] " << exactPixels << " pixels compared bit for bit, " << nudgedPixels
            << " within their nudged runs\n";
  size_t vectorOps = 0, scalarOps = 0;
  for (bool seen : vectorSeen) vectorOps += seen;
  for (bool seen : scalarSeen) scalarOps += seen;
  std::cout << "[  NOTE    ] " << vectorOps << " vector and " << scalarOps << " scalar opcodes ran\n";
  EXPECT_GE(vectorOps, 25u);
  EXPECT_GE(scalarOps, 40u);
}

}  // namespace
}  // namespace quillwork::test
