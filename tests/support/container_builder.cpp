/*
 * Turns a chain of setter calls into the big-endian bytes of a shader container. The setters only
 * record values and return the builder; build() lays the parts out in file order, notes where each
 * one lands, and fills in the header last, when the sizes and offsets are known. Overrides change
 * the number written, not the bytes it describes, so a broken field leaves the rest of the
 * container in place. Since the stage is looked up only while building, the flags can be set
 * before or after the other calls. Reading a container back goes through the real reader.
 */
#include "support/container_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <utility>

#include "container/container_reader.h"

namespace quillwork::test {
namespace {

void appendBe32(std::vector<uint8_t>& bytes, uint32_t value) {
  bytes.push_back(uint8_t(value >> 24));
  bytes.push_back(uint8_t(value >> 16));
  bytes.push_back(uint8_t(value >> 8));
  bytes.push_back(uint8_t(value));
}

void appendBe16(std::vector<uint8_t>& bytes, uint16_t value) {
  bytes.push_back(uint8_t(value >> 8));
  bytes.push_back(uint8_t(value));
}

// Pads to a multiple of 4 counted from the vector's start, for example from 97 to 100 bytes, so it
// aligns file offsets only when given the whole file.
void alignTo4(std::vector<uint8_t>& bytes) {
  while (bytes.size() % 4 != 0) bytes.push_back(0);
}

// Register file image addresses of the constant kinds.
constexpr uint32_t kFloatBase = 0x0300;
// The 512 float constants of 16 bytes end here (0x0300 + 0x2000), and eight bool words later the
// loop words begin.
constexpr uint32_t kBoolBase = 0x2300;
constexpr uint32_t kLoopBase = 0x2320;

// The D3D9 constant table header the console toolchain writes: size,
// creator, version, count, info offset, flags, target.
constexpr uint32_t kTableHeaderSize = 28;
// The fields written fill bytes 0 to 9 and 12 to 15 of an entry; the others stay zero.
constexpr uint32_t kInfoSize = 20;
constexpr uint32_t kTypeInfoSize = 16;

}  // namespace

// A patch past the end grows the vector with zeros instead of failing: offset 10 in an 8-byte
// vector gives 14 bytes, with bytes 8 and 9 zero.
void putBe32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  if (bytes.size() < offset + 4) bytes.resize(offset + 4);
  bytes[offset] = uint8_t(value >> 24);
  bytes[offset + 1] = uint8_t(value >> 16);
  bytes[offset + 2] = uint8_t(value >> 8);
  bytes[offset + 3] = uint8_t(value);
}

void putBe16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  if (bytes.size() < offset + 2) bytes.resize(offset + 2);
  bytes[offset] = uint8_t(value >> 8);
  bytes[offset + 1] = uint8_t(value);
}

// Keeps the exact bit pattern, so 1.0f gives 0x3F800000; a plain conversion would give 1.
uint32_t floatBits(float value) { return std::bit_cast<uint32_t>(value); }

ContainerBuilder ContainerBuilder::pixel() { return ContainerBuilder(); }

ContainerBuilder ContainerBuilder::vertex() {
  ContainerBuilder builder;
  builder.flags_ = 1;
  return builder;
}

ContainerBuilder& ContainerBuilder::flags(uint8_t value) {
  flags_ = value;
  return *this;
}

ContainerBuilder& ContainerBuilder::magic(uint8_t b0, uint8_t b1, uint8_t b2) {
  magic_ = {b0, b1, b2};
  return *this;
}

// Only the header field changes. The binding table still ends where it did, and layout() keeps
// reporting the real size, which lets callers derive a bad value from a good one. The other header
// overrides work the same way.
ContainerBuilder& ContainerBuilder::virtualSize(uint32_t value) {
  virtualSize_ = value;
  return *this;
}

ContainerBuilder& ContainerBuilder::physicalSize(uint32_t value) {
  physicalSize_ = value;
  return *this;
}

ContainerBuilder& ContainerBuilder::registerBlockOffset(uint32_t value) {
  registerBlockOffset_ = value;
  return *this;
}

ContainerBuilder& ContainerBuilder::constantTableOffset(uint32_t value) {
  constantTableOffset_ = value;
  return *this;
}

ContainerBuilder& ContainerBuilder::bindingTableOffset(uint32_t value) {
  bindingTableOffset_ = value;
  return *this;
}

