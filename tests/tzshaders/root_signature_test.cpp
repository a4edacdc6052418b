// The Direct3D 12 side of the binding contract, held against the real DXC
// (QUILLWORK_DXC_DIR), which checks a root signature against every shader
// it is attached to: the header's text compiles to the header's values, every
// sample and the tests' random corpus validate with it attached, and a
// signature with any one of its bindings left out is refused for a shader
// that uses it. Without DXC these skip, saying why.
#include "tzshaders/root_signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "batch/input_files.h"
#include "dxc/compile_hlsl.h"
#include "dxc/dxc_library.h"
#include "hlsl/translate_shader.h"
#include "support/dxil_parts.h"
#include "support/random_shaders.h"
#include "support/shader_kernel.h"
#include "support/test_paths.h"

#if defined(_WIN32)
#include <d3d12.h>
#endif

namespace quillwork {
namespace {

namespace fs = std::filesystem;
using test::ShaderBinding;

#if defined(_WIN32)
// The values are Direct3D 12's, and the records its own layout, so a renderer
// may hand the ranges to D3D12_ROOT_DESCRIPTOR_TABLE1 as they are.
static_assert(uint32_t(tzshaders::kRootParameterDescriptorTable) == uint32_t(D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE));
static_assert(uint32_t(tzshaders::kRootParameterCbv) == uint32_t(D3D12_ROOT_PARAMETER_TYPE_CBV));
static_assert(uint32_t(tzshaders::kDescriptorRangeSrv) == uint32_t(D3D12_DESCRIPTOR_RANGE_TYPE_SRV));
static_assert(uint32_t(tzshaders::kDescriptorRangeSampler) == uint32_t(D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER));
static_assert(tzshaders::kShaderVisibilityAll == D3D12_SHADER_VISIBILITY_ALL);
static_assert(tzshaders::kRootSignatureVersion_1_1 == D3D_ROOT_SIGNATURE_VERSION_1_1);
static_assert(tzshaders::kRootSignatureFlags == D3D12_ROOT_SIGNATURE_FLAG_NONE);
static_assert(sizeof(tzshaders::DescriptorRange) == sizeof(D3D12_DESCRIPTOR_RANGE1));
static_assert(offsetof(tzshaders::DescriptorRange, registerSpace) == offsetof(D3D12_DESCRIPTOR_RANGE1, RegisterSpace));
static_assert(offsetof(tzshaders::DescriptorRange, offsetInDescriptorsFromTableStart) ==
              offsetof(D3D12_DESCRIPTOR_RANGE1, OffsetInDescriptorsFromTableStart));
#endif

// The define the text travels in, as a renderer's build would pass it.
constexpr const char* kDefine = "TZ_ROOT_SIGNATURE";

std::string withSignature(const std::string& signature, std::string_view hlsl) {
  std::string text = "#define " + std::string(kDefine) + " \"" + signature + "\"\n";
  text += hlsl;
  return text;
}

// The tool's DXIL arguments with the signature attached.
CompileResult compileWithSignature(const DxcContext& context, const std::string& signature, const std::string& hlsl,
                                   bool isPixel) {
  std::vector<const wchar_t*> arguments = compileArguments(isPixel, CompileTarget::Dxil);
  arguments.insert(arguments.end(), {L"-rootsig-define", L"TZ_ROOT_SIGNATURE"});
  return compileWithArguments(context, withSignature(signature, hlsl), arguments);
}

struct Shader {
  std::string name;
  bool isPixel = false;
  std::string hlsl;
  CompileResult compiled;  // with the whole signature attached
  std::vector<ShaderBinding> bindings;
};

class RootSignatureOnRealDxc : public ::testing::Test {
 protected:
  // The samples and the corpus, translated and compiled once for every test
  // below: the compiles are the expensive part.
  static void SetUpTestSuite() {
    if (!test::loadRealDxc(&skipReason_)) return;
    shaders_ = std::make_unique<std::vector<Shader>>();
    for (const auto& file : fs::directory_iterator(fs::path(test::kSourceDir) / "samples")) {
      if (file.path().extension() != ".fxo") continue;
      ContainerReadResult read = readContainerFile(file.path());
      ASSERT_TRUE(read.ok) << file.path() << ": " << read.error;
      add(file.path().stem().string(), read.container);
    }
    for (uint32_t i = 0; i < test::kAcceptanceCorpusSize; ++i) {
      test::RandomShader random = test::randomShader(test::kDefaultCorpusSeed, i);
      if (!random.expectedError.empty()) continue;
      ContainerReadResult read = readShaderContainer(random.bytes.data(), random.bytes.size());
      ASSERT_TRUE(read.ok) << random.name << ": " << read.error;
      add(random.name, read.container);
    }
    compileAll();
  }
  static void TearDownTestSuite() { shaders_.reset(); }

