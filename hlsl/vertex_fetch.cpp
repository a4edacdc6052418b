// Vertex fetch instructions. The renderer describes every vertex binding of
// the shader in tz_VertexFetch, so the instruction's own format, stride and
// offset fields are ignored: tz_FetchElement decodes the element from the
// binding's entry.
#include "hlsl/vertex_fetch.h"

#include <string>

#include <fmt/format.h>

#include "hlsl/fetch_result.h"
#include "hlsl/operand_text.h"
#include "hlsl/predicate_guard.h"

namespace quillwork {

void emitVertexFetch(ShaderTranslator& t, const FetchWords& words, uint32_t slot) {
  openGuard(t, words.predicated(), words.predicateCondition());

  auto binding = t.info.vertexBindingOf.find(slot);
  if (binding == t.info.vertexBindingOf.end()) {
    // The analysis rejects such a fetch; refuse rather than invent a binding.
    setError(t, fmt::format(FMT_COMPILE("vfetch at {} has no vertex element binding"), slot));
    return;
  }
  uint32_t b = binding->second;

  // Every fetch reads the untouched vertex index, so the element was already
  // fetched at entry; mini fetches of the same vertex share that too.
  if (t.info.preloadVertexInputs) {
    writeFetchResult(t, words.destRegister(), words.destRelative(), words.destSwizzle(),
                     fmt::format(FMT_COMPILE("tzIn[{}]"), b));
    return;
  }

  // A mini fetch continues the element of the full fetch before it, so it
  // keeps that fetch's index.
  if (!words.isMiniFetch()) {
    emit(t, FMT_COMPILE("vfIndex = uint(int(floor({}.{}{})));"),
         temporaryName(t, words.sourceRegister(), words.sourceRelative()),
         kComponentLetters[words.sourceComponent()], words.indexRounded() ? " + 0.5" : "");
  }
  emitBlock(t, [&] {
    emit(t, FMT_COMPILE("float4 kf = tz_FetchElement({}, vfIndex);"), b);
    writeFetchResult(t, words.destRegister(), words.destRelative(), words.destSwizzle(), "kf");
  });
}

}  // namespace quillwork
