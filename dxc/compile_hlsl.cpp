#include "dxc/compile_hlsl.h"

#include <algorithm>
#include <string>

#include "platform/platform.h"

namespace quillwork {

// The argument lists are fixed: every shader of a title compiles with the
// same options so that the objects in a pack are comparable, and the HLSL is
// self-contained (no defines, include folders or include handler).
// -fvk-invert-y flips the vertex position into Vulkan's clip space, so it
// belongs to vertex shaders only.
std::vector<const wchar_t*> compileArguments(bool isPixel, CompileTarget target) {
  std::vector<const wchar_t*> arguments = {
      L"-T", isPixel ? L"ps_6_0" : L"vs_6_0", L"-E", L"main", L"-HV", L"2021", L"-O3", L"-Gis", L"-Qstrip_debug",
  };
  if (target == CompileTarget::Dxil) {
    arguments.push_back(L"-Qstrip_reflect");
    return arguments;
  }
  arguments.push_back(L"-spirv");
  arguments.push_back(L"-fspv-target-env=vulkan1.2");
  arguments.push_back(L"-fvk-use-dx-layout");
  if (!isPixel) arguments.push_back(L"-fvk-invert-y");
  return arguments;
}

namespace {

// DXC's diagnostics. A clean compile still reports an error output, only an
// empty one, so the length decides, not the presence.
QW_CALLS_INTO_DXC std::string diagnostics(dxc::IDxcResult& result) {
  if (!result.HasOutput(dxc::DXC_OUT_ERRORS)) return {};
  DxcRef<dxc::IDxcBlobUtf8> errors;
  if (result.GetOutput(dxc::DXC_OUT_ERRORS, dxc::IID_IDxcBlobUtf8, errors.receive(), nullptr) < 0 || !errors)
    return {};
  size_t length = errors->GetStringLength();
  const char* text = errors->GetStringPointer();
  if (length == 0 || !text) return {};
  return std::string(text, length);
}

}  // namespace

CompileResult compileHlsl(const DxcContext& context, std::string_view hlsl, bool isPixel, CompileTarget target) {
  return compileWithArguments(context, hlsl, compileArguments(isPixel, target));
}

CompileResult compileHlslFile(const DxcContext& context, std::string_view hlsl, std::string_view fileName, bool isPixel,
                              CompileTarget target) {
  std::vector<const wchar_t*> arguments = compileArguments(isPixel, target);
  std::wstring name = platform::wideFromNarrow(fileName);
  arguments.push_back(name.c_str());
  return compileWithArguments(context, hlsl, arguments);
}

QW_CALLS_INTO_DXC CompileResult compileWithArguments(const DxcContext& context, std::string_view hlsl,
                                                      std::span<const wchar_t* const> arguments) {
  CompileResult compiled;
  if (!hasCompiler(context)) {
    compiled.messages = kDxcNotLoaded;
    return compiled;
  }

  dxc::DxcBuffer source{hlsl.data(), hlsl.size(), dxc::kEncodingUtf8};
  DxcRef<dxc::IDxcResult> result;
  // DXC's interface takes a mutable array; it does not write to it.
  dxc::HRESULT called = context.compiler->Compile(&source, const_cast<const wchar_t**>(arguments.data()),
                                                   dxc::UINT32(arguments.size()), nullptr, dxc::IID_IDxcResult,
                                                   result.receive());
  if (called < 0 || !result) {
    compiled.messages = kCompileCallFailed;
    return compiled;
  }

  compiled.messages = diagnostics(*result);
  dxc::HRESULT status = dxc::kGenericFailure;
  result->GetStatus(&status);
  if (status < 0) return compiled;

  DxcRef<dxc::IDxcBlob> object;
  if (result->GetOutput(dxc::DXC_OUT_OBJECT, dxc::IID_IDxcBlob, object.receive(), nullptr) < 0 || !object) {
    compiled.messages += "no object produced";
    return compiled;
  }
  const auto* bytes = static_cast<const uint8_t*>(object->GetBufferPointer());
  size_t size = object->GetBufferSize();
  if (bytes && size > 0) compiled.object.assign(bytes, bytes + size);
  compiled.ok = !compiled.object.empty();
  return compiled;
}

bool isDxcAnswer(const CompileResult& result) {
  if (result.ok) return true;
  return result.messages != kDxcNotLoaded && result.messages != kCompileCallFailed;
}

bool isDxilSigned(std::span<const uint8_t> bytes) {
  if (bytes.size() < 20) return false;
  if (!std::equal(bytes.begin(), bytes.begin() + 4, "DXBC")) return false;
  return std::any_of(bytes.begin() + 4, bytes.begin() + 20, [](uint8_t b) { return b != 0; });
}

}  // namespace quillwork