// Replaces slots added earlier, so calls that append slots must come after this one.
ContainerBuilder& ContainerBuilder::microcode(std::span<const uint32_t> words) {
  microcode_.assign(words.begin(), words.end());
  return *this;
}

ContainerBuilder& ContainerBuilder::microcode(std::initializer_list<uint32_t> words) {
  microcode_.assign(words.begin(), words.end());
  return *this;
}

ContainerBuilder& ContainerBuilder::microcode(const std::vector<uint32_t>& words) {
  microcode_ = words;
  return *this;
}

ContainerBuilder& ContainerBuilder::slot(uint32_t w0, uint32_t w1, uint32_t w2) {
  microcode_.insert(microcode_.end(), {w0, w1, w2});
  return *this;
}

ContainerBuilder& ContainerBuilder::slot(const std::array<uint32_t, 3>& words) {
  return slot(words[0], words[1], words[2]);
}

// A slot is three words. A count of zero adds nothing, and build() then still supplies its one
// default slot if there is no other microcode.
ContainerBuilder& ContainerBuilder::emptySlots(size_t count) {
  microcode_.insert(microcode_.end(), 3 * count, 0u);
  return *this;
}

ContainerBuilder& ContainerBuilder::trailingBytes(std::vector<uint8_t> bytes) {
  trailing_ = std::move(bytes);
  return *this;
}

ContainerBuilder& ContainerBuilder::floatLiteral(uint16_t stageRegister, float x, float y, float z, float w) {
  return floatLiteralBits(stageRegister, {floatBits(x), floatBits(y), floatBits(z), floatBits(w)});
}

ContainerBuilder& ContainerBuilder::floatLiteralBits(uint16_t stageRegister, std::array<uint32_t, 4> bits) {
  RegisterEntry entry;
  // The address is left open here because it depends on the stage, which flags() may still change;
  // build() works it out.
  entry.kind = RegisterEntry::kStageFloat;
  entry.stageRegister = stageRegister;
  entry.values.assign(bits.begin(), bits.end());
  registerEntries_.push_back(std::move(entry));
  return *this;
}

// Constants are 16 bytes apart, so constant 256 gives 0x1300. The cast keeps only the low 16 bits
// of the address, which is enough for constants 0 to 511.
ContainerBuilder& ContainerBuilder::floatConstantWrite(uint32_t firstConstant, std::vector<uint32_t> values) {
  return registerWrite(uint16_t(kFloatBase + 16 * firstConstant), std::move(values));
}

ContainerBuilder& ContainerBuilder::boolWords(uint32_t firstWord, std::vector<uint32_t> values) {
  return registerWrite(uint16_t(kBoolBase + 4 * firstWord), std::move(values));
}

ContainerBuilder& ContainerBuilder::loopWords(uint32_t firstWord, std::vector<uint32_t> values) {
  return registerWrite(uint16_t(kLoopBase + 4 * firstWord), std::move(values));
}

// Entries keep the order of the calls, and the address is not checked, so writes outside the
// register ranges can be produced. The number of values is stored as a half-word and must stay
// below 65536.
ContainerBuilder& ContainerBuilder::registerWrite(uint16_t address, std::vector<uint32_t> values) {
  RegisterEntry entry;
  entry.address = address;
  entry.values = std::move(values);
  registerEntries_.push_back(std::move(entry));
  return *this;
}

// The marker takes 8 bytes. Entries added after it are still written and still counted in the list
// length.
ContainerBuilder& ContainerBuilder::registerListEnd(uint16_t address) {
  std::vector<uint8_t> bytes;
  appendBe16(bytes, address);
  appendBe16(bytes, 0);
  appendBe32(bytes, 0);
  return registerListBytes(std::move(bytes));
}

// The mask sits in the last half-word of the 8 bytes, where the end marker has 0; a mask of 0
// therefore gives the same bytes as registerListEnd().
ContainerBuilder& ContainerBuilder::maskedRegisterWrite(uint16_t address, uint16_t mask) {
  std::vector<uint8_t> bytes;
  appendBe16(bytes, address);
  appendBe16(bytes, 0);
  appendBe16(bytes, 0);
  appendBe16(bytes, mask);
  return registerListBytes(std::move(bytes));
}

// Raw bytes go into the same list as the writes to keep their place in the order. No padding
// follows them, so a length that is not a multiple of 4 shifts the entries after it.
ContainerBuilder& ContainerBuilder::registerListBytes(std::vector<uint8_t> bytes) {
  RegisterEntry entry;
  entry.kind = RegisterEntry::kRaw;
  entry.bytes = std::move(bytes);
  registerEntries_.push_back(std::move(entry));
  return *this;
}

