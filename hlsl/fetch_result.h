// The destination write of vertex and texture fetch results.
#pragma once

#include <cstdint>
#include <string_view>

#include "hlsl/shader_translator.h"

namespace quillwork {

// Writes `source` into temporary reg through the fetch destination swizzle:
// per component a source component, 0.0, 1.0 or nothing.
void writeFetchResult(ShaderTranslator& t, uint32_t reg, bool relative, uint32_t destSwizzle,
                      std::string_view source);

}  // namespace quillwork
