/*
 * Tracks the open if-block in t.openGuard across calls, so a repeated condition emits nothing.
 */
#include "hlsl/predicate_guard.h"

namespace quillwork {

void openGuard(ShaderTranslator& t, bool predicated, uint32_t condition) {
  int32_t wanted = predicated ? int32_t(condition & 1u) : -1;
  if (wanted == t.openGuard) return;
  closeGuard(t);
  if (!predicated) return;
  emit(t, FMT_COMPILE("if ({}p0)"), wanted == 1 ? "" : "!");
  emitLine(t, "{");
  t.guardIndent.emplace(t);
  t.openGuard = wanted;
}

void closeGuard(ShaderTranslator& t) {
  t.p0Written = false;
  if (t.openGuard < 0) return;
  // Dropping the indent first puts the closing brace level with the opening one.
  t.guardIndent.reset();
  emitLine(t, "}");
  t.openGuard = -1;
}

}  // namespace quillwork
