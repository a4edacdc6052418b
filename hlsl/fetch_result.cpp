/*
 * Turns a fetch's packed destination swizzle into at most four HLSL assignments, one per component
 * written.
 */
#include "hlsl/fetch_result.h"

#include <string>

#include "hlsl/operand_text.h"

namespace quillwork {

void writeFetchResult(ShaderTranslator& t, uint32_t reg, bool relative, uint32_t destSwizzle,
                      std::string_view source) {
  OperandText destination = temporaryName(t, reg, relative);
  for (unsigned i = 0; i < 4; ++i) {
    // Three bits per component, x in the lowest: 0x688 gives selectors 0, 1, 2, 3, a straight
    // copy.
    uint32_t selector = bits(destSwizzle, 3 * i, 3);
    if (selector == 7) continue;
    if (selector <= 3) {
      emit(t, FMT_COMPILE("{}.{} = {}.{};"), destination, kComponentLetters[i], source, kComponentLetters[selector]);
    } else if (selector == 5) {
      emit(t, FMT_COMPILE("{}.{} = 1.0;"), destination, kComponentLetters[i]);
    } else {
      // Selectors 4 and 6 both end here.
      emit(t, FMT_COMPILE("{}.{} = 0.0;"), destination, kComponentLetters[i]);
    }
  }
}

}  // namespace quillwork
