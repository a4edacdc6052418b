// The texture fetch family: texture fetches, LOD, weight, gradient and
// border-colour queries, and the instructions that set the register LOD and
// gradients. Textures are reached bindlessly through the descriptor index of
// their fetch constant; the console's addressing rules (texel coordinates,
// half-texel offsets, 1D textures as N x 1, stacked 3D textures, cube faces)
// are rebuilt around the host sampling call.
#include "hlsl/texture_fetch.h"

#include <cmath>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "hlsl/fetch_result.h"
#include "hlsl/operand_text.h"
#include "hlsl/predicate_guard.h"
#include "tzshaders/abi.h"

namespace quillwork {
namespace {

// Numbers in the text read back exactly and stay short (0.5, -1, 0.0625).
std::string numberText(float value) { return fmt::format(FMT_COMPILE("{}"), value); }

// One fetch of the sampled family (texture fetch, LOD query, weights query)
// with its decoded fields.
struct SampledFetch {
  ShaderTranslator& t;
  const FetchWords& words;
  uint32_t opcode;
  bool pixelShader;
  int32_t biasSixteenths;
  float offsetX, offsetY, offsetZ;
  bool offsetsInUse;

  float bias() const { return float(biasSixteenths) / 16.0f; }
};

OperandText coordinateText(const ShaderTranslator& t, const FetchWords& words, unsigned components) {
  OperandText text = temporaryName(t, words.sourceRegister(), words.sourceRelative());
  text.append('.');
  for (unsigned i = 0; i < components; ++i) text.append(kComponentLetters[words.sourceSwizzleComponent(i)]);
  return text;
}

// The LOD the console adds to (or uses instead of) the computed one; empty
// when there is none.
std::string lodTerm(const SampledFetch& f) {
  if (f.words.registerLod()) {
    if (f.biasSixteenths == 0) return "tzTexLod";
    return fmt::format(FMT_COMPILE("tzTexLod + {}"), numberText(f.bias()));
  }
  if (f.biasSixteenths == 0) return {};
  return numberText(f.bias());
}

std::string samplingExpression(const SampledFetch& f, std::string_view texture,
                               std::string_view coordinate, std::string_view gradientComponents) {
  if (f.words.registerGradients()) {
    // A LOD bias of b scales the gradients by 2^b, which raises the LOD by b.
    std::string scale;
    if (f.biasSixteenths != 0) {
      scale = fmt::format(FMT_COMPILE(" * {}"), numberText(float(std::exp2(double(f.biasSixteenths) / 16.0))));
    }
    return fmt::format(FMT_COMPILE("{}.SampleGrad(kts, {}, tzGradH.{}{}, tzGradV.{}{})"), texture, coordinate,
                       gradientComponents, scale, gradientComponents, scale);
  }
  std::string lod = lodTerm(f);
  // Vertex shaders have no derivatives, so the computed-LOD bit means nothing there.
  if (f.words.computedLod() && f.pixelShader) {
    if (!lod.empty()) {
      return fmt::format(FMT_COMPILE("{}.SampleBias(kts, {}, clamp({}, -16.0, 15.99))"), texture, coordinate, lod);
    }
    return fmt::format(FMT_COMPILE("{}.Sample(kts, {})"), texture, coordinate);
  }
  return fmt::format(FMT_COMPILE("{}.SampleLevel(kts, {}, {})"), texture, coordinate, lod.empty() ? "0.0" : lod);
}

// Host textures may be rendered at a higher resolution than the guest's;
// shaders must keep seeing guest sizes.
void emitGuestSize(const SampledFetch& f) {
  if (!f.t.options.renderScale) return;
  emit(f.t, FMT_COMPILE("{0}.xy = tz_GuestSize({0}.xy, {1});"), "ktd", f.words.fetchConstant());
}

void emitSizeQuery2(const SampledFetch& f) {
  emitLine(f.t, "uint2 ktd;");
  emitLine(f.t, "kto.GetDimensions(ktd.x, ktd.y);");
  emitGuestSize(f);
}

void emitSizeQuery3(const SampledFetch& f) {
  emitLine(f.t, "uint3 ktd;");
  emitLine(f.t, "kto.GetDimensions(ktd.x, ktd.y, ktd.z);");
  emitGuestSize(f);
}

// Texel coordinates and half-texel offsets become normalised coordinates.
void emitCoordinateAdjustment(const SampledFetch& f, unsigned components, std::string_view size) {
  if (f.words.unnormalizedCoordinates()) emit(f.t, FMT_COMPILE("kc /= {};"), size);
  if (!f.offsetsInUse) return;
  switch (components) {
    case 1:
      emit(f.t, FMT_COMPILE("kc += {} / {};"), numberText(f.offsetX), size);
      break;
    case 2:
      emit(f.t, FMT_COMPILE("kc += float2({}, {}) / {};"), numberText(f.offsetX), numberText(f.offsetY), size);
      break;
    default:
      emit(f.t, FMT_COMPILE("kc += float3({}, {}, {}) / {};"), numberText(f.offsetX), numberText(f.offsetY),
           numberText(f.offsetZ), size);
      break;
  }
}

void emitResult(const SampledFetch& f, std::string_view texture, std::string_view coordinate,
                unsigned components, std::string_view size) {
  switch (f.opcode) {
    case kFetchTexture:
      emit(f.t, FMT_COMPILE("kt = {};"), samplingExpression(f, texture, coordinate, components == 2 ? "xy" : "xyz"));
      break;
    case kFetchGetComputedLod:
      if (f.pixelShader) {
        emit(f.t, FMT_COMPILE("kt.x = {}.CalculateLevelOfDetailUnclamped(kts, {});"), texture, coordinate);
      } else {
        emitLine(f.t, "kt.x = 0.0;");
      }
      break;
    case kFetchGetWeights:
      if (!size.empty()) {
        emit(f.t, FMT_COMPILE("kt.{} = frac(kc * {} - 0.5);"), components == 2 ? "xy" : "xyz", size);
      }
      // Without derivatives a vertex shader leaves the LOD fraction at 0.
      if (f.pixelShader) {
        emit(f.t, FMT_COMPILE("kt.w = frac({}.CalculateLevelOfDetailUnclamped(kts, {}));"), texture, coordinate);
      }
      break;
  }
}

void emit1DOr2D(const SampledFetch& f, bool oneDimensional) {
  if (oneDimensional) {
    emit(f.t, FMT_COMPILE("float kc = {};"), coordinateText(f.t, f.words, 1));
  } else {
    emit(f.t, FMT_COMPILE("float2 kc = {};"), coordinateText(f.t, f.words, 2));
  }
  // 1D textures are bound as N x 1 2D textures.
  emitLine(f.t, "Texture2D<float4> kto = tz_Tex2D[kti];");
  std::string_view size = oneDimensional ? "float(ktd.x)" : "float2(ktd)";
  if (f.opcode == kFetchGetWeights || f.words.unnormalizedCoordinates() || f.offsetsInUse) {
    emitSizeQuery2(f);
    emitCoordinateAdjustment(f, oneDimensional ? 1 : 2, size);
  }
  if (!oneDimensional) {
    emitResult(f, "kto", "kc", 2, size);
    return;
  }
  emitLine(f.t, "float2 kc2 = float2(kc, 0.5);");
  emitResult(f, "kto", "kc2", 2, {});
  if (f.opcode == kFetchGetWeights) emitLine(f.t, "kt.x = frac(kc * float(ktd.x) - 0.5);");
}

void emitCube(const SampledFetch& f) {
  emit(f.t, FMT_COMPILE("float3 kc = {};"), coordinateText(f.t, f.words, 3));
  emitLine(f.t, "TextureCube<float4> kto = tz_TexCube[kti];");
  // Only a texture fetch applies offsets to a cube; x and y move within the
  // face, z moves the face coordinate itself.
  bool texture = f.opcode == kFetchTexture;
  bool faceOffsets = texture && (f.offsetX != 0.0f || f.offsetY != 0.0f);
  bool unnormalized = f.words.unnormalizedCoordinates();
  if (unnormalized || faceOffsets) {
    emitSizeQuery2(f);
    if (unnormalized && faceOffsets) {
      emit(f.t, FMT_COMPILE("kc.xy = (kc.xy + float2({}, {})) / float2(ktd);"), numberText(f.offsetX),
           numberText(f.offsetY));
    } else if (unnormalized) {
      emitLine(f.t, "kc.xy /= float2(ktd);");
    } else {
      emit(f.t, FMT_COMPILE("kc.xy += float2({}, {}) / float2(ktd);"), numberText(f.offsetX), numberText(f.offsetY));
    }
  }
  if (texture && f.offsetZ != 0.0f) emit(f.t, FMT_COMPILE("kc.z += {};"), numberText(f.offsetZ));
  emitLine(f.t, "kc = tz_CubeDirection(kc);");
  emitResult(f, "kto", "kc", 3, {});
}

// The fetch constant decides at run time whether a 3D fetch reads a stacked
// texture (bound as a 2D array, bit 31 of the descriptor index) or a true 3D one.
void emit3D(const SampledFetch& f) {
  ShaderTranslator& t = f.t;
  emit(t, FMT_COMPILE("float3 kc = {};"), coordinateText(t, f.words, 3));
  emitLine(t, "[branch] if ((kti & 0x80000000u) != 0)");
  emitBlock(t, [&] {
    emitLine(t, "Texture2DArray<float4> kto = tz_Tex2DArray[kti & 0x7FFFFFFFu];");
    emitSizeQuery3(f);
    emitCoordinateAdjustment(f, 3, "float3(ktd)");
    // The slice index comes from the normalised depth coordinate.
    emitLine(t, "float3 kcl = float3(kc.xy, kc.z * float(ktd.z) - 0.5);");
    switch (f.opcode) {
      case kFetchGetComputedLod:
        if (f.pixelShader) {
          emitLine(t, "kt.x = kto.CalculateLevelOfDetailUnclamped(kts, kc.xy);");
        } else {
          emitLine(t, "kt.x = 0.0;");
        }
        break;
      case kFetchTexture:
        emit(t, FMT_COMPILE("kt = {};"), samplingExpression(f, "kto", "kcl", "xy"));
        break;
      case kFetchGetWeights:
        emitLine(t, "kt.xyz = frac(kc * float3(ktd) - 0.5);");
        if (f.pixelShader) emitLine(t, "kt.w = frac(kto.CalculateLevelOfDetailUnclamped(kts, kc.xy));");
        break;
    }
  });
  emitLine(t, "else");
  emitBlock(t, [&] {
    emitLine(t, "Texture3D<float4> kto = tz_Tex3D[kti];");
    emitSizeQuery3(f);
    emitCoordinateAdjustment(f, 3, "float3(ktd)");
    emitResult(f, "kto", "kc", 3, "float3(ktd)");
  });
}

void emitSampledFetch(ShaderTranslator& t, const FetchWords& words, uint32_t slot) {
  auto binding = t.info.samplerBindingOf.find(slot);
  if (binding == t.info.samplerBindingOf.end()) {
    // The analysis gives every sampled fetch a binding; refuse rather than
    // sample through another fetch's sampler.
    setError(t, fmt::format(FMT_COMPILE("texture fetch at {} has no sampler binding"), slot));
    return;
  }
  uint32_t dimension = words.dimension();
  SampledFetch f{t,
                 words,
                 words.opcode(),
                 t.isPixelShader(),
                 words.lodBias(),
                 float(words.offsetX()) / 2.0f,
                 float(words.offsetY()) / 2.0f,
                 float(words.offsetZ()) / 2.0f,
                 false};
  f.offsetsInUse =
      (dimension != tzshaders::kDimensionCube && words.offsetX() != 0) ||
      ((dimension == tzshaders::kDimension2D || dimension == tzshaders::kDimension3D) &&
       words.offsetY() != 0) ||
      (dimension == tzshaders::kDimension3D && words.offsetZ() != 0);

  emitBlock(t, [&] {
    emit(t, FMT_COMPILE("uint kti = tz_TexIndex({});"), words.fetchConstant());
    emit(t, FMT_COMPILE("SamplerState kts = tz_{}SamplerState({});"), t.isPixelShader() ? "PS" : "VS", binding->second);
    emitLine(t, "float4 kt = float4(0.0, 0.0, 0.0, 0.0);");
    switch (dimension) {
      case tzshaders::kDimension1D:
        emit1DOr2D(f, true);
        break;
      case tzshaders::kDimension2D:
        emit1DOr2D(f, false);
        break;
      case tzshaders::kDimension3D:
        emit3D(f);
        break;
      default:
        emitCube(f);
        break;
    }
    writeFetchResult(t, words.destRegister(), words.destRelative(), words.destSwizzle(), "kt");
  });
}

void emitGradientsQuery(ShaderTranslator& t, const FetchWords& words) {
  emitBlock(t, [&] {
    emit(t, FMT_COMPILE("float2 kc = {};"), coordinateText(t, words, 2));
    if (t.isPixelShader()) {
      emitLine(t, "float4 kt = tz_Gradients(kc);");
    } else {
      emitLine(t, "float4 kt = float4(0.0, 0.0, 0.0, 0.0);");
    }
    writeFetchResult(t, words.destRegister(), words.destRelative(), words.destSwizzle(), "kt");
  });
}

}  // namespace

void emitTextureFetch(ShaderTranslator& t, const FetchWords& words, uint32_t slot) {
  openGuard(t, words.predicated(), words.predicateCondition());
  switch (words.opcode()) {
    case kFetchTexture:
    case kFetchGetComputedLod:
    case kFetchGetWeights:
      emitSampledFetch(t, words, slot);
      break;
    case kFetchGetGradients:
      emitGradientsQuery(t, words);
      break;
    case kFetchGetBorderColorFraction:
      // The border colour is not modelled; the fraction reads as 0.
      writeFetchResult(t, words.destRegister(), words.destRelative(), words.destSwizzle(),
                       "float4(0.0, 0.0, 0.0, 0.0)");
      break;
    case kFetchSetLod:
      emit(t, FMT_COMPILE("tzTexLod = {};"), coordinateText(t, words, 1));
      break;
    case kFetchSetGradientsH:
      emit(t, FMT_COMPILE("tzGradH = {};"), coordinateText(t, words, 3));
      break;
    case kFetchSetGradientsV:
      emit(t, FMT_COMPILE("tzGradV = {};"), coordinateText(t, words, 3));
      break;
    default:
      setError(t, fmt::format(FMT_COMPILE("unknown fetch opcode {} at {}"), words.opcode(), slot));
      break;
  }
}

}  // namespace quillwork
