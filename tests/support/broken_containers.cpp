/*
 * Produces malformed shader containers paired with the error text expected for them. The cases do
 * not depend on one another: they come from fresh builders or from cutting bytes off one good
 * container, with a field, offset, count or length set wrong. Where a bad offset depends on the
 * layout, a builder with the same contents is measured first and the override is applied to a
 * second one. The default pixel container is 24 header bytes plus eight binding words, so V = 56,
 * P = 12 and the file has 68 bytes.
 */
#include "support/broken_containers.h"

#include "support/container_builder.h"

namespace quillwork::test {
namespace {

// Four words fill exactly one 16-byte float constant, so cases that use them are wrong only in
// their address.
std::vector<uint32_t> fourValues() { return {floatBits(1), floatBits(2), floatBits(3), floatBits(4)}; }

// A named constant whose name or type info offset is overridden; the layout
// does not depend on the override, so it is measured without it first.
std::vector<uint8_t> constantWithOffsets(bool nameAtEnd, bool typePastEnd) {
  // The measured and the built container must hold the same slot and a name of the same length, or
  // the offsets computed below would miss their boundaries.
  auto base = [] { return ContainerBuilder::pixel().emptySlots(1); };
  ContainerLayout layout = base().floatConstant("tint", 0).layout();
  ConstantSpec spec;
  spec.name = "tint";
  // Name and type offsets count from the table base, not the file start. Here V = 132 and the base
  // is 28, giving 104; the name offset becomes 116, which is byte 144 = V + P, and the type offset
  // 89, which is byte 117, so 16 bytes end at 133.
  uint32_t fromBase = layout.virtualSize - layout.constantTableBase;
  // A name starting exactly at V + P has no room for its terminator.
  if (nameAtEnd) spec.nameOffset = fromBase + layout.physicalSize;
  // Type info ending one byte past the metadata area.
  if (typePastEnd) spec.typeOffset = fromBase - 15;
  return base().constant(spec).build();
}

}  // namespace

ContainerBuilder constantsSharingOneName(size_t count, size_t nameLength) {
  ContainerBuilder builder = ContainerBuilder::pixel();
  // Without this return a count of zero would still yield one entry, because the first constant is
  // added outside the loop.
  if (count == 0) return builder;
  builder.floatConstant(std::string(nameLength, 'n'), 0);
  ConstantSpec shared;
  // Entry 0 is the one that stores the name; the others only repeat its offset, so the file grows
  // by 36 bytes per entry whatever the name length.
  shared.nameOf = 0;
  for (size_t i = 1; i < count; ++i) builder.constant(shared);
  return builder;
}

std::vector<BrokenContainer> brokenContainers() {
  std::vector<BrokenContainer> cases;
  auto add = [&](std::string name, std::vector<uint8_t> bytes, std::string message) {
    cases.push_back({std::move(name), std::move(bytes), std::move(message)});
  };

  std::vector<uint8_t> good = ContainerBuilder::pixel().build();
  ContainerLayout goodLayout = ContainerBuilder::pixel().layout();

  add("empty", {}, "container shorter than its header");
  // 23 bytes is one short of the 24-byte header.
  add("short_header", std::vector<uint8_t>(good.begin(), good.begin() + 23), "container shorter than its header");
  add("bad_magic", ContainerBuilder::pixel().magic(0x10, 0x2A, 0x0F).build(),
      "not a 2005 XDK shader container (bad magic)");
  add("virtual_size_below_header", ContainerBuilder::pixel().virtualSize(20).build(), "bad virtual or physical size");
  // 14 is not a multiple of 4, while 16 below is, but is not a whole number of 12-byte slots; the
  // two values separate the two messages.
  add("physical_size_unaligned", ContainerBuilder::pixel().physicalSize(14).build(), "bad virtual or physical size");
  add("physical_size_zero", ContainerBuilder::pixel().physicalSize(0).build(),
      "microcode size is not a multiple of 12 bytes");
  add("physical_size_not_slots", ContainerBuilder::pixel().physicalSize(16).build(),
      "microcode size is not a multiple of 12 bytes");
  add("truncated_microcode", std::vector<uint8_t>(good.begin(), good.end() - 1),
      "container runs past the end of its data");
  // This leaves 28 bytes before V, but a size word and the 28-byte table header need 32.
  add("constant_table_offset", ContainerBuilder::pixel().constantTableOffset(goodLayout.virtualSize - 28).build(),
      "constant table offset out of range");
  add("binding_table_offset_zero", ContainerBuilder::pixel().bindingTableOffset(0).build(),
      "binding table offset out of range");
  // Three bytes before V cannot hold even one binding word.
  add("binding_table_offset_end", ContainerBuilder::pixel().bindingTableOffset(goodLayout.virtualSize - 3).build(),
      "binding table offset out of range");
  // This leaves 20 bytes before V, less than the 24-byte block header.
  add("register_block_offset", ContainerBuilder::pixel().registerBlockOffset(goodLayout.virtualSize - 20).build(),
      "register block out of range");
  add("register_list_length", ContainerBuilder::pixel().emptyRegisterBlock().registerListLength(0x10000).build(),
      "register block list out of range");
  add("masked_register_write", ContainerBuilder::pixel().maskedRegisterWrite(0x1300, 0x000F).build(),
      "masked register writes are not supported");
  // The entry takes 4 + 16 = 20 bytes, but the stated length of 16 cuts off its fourth value.
  add("register_write_past_list",
      ContainerBuilder::pixel().floatLiteral(0, 1, 2, 3, 4).registerListLength(4 + 4 * 3).build(),
      "register write list runs past the block");
  // 0x1308 lies 8 bytes into the 16-byte constant that starts at 0x1300.
  add("float_write_unaligned_address", ContainerBuilder::pixel().registerWrite(0x1308, fourValues()).build(),
      "register write not aligned to float constants");
  add("float_write_partial_constant", ContainerBuilder::pixel().registerWrite(0x1300, {1, 2, 3}).build(),
      "register write not aligned to float constants");
  {
    std::vector<uint32_t> eight = fourValues();
    eight.insert(eight.end(), eight.begin(), eight.end());
    // 0x22F0 is constant 511, the last one (0x0300 + 16 * 511). The first four values fit and the
    // next four would land on 0x2300, where the bool words begin.
    add("float_write_past_constants", ContainerBuilder::pixel().registerWrite(0x22F0, eight).build(),
        "register write past the float constants");
  }
  // 0x0300 is constant 0, in the vertex half; 0x1300 in the next case is constant 256, the first
  // of the pixel half.
  add("float_write_other_stage_pixel", ContainerBuilder::pixel().registerWrite(0x0300, fourValues()).build(),
      "literal constant register outside this stage's range");
  add("float_write_other_stage_vertex", ContainerBuilder::vertex().registerWrite(0x1300, fourValues()).build(),
      "literal constant register outside this stage's range");
  // 0x231C is the eighth bool word, so the second value would fall on 0x2320, the first loop word.
  add("bool_write_past_words", ContainerBuilder::pixel().registerWrite(0x231C, {1, 2}).build(),
      "bool constant write out of range");
  add("bool_write_unaligned", ContainerBuilder::pixel().registerWrite(0x2302, {1}).build(),
      "bool constant write out of range");
  // 0x239C is loop word 31 (0x2320 + 4 * 31); the first value fits and the second does not.
  add("loop_write_past_words", ContainerBuilder::pixel().registerWrite(0x239C, {1, 2}).build(),
      "loop constant write out of range");
  add("register_write_outside", ContainerBuilder::pixel().registerWrite(0x2400, {1}).build(),
      "register write outside the shader constants (offset 9216)");
  // The four values end exactly at 0x0300, so the write touches no float constant. The offset in
  // the message is decimal: 0x02F0 is 752.
  add("register_write_below_floats", ContainerBuilder::pixel().registerWrite(0x02F0, fourValues()).build(),
      "register write outside the shader constants (offset 752)");
  add("constant_table_size", ContainerBuilder::pixel().floatConstant("tint", 0).constantTableSize(0x10000).build(),
      "constant table size out of range");
  {
    // The info array moved to the last 20 bytes of the metadata: its first
    // entry reads (zero words: an empty name at the table base), the second
    // runs past V.
    ContainerLayout layout = ContainerBuilder::pixel().emptyConstantTable().layout();
    // With V = 88 and the base at 28 the offset is 40, so the first entry covers bytes 68 to 87
    // and the second would start at V.
    add("constant_info_count",
        ContainerBuilder::pixel()
            .emptyConstantTable()
            .constantCount(2)
            .constantInfoOffset(layout.virtualSize - layout.constantTableBase - 20)
            .build(),
        "constant info out of range");
  }
  // Added to a base of 28 in 32 bits, this offset would wrap round to 12 and look like a position
  // inside the file.
  add("constant_info_offset", ContainerBuilder::pixel().floatConstant("tint", 0).constantInfoOffset(0xFFFFFFF0u).build(),
      "constant info out of range");
  add("constant_name", constantWithOffsets(true, false), "constant name out of range");
  add("constant_type_info", constantWithOffsets(false, true), "constant type info out of range");
  // 100 entries sharing a 10,486-byte name: 24 bytes over the budget of names.
  add("constant_names_over_budget", constantsSharingOneName(100, 10486).build(),
      "constant names longer than 1 MiB in total");
  add("pixel_binding_short", ContainerBuilder::pixel().bindingTableWords({0, 0, 0, 0, 0, 0, 0}).build(),
      "pixel binding table too short");
  add("pixel_interpolators_missing", ContainerBuilder::pixel().interpolator(kUsageTexcoord, 0, 0).pixelWord1Count(2).build(),
      "pixel interpolator list out of range");
  add("pixel_interpolator_usage", ContainerBuilder::pixel().interpolatorWord(14 << 4).build(),
      "interpolator with an unknown usage");
  add("vertex_binding_short", ContainerBuilder::vertex().bindingTableWords(std::vector<uint32_t>(10, 0)).build(),
      "vertex binding table too short");
  // Ten fixed words and one fetch word make 11, while a fetch count of 3 calls for 13.
  add("vertex_lists_past_table", ContainerBuilder::vertex().vertexFetch(0, kUsagePosition, 0).vertexFetchCount(3).build(),
      "vertex binding table lists out of range");
  // Two slots are numbered 0 and 1, so 2 is the first address past the microcode.
  add("vfetch_slot", ContainerBuilder::vertex().emptySlots(2).vertexFetch(2, kUsagePosition, 0).build(),
      "vfetch binding address outside the microcode");
  add("vfetch_usage", ContainerBuilder::vertex().vertexFetchWord(15 << 12).build(),
      "vfetch binding with an unknown usage");
  add("vertex_interpolator_usage", ContainerBuilder::vertex().interpolatorWord(15 << 4).build(),
      "interpolator with an unknown usage");
  return cases;
}

}  // namespace quillwork::test
