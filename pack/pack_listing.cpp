/*
 * Renders a pack's header and index as one string: two header lines, then a table with a row for
 * each index entry.
 */
#include "pack/pack_listing.h"

#include <fmt/format.h>

namespace quillwork {
namespace {

// Any value other than kPackTargetDxil is shown as "spirv".
const char* targetName(uint32_t target) { return target == tzshaders::kPackTargetDxil ? "dxil" : "spirv"; }

}  // namespace

std::string packListing(const tzshaders::PackReader& pack, std::string_view name) {
  using tzshaders::keyText;
  const tzshaders::PackHeader& h = pack.header();
  std::string text = fmt::format("pack {}: format version {}, target {}, {} entries, ABI version {}\n", name,
                                 h.formatVersion, targetName(h.target), h.entryCount, h.abiVersion);
  text += fmt::format("toolchain hash {}, ABI hash {}, index hash {}, header hash {}\n", keyText(h.toolchainHash),
                      keyText(h.abiHash), keyText(h.indexHash), keyText(h.headerHash));
  // The heading and the rows share this format so their columns line up. Widths are minimums: a
  // longer value pushes its row wider and is never cut. The last column has no width, which avoids
  // trailing spaces.
  constexpr std::string_view kLine = "{:<16}  {:<5}  {:>9}  {:>9}  {:<16}  {:<16}  {:<16}  {}\n";
  text += fmt::format(fmt::runtime(kLine), "key", "stage", "object", "interface", "microcode hash", "input hash",
                      "object hash", "interface hash");
  for (size_t i = 0; i < pack.size(); ++i) {
    tzshaders::PackIndexEntry e = pack.shader(i)->index();
    // Stage 1 prints as PS and any other value as VS.
    text += fmt::format(fmt::runtime(kLine), keyText(e.key), e.stage == 1 ? "PS" : "VS", e.objectSize,
                        e.interfaceSize, keyText(e.microcodeHash), keyText(e.inputHash), keyText(e.objectHash),
                        keyText(e.interfaceHash));
  }
  return text;
}

}  // namespace quillwork