ContainerBuilder& ContainerBuilder::emptyRegisterBlock() {
  forceRegisterBlock_ = true;
  return *this;
}

// The length lives in the block header, so overriding it forces a block to exist.
ContainerBuilder& ContainerBuilder::registerListLength(uint32_t value) {
  registerListLength_ = value;
  forceRegisterBlock_ = true;
  return *this;
}

// The order of the calls numbers the constants from 0, and nameOf refers to those numbers.
ContainerBuilder& ContainerBuilder::constant(ConstantSpec spec) {
  constants_.push_back(std::move(spec));
  return *this;
}

ContainerBuilder& ContainerBuilder::floatConstant(std::string name, uint16_t registerIndex, uint16_t registerCount) {
  ConstantSpec spec;
  spec.name = std::move(name);
  spec.registerSet = kRegisterSetFloat4;
  spec.registerIndex = registerIndex;
  spec.registerCount = registerCount;
  // Several registers are described as a matrix with one row per register, so a count of 4 gives 4
  // rows by 4 columns; a single register keeps the default four-component vector.
  if (registerCount > 1) {
    spec.typeClass = 3;  // D3DXPC_MATRIX_COLUMNS
    spec.rows = registerCount;
  }
  return constant(std::move(spec));
}

ContainerBuilder& ContainerBuilder::boolConstant(std::string name, uint16_t registerIndex, uint16_t registerCount) {
  ConstantSpec spec;
  spec.name = std::move(name);
  spec.registerSet = kRegisterSetBool;
  spec.registerIndex = registerIndex;
  spec.registerCount = registerCount;
  spec.typeClass = 0;  // D3DXPC_SCALAR
  spec.type = 1;       // D3DXPT_BOOL
  spec.columns = 1;
  // Several registers become an array of scalars, one element each, not a wider type.
  spec.elements = registerCount;
  return constant(std::move(spec));
}

ContainerBuilder& ContainerBuilder::intConstant(std::string name, uint16_t registerIndex, uint16_t registerCount) {
  ConstantSpec spec;
  spec.name = std::move(name);
  spec.registerSet = kRegisterSetInt4;
  spec.registerIndex = registerIndex;
  spec.registerCount = registerCount;
  // Class and columns keep their defaults, so each element is a vector of four integers.
  spec.type = 2;  // D3DXPT_INT
  spec.elements = registerCount;
  return constant(std::move(spec));
}

ContainerBuilder& ContainerBuilder::samplerConstant(std::string name, uint16_t registerIndex, uint16_t registerCount) {
  ConstantSpec spec;
  spec.name = std::move(name);
  spec.registerSet = kRegisterSetSampler;
  spec.registerIndex = registerIndex;
  spec.registerCount = registerCount;
  spec.typeClass = 4;  // D3DXPC_OBJECT
  spec.type = 12;      // D3DXPT_SAMPLER2D
  spec.columns = 1;
  spec.elements = registerCount;
  return constant(std::move(spec));
}

ContainerBuilder& ContainerBuilder::target(std::string text) {
  target_ = std::move(text);
  return *this;
}

ContainerBuilder& ContainerBuilder::emptyConstantTable() {
  forceConstantTable_ = true;
  return *this;
}

ContainerBuilder& ContainerBuilder::constantTableSize(uint32_t value) {
  constantTableSize_ = value;
  forceConstantTable_ = true;
  return *this;
}

// Changes only the count word. The entries and the offsets behind them still follow the constants
// really added, so a larger count makes a reader run on into the type info.
ContainerBuilder& ContainerBuilder::constantCount(uint32_t value) {
  constantCount_ = value;
  forceConstantTable_ = true;
  return *this;
}

ContainerBuilder& ContainerBuilder::constantInfoOffset(uint32_t value) {
  constantInfoOffset_ = value;
  forceConstantTable_ = true;
  return *this;
}

ContainerBuilder& ContainerBuilder::targetOffset(uint32_t value) {
  targetOffset_ = value;
  forceConstantTable_ = true;
  return *this;
}

ContainerBuilder& ContainerBuilder::programControl(uint32_t value) {
  programControl_ = value;
  return *this;
}

