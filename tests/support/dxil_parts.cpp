/*
 * Finds a part in a DXIL container and decodes two kinds of part into plain structs, checking
 * offsets and sizes against the span before it reads through them. dxilPart hands back a view into
 * the caller's bytes, which goes on to shaderBindings for PSV0 or readRootSignature for RTS0.
 * Offsets inside those two count from the start of the part's data, and the container has to
 * outlive the view.
 */
#include "support/dxil_parts.h"

#include <cstring>

#include "tzshaders/byte_records.h"

namespace quillwork::test {
namespace {

// A u32 at offset, when the bytes hold it.
std::optional<uint32_t> wordAt(std::span<const uint8_t> bytes, uint64_t offset) {
  // The 64-bit offset lets callers add u32 values from the bytes without wrapping: 0xFFFFFFFF + 4
  // stays past the end instead of becoming 3.
  if (offset + 4 > bytes.size()) return std::nullopt;
  return tzshaders::loadU32(bytes.data() + offset);
}

}  // namespace

std::optional<std::span<const uint8_t>> dxilPart(std::span<const uint8_t> container, const char (&fourcc)[5]) {
  if (container.size() < 32 || std::memcmp(container.data(), "DXBC", 4) != 0) return std::nullopt;
  // The size check above covers bytes 28 to 31, so this word is there to dereference.
  uint32_t parts = *wordAt(container, 28);
  for (uint32_t i = 0; i < parts; ++i) {
    std::optional<uint32_t> offset = wordAt(container, 32 + 4ull * i);
    if (!offset) return std::nullopt;
    std::optional<uint32_t> size = wordAt(container, uint64_t(*offset) + 4);
    // A part is its code, its size and then its data, hence the 8. The range is checked before the
    // code is compared, so a broken entry ahead of the wanted part fails the lookup.
    if (!size || uint64_t(*offset) + 8 + *size > container.size()) return std::nullopt;
    if (std::memcmp(container.data() + *offset, fourcc, 4) == 0) return container.subspan(*offset + 8, *size);
  }
  return std::nullopt;
}

std::optional<std::vector<ShaderBinding>> shaderBindings(std::span<const uint8_t> psv0) {
  // The runtime information's size, the information, the resource count,
  // then (with resources) the size of one binding record and the records.
  std::optional<uint32_t> infoSize = wordAt(psv0, 0);
  if (!infoSize) return std::nullopt;
  // With 24 bytes of information the count is at byte 28, the record size at 32 and the first
  // record at 36.
  std::optional<uint32_t> count = wordAt(psv0, 4ull + *infoSize);
  if (!count) return std::nullopt;
  std::vector<ShaderBinding> bindings;
  if (*count == 0) return bindings;
  std::optional<uint32_t> stride = wordAt(psv0, 8ull + *infoSize);
  // Longer records are accepted: four words are read from each and the stride steps over the rest.
  if (!stride || *stride < 16) return std::nullopt;
  for (uint32_t i = 0; i < *count; ++i) {
    uint64_t at = 12ull + *infoSize + uint64_t(i) * *stride;
    if (at + 16 > psv0.size()) return std::nullopt;
    const uint8_t* p = psv0.data() + at;
    bindings.push_back({tzshaders::loadU32(p), tzshaders::loadU32(p + 4), tzshaders::loadU32(p + 8),
                        tzshaders::loadU32(p + 12)});
  }
  return bindings;
}

std::optional<SerializedRootSignature> readRootSignature(std::span<const uint8_t> rts0, std::string& error) {
  // On failure out may be partly filled, so callers return at once.
  auto words = [&](uint64_t offset, uint32_t n, uint32_t* out) {
    for (uint32_t i = 0; i < n; ++i) {
      std::optional<uint32_t> word = wordAt(rts0, offset + 4ull * i);
      if (!word) {
        error = "the root signature ends at byte " + std::to_string(offset + 4ull * i);
        return false;
      }
      out[i] = *word;
    }
    return true;
  };
  // Version, parameter count and offset, static sampler count and offset, flags.
  uint32_t header[6];
  if (!words(0, 6, header)) return std::nullopt;
  SerializedRootSignature signature{header[0], header[5], header[3], {}};
  for (uint32_t i = 0; i < header[1]; ++i) {
    // Type, visibility, payload offset.
    uint32_t parameter[3];
    if (!words(header[2] + 12ull * i, 3, parameter)) return std::nullopt;
    SerializedParameter& p = signature.parameters.emplace_back();
    p.parameterType = parameter[0];
    p.shaderVisibility = parameter[1];
    if (p.parameterType == 0) {
      uint32_t table[2];  // range count, ranges offset
      if (!words(parameter[2], 2, table)) return std::nullopt;
      // Ranges are 24 bytes apart: with the first at offset 48, the second is at 72.
      for (uint32_t r = 0; r < table[0]; ++r) {
        uint32_t range[6];
        if (!words(table[1] + 24ull * r, 6, range)) return std::nullopt;
        p.ranges.push_back({range[0], range[1], range[2], range[3], range[4], range[5]});
      }
    } else if (p.parameterType >= 2 && p.parameterType <= 4) {
      uint32_t descriptor[3];  // register, space, flags
      if (!words(parameter[2], 3, descriptor)) return std::nullopt;
      p.shaderRegister = descriptor[0];
      p.registerSpace = descriptor[1];
      p.flags = descriptor[2];
    } else {
      // Root constants (type 1) end here, as does a type above 4.
      error = "parameter " + std::to_string(i) + " is of type " + std::to_string(p.parameterType);
      return std::nullopt;
    }
  }
  return signature;
}

}  // namespace quillwork::test
