// Builds the bytes of an XDK shader container (.fxo) from a readable
// description, so tests say "a pixel shader with these interpolators" instead
// of spelling out big-endian hex.
//
//   auto bytes = ContainerBuilder::pixel()
//                    .microcode(words)
//                    .floatLiteral(3, 1.0f, 0.5f, 0.0f, 1.0f)
//                    .floatConstant("tint", 0, 1)
//                    .interpolator(kUsageTexcoord, 0, 0)
//                    .build();
//
// The layout written is the console toolchain's: the 24-byte header, the
// register block, the constant table, the binding table (which runs up to the
// virtual size), then the microcode and any trailing bytes. Every header field
// and the inner offsets and counts can be overridden to produce broken
// containers for the reader's error paths.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "container/shader_program.h"

namespace quillwork::test {

// Direct3D 9 constant table register sets.
enum : uint16_t { kRegisterSetBool = 0, kRegisterSetInt4 = 1, kRegisterSetFloat4 = 2, kRegisterSetSampler = 3 };

// One entry of the constant table, with its type info.
struct ConstantSpec {
  std::string name;
  uint16_t registerSet = kRegisterSetFloat4;
  uint16_t registerIndex = 0;
  uint16_t registerCount = 1;
  uint16_t typeClass = 1;  // D3DXPC_VECTOR
  uint16_t type = 3;       // D3DXPT_FLOAT
  uint16_t rows = 1;
  uint16_t columns = 4;
  uint16_t elements = 1;
  // Points the entry at the name of the table's constant number nameOf, as
  // a table whose entries share one name does (the name is stored once).
  std::optional<size_t> nameOf;
  // Corruption knobs: offsets from the table base written instead of the real ones.
  std::optional<uint32_t> nameOffset;
  std::optional<uint32_t> typeOffset;
};

// Where the parts of a built container ended up (byte offsets from the start).
struct ContainerLayout {
  uint32_t registerBlock = 0;      // 0 when there is none
  uint32_t registerList = 0;       // first entry of the write list
  uint32_t registerListEnd = 0;
  uint32_t constantTable = 0;      // the size word; 0 when there is none
  uint32_t constantTableBase = 0;  // constantTable + 4
  uint32_t constantTableSize = 0;  // S as written
  uint32_t bindingTable = 0;
  uint32_t bindingWordCount = 0;
  uint32_t virtualSize = 0;
  uint32_t physicalSize = 0;
  uint32_t microcode = 0;  // == virtualSize
  size_t fileSize = 0;
};

class ContainerBuilder {
 public:
  static ContainerBuilder pixel();
  static ContainerBuilder vertex();

  // --- header ---------------------------------------------------------------
  // The raw flags byte (bit 0 set = vertex shader). Also decides which stage
  // the float literal and binding helpers lay out for.
  ContainerBuilder& flags(uint8_t value);
  ContainerBuilder& magic(uint8_t b0, uint8_t b1, uint8_t b2);
  ContainerBuilder& virtualSize(uint32_t value);
  ContainerBuilder& physicalSize(uint32_t value);
  ContainerBuilder& registerBlockOffset(uint32_t value);
  ContainerBuilder& constantTableOffset(uint32_t value);
  ContainerBuilder& bindingTableOffset(uint32_t value);

  // --- microcode --------------------------------------------------------------
  // Replaces the microcode (host-order words; written big-endian). Without any
  // microcode the container gets one all-zero slot.
  ContainerBuilder& microcode(std::span<const uint32_t> words);
  ContainerBuilder& microcode(std::initializer_list<uint32_t> words);
  ContainerBuilder& microcode(const std::vector<uint32_t>& words);
  // Appends one 12-byte instruction slot.
  ContainerBuilder& slot(uint32_t w0, uint32_t w1, uint32_t w2);
  ContainerBuilder& slot(const std::array<uint32_t, 3>& words);
  // Appends count all-zero slots.
  ContainerBuilder& emptySlots(size_t count);
  // Bytes after the microcode, outside the container proper.
  ContainerBuilder& trailingBytes(std::vector<uint8_t> bytes);

  // --- register block ---------------------------------------------------------
  // A float literal for the builder's stage register (0-255): pixel shaders
  // write constant 256 + register, vertex shaders constant register.
  ContainerBuilder& floatLiteral(uint16_t stageRegister, float x, float y, float z, float w);
  ContainerBuilder& floatLiteralBits(uint16_t stageRegister, std::array<uint32_t, 4> bits);
  // One write covering consecutive float constants, numbered 0-511 across
  // both stages (the register file image); values.size() should be 4 per constant.
  ContainerBuilder& floatConstantWrite(uint32_t firstConstant, std::vector<uint32_t> values);
  // Bool constant words (32 bools each) from word firstWord on.
  ContainerBuilder& boolWords(uint32_t firstWord, std::vector<uint32_t> values);
  // Loop constant words from word firstWord on.
  ContainerBuilder& loopWords(uint32_t firstWord, std::vector<uint32_t> values);
  // Any entry: address and values as given.
  ContainerBuilder& registerWrite(uint16_t address, std::vector<uint32_t> values);
  // A zero-count entry whose second half-word is 0: the end marker.
  ContainerBuilder& registerListEnd(uint16_t address = 0);
  // A zero-count entry whose second half-word (entry offset 6) is non-zero:
  // the console's masked write form.
  ContainerBuilder& maskedRegisterWrite(uint16_t address, uint16_t mask = 0xFFFF);
  // Raw bytes appended to the write list (e.g. a 4-byte zero-count tail).
  ContainerBuilder& registerListBytes(std::vector<uint8_t> bytes);
  // Writes a register block even when there are no entries.
  ContainerBuilder& emptyRegisterBlock();
  // Overrides the list length L stored in the block header.
  ContainerBuilder& registerListLength(uint32_t value);