// Clears bit 18 before setting it, so passing false undoes an earlier true. A later
// programControl() call replaces the whole word and loses this bit.
ContainerBuilder& ContainerBuilder::readsVPos(bool value) {
  programControl_ = (programControl_ & ~(1u << 18)) | (value ? 1u << 18 : 0u);
  return *this;
}

ContainerBuilder& ContainerBuilder::exportedInterpolators(uint32_t count) {
  exportedInterpolators_ = count;
  return *this;
}

// Each field is cut to 4 bits, so a usage of 16 would turn into 0. Usage 5, index 2 and register 3
// pack to 0x352.
ContainerBuilder& ContainerBuilder::interpolator(uint8_t usage, uint8_t usageIndex, uint8_t register_, uint8_t extra) {
  return interpolatorWord(uint32_t(usageIndex & 0xF) | uint32_t(usage & 0xF) << 4 | uint32_t(register_ & 0xF) << 8 |
                          uint32_t(extra & 0xF) << 12);
}

ContainerBuilder& ContainerBuilder::interpolatorWord(uint32_t word) {
  interpolatorWords_.push_back(word);
  return *this;
}

// The slot keeps 12 bits and the other fields 4 each: slot 2, usage 3 and index 1 pack to 0x13002.
ContainerBuilder& ContainerBuilder::vertexFetch(uint16_t slot, uint8_t usage, uint8_t usageIndex, uint8_t extra) {
  return vertexFetchWord(uint32_t(slot & 0xFFF) | uint32_t(usage & 0xF) << 12 | uint32_t(usageIndex & 0xF) << 16 |
                         uint32_t(extra & 0xF) << 20);
}

ContainerBuilder& ContainerBuilder::vertexFetchWord(uint32_t word) {
  vertexFetchWords_.push_back(word);
  return *this;
}

ContainerBuilder& ContainerBuilder::pixelWord1Count(uint8_t count) {
  pixelWord1Count_ = count;
  return *this;
}

ContainerBuilder& ContainerBuilder::pixelWord6Mask(uint16_t mask) {
  pixelWord6Mask_ = mask;
  return *this;
}

ContainerBuilder& ContainerBuilder::vertexSkipWords(std::vector<uint32_t> words) {
  vertexSkipWords_ = std::move(words);
  return *this;
}

ContainerBuilder& ContainerBuilder::vertexSkipCount(uint32_t value) {
  vertexSkipCount_ = value;
  return *this;
}

ContainerBuilder& ContainerBuilder::vertexFetchCount(uint32_t value) {
  vertexFetchCount_ = value;
  return *this;
}

ContainerBuilder& ContainerBuilder::vertexInterpolatorCount(uint32_t value) {
  vertexInterpolatorCount_ = value;
  return *this;
}

// Overrides are applied in call order, so the last one for an index wins, and they also apply to a
// table given through bindingTableWords().
ContainerBuilder& ContainerBuilder::bindingWord(size_t index, uint32_t value) {
  bindingWordOverrides_.emplace_back(index, value);
  return *this;
}

ContainerBuilder& ContainerBuilder::bindingTableWords(std::vector<uint32_t> words) {
  bindingTableWords_ = std::move(words);
  return *this;
}

// The remainder keeps the slack below one word; a value of 4 means none.
ContainerBuilder& ContainerBuilder::bindingTableSlack(uint32_t bytes) {
  bindingTableSlack_ = bytes % 4;
  return *this;
}

