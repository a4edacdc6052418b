// The way into the HLSL generator: one parsed container in, its complete HLSL
// source and what it expects from the renderer out.
#pragma once

#include <string>

#include "container/shader_container.h"

namespace quillwork {

struct TranslationResult {
  bool ok = false;
  // The first error of the analysis or an emitter, or "translation failed";
  // empty on success.
  std::string error;
  // The two header lines followed by the generated text; empty on failure.
  std::string hlsl;
  // Filled on success, but for the two hashes only packs store: containerHash
  // needs the container file's bytes and inputHash a pass over every table,
  // so the pack sets them. A failed result has stage 1 and nothing else.
  ShaderInterface shaderInterface{.stage = 1};
};

// Translates one container into a complete HLSL source. Pure and thread-safe;
// every failure is reported in the result.
TranslationResult translateShader(const ShaderContainer& container);

}  // namespace quillwork
