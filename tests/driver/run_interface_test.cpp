/*
 * Checks the text form of a ShaderInterface, which buildInterfaceLine turns into a single JSON
 * object. The tests fill a record by hand and compare either the whole line, which pins the key
 * order and the number formats, or a fragment when one field matters. The last test takes its
 * record from translateShader instead, so it covers the way from a built container to the line.
 * The escaping of free text has a table of its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/interface_line.h"
#include "hlsl/translate_shader.h"
#include "support/container_builder.h"

namespace quillwork {
namespace {

// The end of the line for a record that leaves these fields untouched, so it also pins their
// defaults: zero for the numbers and false for the flags. It starts with a comma because it
// follows the bracket that closes the interpolators array.
constexpr const char* kEmptyTail =
    ",\"pixelOutputs\":0,\"exportedInterpolators\":0,\"readInterpolators\":0,\"tempRegisters\":0,"
    "\"generalControlFlow\":false,\"dynamicRegisters\":false,\"readsVPos\":false}";

TEST(InterfaceRecords, EscapingOfFreeText) {
  struct Case {
    std::string in, out;
  };
  // A quote or backslash gains a backslash, while the control bytes here become one space each.
  // The NUL case passes its length, 3 + 1 + 4 = 8, because a string built from the bare literal
  // would end at the NUL. Where a tab cuts a sequence short, 0xE2 0x9C never gets its third byte,
  // so both bytes are escaped singly and the tab still becomes a space.
  Case cases[] = {
      {"plain_name", "plain_name"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"tab\there", "tab here"},
      {std::string("nul\0byte", 8), "nul byte"},
      {"\n\r\x1F", "   "},
      // UTF-8 stays; each byte of what is not UTF-8 becomes the code point of
      // that value, so the record still parses.
      {"high \xC3\xA9 \xE2\x9C\x93 bytes", "high \xC3\xA9 \xE2\x9C\x93 bytes"},
      {"high \x80\xFF\xC3\xA9 bytes", "high \\u0080\\u00ff\xC3\xA9 bytes"},
      {"caf\xE9", "caf\\u00e9"},
      {"\xE2\x9C\t", "\\u00e2\\u009c "},
      {"slash / and \x7F", "slash / and \x7F"},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeJsonText(c.in), c.out) << c.in;
}

TEST(InterfaceRecords, ShaderWithNothingHasEmptyArrays) {
  ShaderInterface record;
  record.stage = 1;
  // Printed as "key", while the microcode hash is printed as "ucodeHash"; the values differ so
  // that a swap would show.
  record.containerHash = 0x5678;
  record.microcodeHash = 0x1234;
  record.instructions = 2;
  EXPECT_EQ(buildInterfaceLine("plain", record),
            std::string("{\"name\":\"plain\",\"kind\":\"PS\",\"key\":\"0000000000005678\","
                        "\"ucodeHash\":\"0000000000001234\",\"instructions\":2,"
                        "\"constants\":[],\"floatLiterals\":[],\"vertexInputs\":[],\"samplers\":[],"
                        "\"interpolators\":[]") +
                kEmptyTail);
}

TEST(InterfaceRecords, EveryKeyInOrderWithItsFormat) {
  ShaderInterface record;
  record.stage = 0;
  record.containerHash = 0x0123456789ABCDEFull;
  record.microcodeHash = 0xFEDCBA9876543210ull;
  record.instructions = 300;
  record.readsVPos = true;
  // Name, set, register, count. Sets 0 to 3 print as bool, int4, float4 and sampler, and 7 falls
  // to sampler as well.
  record.constants = {{"World\"View\\", 2, 4, 4}, {"flags", 0, 1, 1}, {"count", 1, 0, 1}, {"tex", 3, 0, 1},
                      {"odd", 7, 255, 2}};
  // Register 5 stands twice because the list is printed as given, neither sorted nor made unique.
  record.floatLiteralRegisters = {5, 200, 5};
  // The second number picks the semantic and the third is its index: 5 and 1 give TEXCOORD1, while
  // 200 has no name and gives UNKNOWN12.
  record.bindings.vertexInputs = {{0, 0, 0, 0}, {0, 5, 1, 0}, {0, 200, 12, 0}};
  // Slot, then dimension; 9 prints as Cube, just as 3 does.
  record.bindings.samplers = {{0, 0}, {1, 1}, {2, 2}, {31, 3}, {4, 9}};
  record.pixelOutputs = 0;
  record.exportedInterpolators = 3;
  // Printed in decimal, unlike the hashes: 9 * 65536 + 1 = 589825.
  record.readInterpolators = 0x90001;
  record.tempRegisters = 17;
  record.generalControlFlow = true;
  record.dynamicRegisters = true;
  // Usage, index, register: {10, 1, 3} reads COLOR1@r3.
  record.interpolators = {{5, 0, 1}, {10, 1, 3}, {14, 2, 15}};
  EXPECT_EQ(buildInterfaceLine("name\twith \"quote\"", record),
            "{\"name\":\"name with \\\"quote\\\"\",\"kind\":\"VS\",\"key\":\"0123456789ABCDEF\","
            "\"ucodeHash\":\"FEDCBA9876543210\","
            "\"instructions\":300,"
            "\"constants\":[{\"name\":\"World\\\"View\\\\\",\"set\":\"float4\",\"reg\":4,\"count\":4},"
            "{\"name\":\"flags\",\"set\":\"bool\",\"reg\":1,\"count\":1},"
            "{\"name\":\"count\",\"set\":\"int4\",\"reg\":0,\"count\":1},"
            "{\"name\":\"tex\",\"set\":\"sampler\",\"reg\":0,\"count\":1},"
            "{\"name\":\"odd\",\"set\":\"sampler\",\"reg\":255,\"count\":2}],"
            "\"floatLiterals\":[5,200,5],"
            "\"vertexInputs\":[\"POSITION0\",\"TEXCOORD1\",\"UNKNOWN12\"],"
            "\"samplers\":[{\"slot\":0,\"dim\":\"1D\"},{\"slot\":1,\"dim\":\"2D\"},{\"slot\":2,\"dim\":\"3D\"},"
            "{\"slot\":31,\"dim\":\"Cube\"},{\"slot\":4,\"dim\":\"Cube\"}],"
            "\"interpolators\":[\"TEXCOORD0@r1\",\"COLOR1@r3\",\"UNKNOWN2@r15\"],"
            "\"pixelOutputs\":0,\"exportedInterpolators\":3,\"readInterpolators\":589825,\"tempRegisters\":17,"
            "\"generalControlFlow\":true,\"dynamicRegisters\":true,\"readsVPos\":true}");
}

TEST(InterfaceRecords, HashKeepsLeadingZerosAndUpperCase) {
  struct Case {
    uint64_t hash;
    const char* text;
  };
  // The width is fixed at 16 digits, so the six digits of 0xABCDEF get ten zeros in front.
  Case cases[] = {{0, "0000000000000000"}, {0xABCDEFull, "0000000000ABCDEF"},
                  {0x0FFFFFFFFFFFFFFFull, "0FFFFFFFFFFFFFFF"}, {~0ull, "FFFFFFFFFFFFFFFF"}};
  for (const Case& c : cases) {
    ShaderInterface record;
    record.microcodeHash = c.hash;
    record.containerHash = c.hash;
    std::string line = buildInterfaceLine("n", record);
    EXPECT_NE(line.find(std::string("\"ucodeHash\":\"") + c.text + "\","), std::string::npos) << line;
    EXPECT_NE(line.find(std::string("\"key\":\"") + c.text + "\","), std::string::npos) << line;
  }
}

TEST(InterfaceRecords, LargeCountsArePlainDecimal) {
  ShaderInterface record;
  record.instructions = 357913941;
  // Above 2147483647, so a signed 32-bit conversion on the way would print a negative number.
  record.tempRegisters = 4000000000u;
  std::string line = buildInterfaceLine("n", record);
  EXPECT_NE(line.find("\"instructions\":357913941,"), std::string::npos) << line;
  EXPECT_NE(line.find("\"tempRegisters\":4000000000,"), std::string::npos) << line;
}

TEST(InterfaceRecords, FromARealContainer) {
  ShaderContainer container = test::ContainerBuilder::pixel()
                                  .floatConstant("tint", 0, 2)
                                  .floatLiteral(5, 1, 2, 3, 4)
                                  .interpolator(kUsageTexcoord, 0, 1)
                                  .read();
  TranslationResult translation = translateShader(container);
  ASSERT_TRUE(translation.ok) << translation.error;
  std::string line = buildInterfaceLine("p", translation.shaderInterface);
  EXPECT_NE(line.find("\"constants\":[{\"name\":\"tint\",\"set\":\"float4\",\"reg\":0,\"count\":2}],"
                      "\"floatLiterals\":[5],"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("\"interpolators\":[\"TEXCOORD0@r1\"]"), std::string::npos) << line;
}

}  // namespace
}  // namespace quillwork