  static void add(const std::string& name, const ShaderContainer& container) {
    TranslationResult translated = translateShader(container);
    ASSERT_TRUE(translated.ok) << name << ": " << translated.error;
    shaders_->push_back({name, container.isPixelShader, std::move(translated.hlsl), {}, {}});
  }

  // Two threads, one compiler each, as the batch commands compile.
  static void compileAll() {
    std::atomic<size_t> next{0};
    auto work = [&] {
      DxcContext context = openDxcContext();
      for (size_t i; (i = next.fetch_add(1)) < shaders_->size();) {
        Shader& s = (*shaders_)[i];
        s.compiled = compileWithSignature(context, tzshaders::kRootSignatureText, s.hlsl, s.isPixel);
        std::optional<std::span<const uint8_t>> psv = test::dxilPart(s.compiled.object, "PSV0");
        if (psv) s.bindings = test::shaderBindings(*psv).value_or(std::vector<ShaderBinding>{});
      }
    };
    std::thread helper(work);
    work();
    helper.join();
  }

  void SetUp() override {
    if (!shaders_) GTEST_SKIP() << skipReason_;
  }

  static std::unique_ptr<std::vector<Shader>> shaders_;
  static std::string skipReason_;
};

std::unique_ptr<std::vector<Shader>> RootSignatureOnRealDxc::shaders_;
std::string RootSignatureOnRealDxc::skipReason_;

// DXC serializes the text to exactly the parameters a renderer builds its
// description from.
TEST_F(RootSignatureOnRealDxc, TextCompilesToTheHeadersValues) {
  DxcContext context = openDxcContext();
  std::wstring entry(kDefine, kDefine + std::string_view(kDefine).size());
  const wchar_t* arguments[] = {L"-T", L"rootsig_1_1", L"-E", entry.c_str()};
  CompileResult compiled = compileWithArguments(context, withSignature(tzshaders::kRootSignatureText, ""), arguments);
  ASSERT_TRUE(compiled.ok) << compiled.messages;
  std::optional<std::span<const uint8_t>> part = test::dxilPart(compiled.object, "RTS0");
  ASSERT_TRUE(part.has_value());
  std::string error;
  std::optional<test::SerializedRootSignature> signature = test::readRootSignature(*part, error);
  ASSERT_TRUE(signature.has_value()) << error;
  EXPECT_EQ(signature->version, tzshaders::kRootSignatureVersion_1_1);
  EXPECT_EQ(signature->flags, tzshaders::kRootSignatureFlags);
  EXPECT_EQ(signature->staticSamplers, 0u);
  std::vector<test::SerializedParameter> expected;
  for (const tzshaders::RootParameter& p : tzshaders::kRootParameters) {
    test::SerializedParameter& e = expected.emplace_back();
    e.parameterType = p.parameterType;
    e.shaderVisibility = p.shaderVisibility;
    e.shaderRegister = p.shaderRegister;
    e.registerSpace = p.registerSpace;
    e.flags = p.flags;
    for (const tzshaders::DescriptorRange& r : p.ranges) {
      e.ranges.push_back({r.rangeType, r.numDescriptors, r.baseShaderRegister, r.registerSpace, r.flags,
                          r.offsetInDescriptorsFromTableStart});
    }
  }
  EXPECT_EQ(signature->parameters, expected);
}

// Every shader compiles with the signature attached, which DXC's validator
// checks against everything the shader binds, and carries it.
TEST_F(RootSignatureOnRealDxc, EveryShaderValidatesWithTheSignatureAttached) {
  ASSERT_GT(shaders_->size(), 100u);
  for (const Shader& s : *shaders_) {
    EXPECT_TRUE(s.compiled.ok) << s.name << ":\n" << s.compiled.messages;
    EXPECT_TRUE(test::dxilPart(s.compiled.object, "RTS0").has_value()) << s.name;
    EXPECT_FALSE(s.bindings.empty()) << s.name;
  }
}

struct LeftOut {
  const char* name;
  const char* text;  // what leaves the signature's text, separator included
  bool (*uses)(const ShaderBinding& binding);
};

bool isShaderResource(const ShaderBinding& b) { return b.type >= 3 && b.type <= 5; }

const LeftOut kLeftOut[] = {
    {"b0", "CBV(b0), ", [](const ShaderBinding& b) { return b.type == test::kBindingConstantBuffer && b.lowerBound == 0; }},
    {"b1", "CBV(b1), ", [](const ShaderBinding& b) { return b.type == test::kBindingConstantBuffer && b.lowerBound == 1; }},
    {"b2", "CBV(b2), ", [](const ShaderBinding& b) { return b.type == test::kBindingConstantBuffer && b.lowerBound == 2; }},
    {"b3", "CBV(b3), ", [](const ShaderBinding& b) { return b.type == test::kBindingConstantBuffer && b.lowerBound == 3; }},
    {"Texture2D", "SRV(t0, space=1, numDescriptors=32, offset=0), ",
     [](const ShaderBinding& b) { return isShaderResource(b) && b.space == 1; }},
    {"Texture3D", "SRV(t0, space=2, numDescriptors=16, offset=32), ",
     [](const ShaderBinding& b) { return isShaderResource(b) && b.space == 2; }},
    {"TextureCube", "SRV(t0, space=3, numDescriptors=16, offset=48), ",
     [](const ShaderBinding& b) { return isShaderResource(b) && b.space == 3; }},
    {"Texture2DArray", "SRV(t0, space=4, numDescriptors=16, offset=64), ",
     [](const ShaderBinding& b) { return isShaderResource(b) && b.space == 4; }},
    {"VertexBuffers", ", SRV(t0, space=6, numDescriptors=16, offset=80)",
     [](const ShaderBinding& b) { return isShaderResource(b) && b.space == 6; }},
    {"Samplers", ", DescriptorTable(Sampler(s0, space=5, numDescriptors=32, offset=0))",
     [](const ShaderBinding& b) { return b.type == test::kBindingSampler && b.space == 5; }},
};

// Each binding of the signature is used by some shader, and that shader is
// refused by a signature without it, while one that does not use it still
// validates: the check that passes above can fail.
TEST_F(RootSignatureOnRealDxc, SignatureWithABindingLeftOutIsRefused) {
  DxcContext context = openDxcContext();
  for (const LeftOut& left : kLeftOut) {
    SCOPED_TRACE(left.name);
    std::string signature = tzshaders::kRootSignatureText;
    size_t at = signature.find(left.text);
    ASSERT_NE(at, std::string::npos) << signature;
    signature.erase(at, std::string_view(left.text).size());

    const Shader* user = nullptr;
    const Shader* other = nullptr;
    for (const Shader& s : *shaders_) {
      bool uses = std::any_of(s.bindings.begin(), s.bindings.end(), left.uses);
      if (uses && !user) user = &s;
      if (!uses && !other) other = &s;
    }
    ASSERT_NE(user, nullptr) << "no shader of the samples or the corpus binds " << left.name;
    CompileResult refused = compileWithSignature(context, signature, user->hlsl, user->isPixel);
    EXPECT_FALSE(refused.ok) << user->name;
    EXPECT_NE(refused.messages.find("Root Signature in DXIL container is not compatible with shader"),
              std::string::npos)
        << user->name << ":\n" << refused.messages;
    if (!other) continue;  // every shader binds it
    CompileResult accepted = compileWithSignature(context, signature, other->hlsl, other->isPixel);
    EXPECT_TRUE(accepted.ok) << other->name << ":\n" << accepted.messages;
  }
}

}  // namespace
}  // namespace quillwork
