// The translator's read-only view of one shader, derived from its container.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "container/shader_container.h"

namespace quillwork {

struct ProgramConstant {
  std::string name;
  uint8_t registerSet = 0;
  uint32_t registerIndex = 0;
  uint32_t registerCount = 0;
};

struct VertexElement {
  uint32_t slot = 0;
  uint32_t usage = 0;
  uint32_t usageIndex = 0;
};

struct ProgramInterpolator {
  uint32_t usage = 0;
  uint32_t usageIndex = 0;
  uint32_t register_ = 0;
};

// The float constants whose values the program writes itself, by register
// (0-255 of the shader's stage), in register order: a sorted list, and a bit
// table that answers the operand emitters' "is this register a literal?".
class FloatLiterals {
 public:
  using Value = std::array<uint32_t, 4>;  // x y z w as float bits
  using Entry = std::pair<uint16_t, Value>;
  static constexpr uint32_t kCount = 256;

  // A later value replaces an earlier one; registers from kCount up are ignored.
  void set(uint16_t reg, const Value& value) {
    if (reg >= kCount) return;
    auto at = std::lower_bound(entries_.begin(), entries_.end(), reg,
                               [](const Entry& entry, uint16_t r) { return entry.first < r; });
    if (contains(reg)) {
      at->second = value;
      return;
    }
    entries_.insert(at, Entry{reg, value});
    present_[reg / 64] |= uint64_t(1) << (reg % 64);
  }
  bool contains(uint32_t reg) const { return reg < kCount && (present_[reg / 64] >> (reg % 64) & 1u) != 0; }
  // The register's value; nullptr when the program does not write it.
  const Value* find(uint32_t reg) const {
    if (!contains(reg)) return nullptr;
    return &std::lower_bound(entries_.begin(), entries_.end(), reg,
                             [](const Entry& entry, uint32_t r) { return entry.first < r; })
                ->second;
  }
  const Value& at(uint32_t reg) const { return *find(reg); }
  bool empty() const { return entries_.empty(); }
  void reserve(size_t count) { entries_.reserve(count); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  bool operator==(const FloatLiterals& other) const { return entries_ == other.entries_; }

 private:
  std::vector<Entry> entries_;
  std::array<uint64_t, 4> present_{};
};

// The bool constants whose values the program fixes, of the 256 a shader
// can test: two bit tables, bool n at bit n % 32 of word n / 32, one for
// whether n is fixed and one for its value.
class BoolLiterals {
 public:
  static constexpr uint32_t kCount = 256;

  // Numbers from kCount up are not bools, and are ignored.
  void set(uint32_t number, bool value) {
    if (number >= kCount) return;
    uint32_t bit = 1u << (number % 32);
    fixed_[number / 32] |= bit;
    values_[number / 32] = value ? values_[number / 32] | bit : values_[number / 32] & ~bit;
  }
  void erase(uint32_t number) {
    if (number < kCount) fixed_[number / 32] &= ~(1u << (number % 32));
  }
  // The value of a fixed bool; nullopt for one the draw sets.
  std::optional<bool> find(uint32_t number) const {
    if (number >= kCount || (fixed_[number / 32] >> (number % 32) & 1u) == 0) return std::nullopt;
    return (values_[number / 32] >> (number % 32) & 1u) != 0;
  }
  // visit(number, value) for every fixed bool, in ascending order.
  template <typename Visit>
  void forEach(Visit visit) const {
    for (uint32_t n = 0; n < kCount; ++n) {
      if (std::optional<bool> value = find(n)) visit(n, *value);
    }
  }
  bool operator==(const BoolLiterals& other) const {
    if (fixed_ != other.fixed_) return false;
    for (size_t w = 0; w < fixed_.size(); ++w) {
      if ((values_[w] & fixed_[w]) != (other.values_[w] & fixed_[w])) return false;
    }
    return true;
  }

 private:
  std::array<uint32_t, 8> fixed_{};
  std::array<uint32_t, 8> values_{};
};

struct ShaderProgram {
  bool isPixelShader = true;
  std::vector<uint32_t> microcode;
  std::vector<ProgramConstant> constants;
  FloatLiterals floatLiterals;
  std::map<uint32_t, uint32_t> loopConstants;
  BoolLiterals boolLiterals;
  std::vector<VertexElement> vertexElements;
  std::vector<ProgramInterpolator> interpolators;
  int32_t positionRegister = -1;
  // The shader's interface record as far as the container tells it: stage,
  // hashes, instruction count, constant table, declared bools, literal
  // registers, register writes, interpolators and the pixel position. The
  // translation completes it with what the analysis and the generator find.
  ShaderInterface shaderInterface;
};

// Derives the translator's view of a container, applying the bool rule.
ShaderProgram makeShaderProgram(const ShaderContainer& container);

// The bool constants the constant table declares, bit n % 32 of word n / 32:
// the game sets them at draw time, so the shader reads them from the bool
// table and only the other bits of the register block become literals.
std::array<uint32_t, 8> declaredBools(const ShaderContainer& container);

}  // namespace quillwork