  // --- constant table ---------------------------------------------------------
  ContainerBuilder& constant(ConstantSpec spec);
  ContainerBuilder& floatConstant(std::string name, uint16_t registerIndex, uint16_t registerCount = 1);
  ContainerBuilder& boolConstant(std::string name, uint16_t registerIndex, uint16_t registerCount = 1);
  ContainerBuilder& intConstant(std::string name, uint16_t registerIndex, uint16_t registerCount = 1);
  ContainerBuilder& samplerConstant(std::string name, uint16_t registerIndex, uint16_t registerCount = 1);
  ContainerBuilder& target(std::string text);
  // Writes a constant table even when it is empty and has no target.
  ContainerBuilder& emptyConstantTable();
  // Corruption knobs for the table's own fields.
  ContainerBuilder& constantTableSize(uint32_t value);  // S
  ContainerBuilder& constantCount(uint32_t value);
  ContainerBuilder& constantInfoOffset(uint32_t value);
  ContainerBuilder& targetOffset(uint32_t value);

  // --- binding table ----------------------------------------------------------
  // Word 0 as a whole; readsVPos and exportedInterpolators edit their bits of it.
  ContainerBuilder& programControl(uint32_t value);
  ContainerBuilder& readsVPos(bool value = true);
  // Vertex shaders: bits 20-23 of word 0 hold count - 1 (count 1-16). Without
  // this call the count is the number of interpolator entries (at least 1).
  ContainerBuilder& exportedInterpolators(uint32_t count);
  ContainerBuilder& interpolator(uint8_t usage, uint8_t usageIndex, uint8_t register_, uint8_t extra = 0);
  // An interpolator entry word as given (e.g. with an unknown usage).
  ContainerBuilder& interpolatorWord(uint32_t word);
  ContainerBuilder& vertexFetch(uint16_t slot, uint8_t usage, uint8_t usageIndex, uint8_t extra = 0);
  ContainerBuilder& vertexFetchWord(uint32_t word);
  // Pixel layout counts; by default word 1 bits 8-15 hold the entry count and
  // word 6 has that many low bits set.
  ContainerBuilder& pixelWord1Count(uint8_t count);
  ContainerBuilder& pixelWord6Mask(uint16_t mask);
  // Vertex layout: the skipped words after word 9 (their count goes in word 6).
  ContainerBuilder& vertexSkipWords(std::vector<uint32_t> words);
  // Vertex layout count overrides: word 6 (a), word 7 (m), word 8 (e).
  ContainerBuilder& vertexSkipCount(uint32_t value);
  ContainerBuilder& vertexFetchCount(uint32_t value);
  ContainerBuilder& vertexInterpolatorCount(uint32_t value);
  // Sets word index of the generated table after everything else (grows it).
  ContainerBuilder& bindingWord(size_t index, uint32_t value);
  // Replaces the generated binding table by these words.
  ContainerBuilder& bindingTableWords(std::vector<uint32_t> words);
  // Leaves 1-3 bytes between the last whole binding word and the virtual
  // size (the table then starts unaligned).
  ContainerBuilder& bindingTableSlack(uint32_t bytes);

  // --- output -----------------------------------------------------------------
  std::vector<uint8_t> build(ContainerLayout* layout = nullptr) const;
  ContainerLayout layout() const;
  // Builds and reads the container; a read failure is reported as a test
  // failure and yields the default container.
  ShaderContainer read() const;

  bool isVertex() const { return (flags_ & 1) != 0; }

 private:
  struct RegisterEntry {
    enum Kind { kWrite, kStageFloat, kRaw } kind = kWrite;
    uint16_t address = 0;
    uint16_t stageRegister = 0;
    std::vector<uint32_t> values;
    std::vector<uint8_t> bytes;
  };

  std::vector<uint32_t> bindingWords() const;

  uint8_t flags_ = 0;
  std::array<uint8_t, 3> magic_{0x10, 0x2A, 0x0E};
  std::optional<uint32_t> virtualSize_, physicalSize_, registerBlockOffset_, constantTableOffset_,
      bindingTableOffset_;
  std::vector<uint32_t> microcode_;
  std::vector<uint8_t> trailing_;

  std::vector<RegisterEntry> registerEntries_;
  bool forceRegisterBlock_ = false;
  std::optional<uint32_t> registerListLength_;

  std::vector<ConstantSpec> constants_;
  std::optional<std::string> target_;
  bool forceConstantTable_ = false;
  std::optional<uint32_t> constantTableSize_, constantCount_, constantInfoOffset_, targetOffset_;

  uint32_t programControl_ = 0;
  std::optional<uint32_t> exportedInterpolators_;
  std::vector<uint32_t> interpolatorWords_;
  std::vector<uint32_t> vertexFetchWords_;
  std::optional<uint8_t> pixelWord1Count_;
  std::optional<uint16_t> pixelWord6Mask_;
  std::vector<uint32_t> vertexSkipWords_;
  std::optional<uint32_t> vertexSkipCount_, vertexFetchCount_, vertexInterpolatorCount_;
  std::vector<std::pair<size_t, uint32_t>> bindingWordOverrides_;
  std::optional<std::vector<uint32_t>> bindingTableWords_;
  uint32_t bindingTableSlack_ = 0;
};

// Big-endian helpers for patching built bytes in tests.
void putBe32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);
void putBe16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value);
uint32_t floatBits(float value);

}  // namespace quillwork::test