std::vector<uint32_t> ContainerBuilder::bindingWords() const {
  std::vector<uint32_t> words;
  // Replacement words are taken as they are: no counts are derived and no minimum length is
  // enforced, which allows tables that are too short.
  if (bindingTableWords_) {
    words = *bindingTableWords_;
  } else if (!isVertex()) {
    uint32_t k = uint32_t(interpolatorWords_.size());
    words.assign(8, 0);
    words[0] = programControl_;
    // With three interpolators and no overrides, word 1 is 0x300 and word 6 is 0x7.
    words[1] = uint32_t(pixelWord1Count_.value_or(uint8_t(k))) << 8;
    // The mask has 16 bits, and from 16 entries on all of them are set; this also avoids a shift
    // by 32 or more, which is undefined.
    words[6] = pixelWord6Mask_.value_or(uint16_t(k >= 16 ? 0xFFFF : (1u << k) - 1));
    words.insert(words.end(), interpolatorWords_.begin(), interpolatorWords_.end());
  } else {
    uint32_t e = uint32_t(interpolatorWords_.size());
    // The field stores the count minus one, so zero entries must count as 1; otherwise the
    // subtraction would wrap and the field would read 15.
    uint32_t exported = exportedInterpolators_.value_or(std::max(e, 1u));
    words.assign(10, 0);
    // Bits 20 to 23 given through programControl() are dropped in favour of the count: 16 exports
    // store 15 there.
    words[0] = (programControl_ & ~0x00F00000u) | ((exported - 1) & 0xF) << 20;
    words[6] = vertexSkipCount_.value_or(uint32_t(vertexSkipWords_.size()));
    words[7] = vertexFetchCount_.value_or(uint32_t(vertexFetchWords_.size()));
    words[8] = vertexInterpolatorCount_.value_or(e);
    // The three lists must follow word 9 in this order, because only their lengths in words 6 to 8
    // tell where one ends and the next starts.
    words.insert(words.end(), vertexSkipWords_.begin(), vertexSkipWords_.end());
    words.insert(words.end(), vertexFetchWords_.begin(), vertexFetchWords_.end());
    words.insert(words.end(), interpolatorWords_.begin(), interpolatorWords_.end());
    // Without list entries there would be only the ten fixed words, a length the
    // vertex_binding_short case expects to be refused.
    if (words.size() < 11) words.resize(11, 0);
  }
  for (const auto& [index, value] : bindingWordOverrides_) {
    if (words.size() <= index) words.resize(index + 1, 0);
    words[index] = value;
  }
  return words;
}

std::vector<uint8_t> ContainerBuilder::build(ContainerLayout* layoutOut) const {
  ContainerLayout layout;
  // The header starts as zeros to reserve its 24 bytes, so that vector sizes are file offsets from
  // here on.
  std::vector<uint8_t> bytes(24, 0);

  if (forceRegisterBlock_ || !registerEntries_.empty()) {
    layout.registerBlock = uint32_t(bytes.size());
    bytes.resize(bytes.size() + 24, 0);
    layout.registerList = uint32_t(bytes.size());
    for (const RegisterEntry& entry : registerEntries_) {
      if (entry.kind == RegisterEntry::kRaw) {
        bytes.insert(bytes.end(), entry.bytes.begin(), entry.bytes.end());
        continue;
      }
      uint16_t address = entry.address;
      if (entry.kind == RegisterEntry::kStageFloat) {
        // Pixel literals use the upper half of the 512 constants: pixel register 3 is constant
        // 259, at address 0x1330, while vertex register 3 is at 0x0330.
        uint32_t constant = isVertex() ? entry.stageRegister : 256u + entry.stageRegister;
        address = uint16_t(kFloatBase + 16 * constant);
      }
      appendBe16(bytes, address);
      appendBe16(bytes, uint16_t(entry.values.size()));
      for (uint32_t value : entry.values) appendBe32(bytes, value);
    }
    // Taken before the padding, so the stored length covers the entries alone.
    layout.registerListEnd = uint32_t(bytes.size());
    putBe32(bytes, layout.registerBlock + 16,
            registerListLength_.value_or(layout.registerListEnd - layout.registerList));
    alignTo4(bytes);
  }

  if (forceConstantTable_ || !constants_.empty() || target_) {
    uint32_t count = uint32_t(constants_.size());
    uint32_t infoOffset = kTableHeaderSize;
    uint32_t typeOffset = infoOffset + kInfoSize * count;
    // The table is built on its own so that its vector positions are the base-relative offsets the
    // entries need. Names follow all info and type info: one constant has its type info at 48 and
    // its name at 64.
    std::vector<uint8_t> table(typeOffset + kTypeInfoSize * count, 0);
    std::vector<uint32_t> nameOffsets;
    for (const ConstantSpec& spec : constants_) {
      // An offset is pushed even for an entry that shares a name, to keep this list in step with
      // the constants. Such an entry stores no name, so nameOf must point at a constant that does.
      nameOffsets.push_back(uint32_t(table.size()));
      if (spec.nameOf) continue;
      table.insert(table.end(), spec.name.begin(), spec.name.end());
      table.push_back(0);
    }
    uint32_t targetAt = 0;
    if (target_) {
      targetAt = uint32_t(table.size());
      table.insert(table.end(), target_->begin(), target_->end());
      table.push_back(0);
    }
    putBe32(table, 0, kTableHeaderSize);
    // The Direct3D 9 version tokens for shader model 3.0, vertex and pixel.
    putBe32(table, 8, isVertex() ? 0xFFFE0300u : 0xFFFF0300u);
    putBe32(table, 12, constantCount_.value_or(count));
    putBe32(table, 16, constantInfoOffset_.value_or(infoOffset));
    putBe32(table, 24, targetOffset_.value_or(targetAt));
    for (uint32_t i = 0; i < count; ++i) {
      const ConstantSpec& spec = constants_[i];
      uint32_t info = infoOffset + kInfoSize * i;
      uint32_t type = typeOffset + kTypeInfoSize * i;
      // An explicit name offset wins, then the shared name, then the entry's own. nameOf is used
      // directly as an index and must be below the number of constants.
      putBe32(table, info, spec.nameOffset.value_or(nameOffsets[spec.nameOf.value_or(i)]));
      putBe16(table, info + 4, spec.registerSet);
      putBe16(table, info + 6, spec.registerIndex);
      putBe16(table, info + 8, spec.registerCount);
      putBe32(table, info + 12, spec.typeOffset.value_or(type));
      putBe16(table, type, spec.typeClass);
      putBe16(table, type + 2, spec.type);
      putBe16(table, type + 4, spec.rows);
      putBe16(table, type + 6, spec.columns);
      putBe16(table, type + 8, spec.elements);
    }
    layout.constantTable = uint32_t(bytes.size());
    layout.constantTableBase = layout.constantTable + 4;
    // The size leaves out its own word and the padding: one constant named "tint" gives 28 + 20 +
    // 16 + 5 = 69.
    layout.constantTableSize = constantTableSize_.value_or(uint32_t(table.size()));
    appendBe32(bytes, layout.constantTableSize);
    bytes.insert(bytes.end(), table.begin(), table.end());
    alignTo4(bytes);
  }

  std::vector<uint32_t> binding = bindingWords();
  // The file is aligned at this point, and the two resizes together add 4 bytes. A slack of 1 puts
  // 3 bytes before the table and 1 after it, so V stays a multiple of 4.
  if (bindingTableSlack_ != 0) bytes.resize(bytes.size() + 4 - bindingTableSlack_, 0);
  layout.bindingTable = uint32_t(bytes.size());
  layout.bindingWordCount = uint32_t(binding.size());
  for (uint32_t word : binding) appendBe32(bytes, word);
  bytes.resize(bytes.size() + bindingTableSlack_, 0);

  layout.virtualSize = uint32_t(bytes.size());
  layout.microcode = layout.virtualSize;
  std::vector<uint32_t> microcode = microcode_;
  // Fills a copy, as build() is const and may run several times on one builder with the same
  // result.
  if (microcode.empty()) microcode.assign(3, 0);
  for (uint32_t word : microcode) appendBe32(bytes, word);
  // Measured before the trailing bytes are added, which keeps them outside P.
  layout.physicalSize = uint32_t(bytes.size()) - layout.virtualSize;
  bytes.insert(bytes.end(), trailing_.begin(), trailing_.end());
  layout.fileSize = bytes.size();

  bytes[0] = magic_[0];
  bytes[1] = magic_[1];
  bytes[2] = magic_[2];
  bytes[3] = flags_;
  putBe32(bytes, 4, virtualSize_.value_or(layout.virtualSize));
  putBe32(bytes, 8, physicalSize_.value_or(layout.physicalSize));
  // A part that was not written has offset 0 in the layout, and that 0 goes into the header unless
  // it is overridden.
  putBe32(bytes, 12, registerBlockOffset_.value_or(layout.registerBlock));
  putBe32(bytes, 16, constantTableOffset_.value_or(layout.constantTable));
  putBe32(bytes, 20, bindingTableOffset_.value_or(layout.bindingTable));

  if (layoutOut) *layoutOut = layout;
  return bytes;
}

ContainerLayout ContainerBuilder::layout() const {
  // Runs a whole build and drops the bytes, so the positions match what build() gives for the same
  // settings.
  ContainerLayout layout;
  build(&layout);
  return layout;
}

ShaderContainer ContainerBuilder::read() const {
  std::vector<uint8_t> bytes = build();
  ContainerReadResult result = readShaderContainer(bytes.data(), bytes.size());
  // ADD_FAILURE does not stop the test, so the caller goes on with the container returned below.
  if (!result.ok) ADD_FAILURE() << "container builder produced an unreadable container: " << result.error;
  return result.container;
}

}  // namespace quillwork::test
