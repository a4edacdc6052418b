/*
 * Checks the HLSL prelude as plain text, without compiling or running a shader. Small parsers
 * built on regular expressions turn the text into lines, function definitions, cbuffer members and
 * table values, and the tests compare these with the renderer's header and with lists written out
 * here. The parsers accept only the prelude's own layout, so a harmless change of formatting can
 * fail a test. A second group of tests covers the pieces the prelude is cut into and the choice of
 * pieces for a given shader.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "hlsl/prelude.h"
#include "support/text_compare.h"
#include "tzshaders/abi.h"

namespace quillwork {
namespace {

using tzshaders::BindingSlot;
using tzshaders::TZDrawConstants;

// The prelude's lines without their CR LF ends (the line-end test below
// checks that every line has one).
std::vector<std::string> preludeLines() {
  // Text after the last line feed is dropped by splitLines, so an unterminated last line would not
  // be seen by the tests that use these lines.
  std::vector<std::string> lines = test::splitLines(preludeText());
  for (std::string& line : lines) {
    if (line.ends_with('\r')) line.pop_back();
  }
  return lines;
}

// Strips spaces and tabs at both ends; a blank line gives an empty string, which callers use as
// their test for blankness.
std::string trimmed(std::string_view s) {
  size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  size_t last = s.find_last_not_of(" \t");
  return std::string(s.substr(first, last - first + 1));
}

// A function defined at file scope: "type tz_Name(params)" on one line, the
// body from the next "{" to the "}" in column 0.
struct FunctionDefinition {
  std::string returnType;
  std::string name;
  std::string parameterTypes;  // "float4, float"
  // Zero-based index into preludeLines(), used to compare positions.
  size_t line = 0;
  // Starts with the line of the opening brace and leaves out the closing one. Lines are joined
  // with a bare line feed.
  std::string body;
};

// Finds definitions by matching whole lines, so a prototype ending in a semicolon, an indented
// head or one split over lines is passed over. For example, "float tz_Muls(float a, float b)"
// gives the return type "float" and the parameter types "float, float". The checks are EXPECT
// because ASSERT can only be used in a function that returns void.
std::vector<FunctionDefinition> functionDefinitions() {
  static const std::regex kHead(R"(^(\w+) (tz_\w+)\(([^)]*)\)$)");
  static const std::regex kParameter(R"(^\s*(\w+) \w+\s*$)");
  std::vector<std::string> lines = preludeLines();
  std::vector<FunctionDefinition> found;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    if (!std::regex_match(lines[i], m, kHead)) continue;
    FunctionDefinition f{m[1], m[2], "", i, ""};
    std::string params = m[3];
    size_t start = 0;
    // Cuts the list at commas. In "float4 v, uint i" the second part is " uint i", whose leading
    // space the pattern allows. A parameter must be exactly a type and a name; a qualifier or an
    // array suffix fails the check.
    while (start < params.size()) {
      size_t comma = params.find(',', start);
      if (comma == std::string::npos) comma = params.size();
      std::smatch p;
      std::string one = params.substr(start, comma - start);
      EXPECT_TRUE(std::regex_match(one, p, kParameter)) << lines[i];
      if (!f.parameterTypes.empty()) f.parameterTypes += ", ";
      f.parameterTypes += p[1];
      start = comma + 1;
    }
    // Only a closing brace alone in column 0 ends the body, so indented inner braces do not.
    for (size_t j = i + 1; j < lines.size() && lines[j] != "}"; ++j) f.body += lines[j] + "\n";
    found.push_back(f);
  }
  return found;
}

// Parameter names are left out, so renaming a parameter does not change the signature. The spacing
// must match the strings in the expected set below.
std::string signature(const FunctionDefinition& f) {
  return f.returnType + " " + f.name + "(" + f.parameterTypes + ")";
}

TEST(Prelude, IsAsciiWithCrLfLineEndsOnly) {
  std::string_view text = preludeText();
  ASSERT_GE(text.size(), 2u);
  for (size_t i = 0; i < text.size(); ++i) {
    // The unsigned cast keeps bytes from 0x80 up from turning negative where char is signed, so
    // the message shows their real value.
    unsigned char c = static_cast<unsigned char>(text[i]);
    ASSERT_TRUE((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\r' || c == '\n')
        << "byte " << int(c) << " at " << i;
    // The pairing is checked from both sides: a CR needs an LF after it, and an LF needs a CR
    // before it. Either check alone would let the other kind of lone character through.
    if (c == '\r') {
      ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "lone CR at " << i;
    }
    if (c == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "lone LF at " << i;
    }
  }
  EXPECT_TRUE(text.ends_with("\r\n"));
}

TEST(Prelude, IsOneObjectAcrossCallsAndThreads) {
  constexpr int kThreads = 8;
  std::vector<const char*> seen(kThreads, nullptr);
  std::vector<size_t> sizes(kThreads, 0);
  // The threads spin on a flag rather than meet at a std::latch: the latch's
  // atomic wait can miss its wake-up in MinGW's libstdc++ 12, which has no
  // platform wait, and the suite then hangs under Wine.
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop variable moves on while the thread runs.
    // Each thread writes only its own elements, and they are read after the joins, so no lock is
    // needed.
    threads.emplace_back([&, i] {
      // Counts down from kThreads; nobody passes the loop below until the last thread has arrived,
      // which brings the calls to preludeText close together.
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      std::string_view text = preludeText();
      seen[i] = text.data();
      sizes[i] = text.size();
    });
  }
  for (std::thread& t : threads) t.join();
  std::string_view text = preludeText();
  // data() gives plain pointers, so this compares addresses, not characters: an equal copy of the
  // text would fail.
  EXPECT_EQ(preludeText().data(), text.data());
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(seen[i], text.data());
    EXPECT_EQ(sizes[i], text.size());
  }
}

TEST(Prelude, IsWrappedInItsIncludeGuard) {
  std::vector<std::string> lines = preludeLines();
  while (!lines.empty() && trimmed(lines.back()).empty()) lines.pop_back();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "#ifndef TZ_COMMON_HLSLI");
  EXPECT_EQ(lines[1], "#define TZ_COMMON_HLSLI");
  EXPECT_EQ(lines.back(), "#endif");
}

TEST(Prelude, OpeningCommentStatesPurposeContractToolchainAndBindingsInOrder) {
  std::vector<std::string> lines = preludeLines();
  // Skips the two lines of the include guard. The comment then runs to the first line that does
  // not start with two slashes.
  size_t i = 2;
  while (i < lines.size() && trimmed(lines[i]).empty()) ++i;
  std::string comment;
  for (; i < lines.size() && lines[i].starts_with("//"); ++i) comment += lines[i] + "\n";
  const std::vector<std::string> inOrder = {
      "prelude",    "include/tzshaders/abi", "kAbiVersion", "DXC",        "HLSL 2021",
      "vs_6_0",     "ps_6_0",                "SPIR-V",      "Vulkan 1.2", "b0, space0",
      "b1, space0", "b2, space0",            "b3, space0",  "t0, space1", "t0, space2",
      "t0, space3", "t0, space4",            "s0, space5",  "t0, space6"};
  // The search resumes after the previous match, which is what enforces the order. Lines are
  // joined with line feeds, so a phrase that wraps onto a second line is not found.
  size_t at = 0;
  for (const std::string& phrase : inOrder) {
    size_t found = comment.find(phrase, at);
    ASSERT_NE(found, std::string::npos) << "'" << phrase << "' missing or out of order in:\n" << comment;
    at = found + phrase.size();
  }
}

struct ExpectedBinding {
  std::string declaration;  // what precedes " : register(...)"
  char registerKind;
  BindingSlot slot;
};

TEST(Prelude, DeclaresEveryBindingAtTheRegisterAndSpaceOfTheRendererHeader) {
  using namespace tzshaders;
  // The slots and array sizes come from the renderer's header, so changing a constant there fails
  // this test until the prelude's text is changed as well.
  const std::vector<ExpectedBinding> expected = {
      {"cbuffer TZVertexConstants", 'b', kVertexConstantsSlot},
      {"cbuffer TZPixelConstants", 'b', kPixelConstantsSlot},
      {"cbuffer TZDrawConstants", 'b', kDrawConstantsSlot},
      // The arrays have the sizes the renderer's layout is told.
      {"Texture2D<float4> tz_Tex2D[" + std::to_string(kTexture2DCount) + "]", 't', kTexture2DSlot},
      {"Texture3D<float4> tz_Tex3D[" + std::to_string(kTexture3DCount) + "]", 't', kTexture3DSlot},
      {"TextureCube<float4> tz_TexCube[" + std::to_string(kTextureCubeCount) + "]", 't', kTextureCubeSlot},
      {"Texture2DArray<float4> tz_Tex2DArray[" + std::to_string(kTexture2DArrayCount) + "]", 't',
       kTexture2DArraySlot},
      {"SamplerState tz_Sampler[" + std::to_string(kSamplerCount) + "]", 's', kSamplerSlot},
      {"ByteAddressBuffer tz_Buffer[" + std::to_string(kVertexBufferCount) + "]", 't', kVertexBufferSlot},
  };
  // The semicolon is optional because a cbuffer head has none while a resource declaration does.
  // The groups are the declaration, the register kind, the register and the space, so ":
  // register(s0, space5);" is stored as "s0,5".
  static const std::regex kBinding(R"(^(.*\S) : register\(([bts])(\d+), space(\d+)\);?$)");
  std::map<std::string, std::string> declared;
  for (const std::string& line : preludeLines()) {
    std::smatch m;
    if (line.starts_with("//") || !std::regex_match(line, m, kBinding)) continue;
    // A failed emplace means that the same declaration occurs twice.
    EXPECT_TRUE(declared.emplace(m[1], std::string(m[2]) + m[3].str() + "," + m[4].str()).second) << line;
  }
  // This has to come before the loop, because declared[...] adds an empty entry for a missing name
  // and so would change the size. It also catches a binding that the list does not have.
  EXPECT_EQ(declared.size(), expected.size());
  for (const ExpectedBinding& b : expected) {
    std::string want = std::string(1, b.registerKind) + std::to_string(b.slot.registerIndex) + "," +
                       std::to_string(b.slot.space);
    EXPECT_EQ(declared[b.declaration], want) << b.declaration;
  }
  // The render-scale buffer belongs to the generated code.
  for (const std::string& line : preludeLines()) EXPECT_FALSE(line.starts_with("cbuffer TZScaleConstants"));
}

// Members of one cbuffer block: "type name[count];" with the offset each
// gets when every member is a 16-byte vector or an array of them.
struct CbufferMember {
  std::string type;
  std::string name;
  size_t offset = 0;
  size_t size = 0;
};

// Adds up offsets from the text and stores the block's size in bytes in *total. It cannot use
// ASSERT, as it returns a value, so after a failed check it goes on with what it has; a block that
// is not found gives no members and a total of 0.
std::vector<CbufferMember> cbufferMembers(const std::string& cbuffer, size_t* total) {
  static const std::regex kMember(R"(^\s*(\w+) (\w+)(?:\[(\d+)\])?;\s*(//.*)?$)");
  std::vector<std::string> lines = preludeLines();
  std::vector<CbufferMember> members;
  size_t offset = 0;
  // The space after the name in the search below keeps a longer name with the same beginning from
  // matching.
  size_t i = 0;
  while (i < lines.size() && !lines[i].starts_with("cbuffer " + cbuffer + " ")) ++i;
  EXPECT_LT(i, lines.size()) << cbuffer;
  if (i < lines.size()) ++i;
  if (i < lines.size()) {
    EXPECT_EQ(lines[i], "{");
    ++i;
  }
  for (; i < lines.size() && lines[i] != "};"; ++i) {
    std::smatch m;
    if (trimmed(lines[i]).empty()) continue;
    EXPECT_TRUE(std::regex_match(lines[i], m, kMember)) << lines[i];
    // A failed match leaves m empty. The line has been reported already, so it is skipped.
    if (m.empty()) continue;
    size_t count = m[3].matched ? std::stoul(m[3]) : 1;
    // The plain sum of offsets holds only for these types: they fill 16-byte registers exactly, so
    // HLSL adds no padding. A member with [8] takes 16 * 8 = 128 bytes and moves the next offset
    // by 128.
    EXPECT_TRUE(m[1] == "uint4" || m[1] == "float4") << "not a 16-byte vector: " << lines[i];
    members.push_back({m[1], m[2], offset, 16 * count});
    offset += 16 * count;
  }
  *total = offset;
  return members;
}

// The macro below fills this by position, so the order of the fields matters.
struct HostMember {
  std::string name;
  size_t offset;
  size_t size;
  std::string type;
};

// Array dimensions are stripped first, so an array reports its element type. Whatever is not Uint4
// is reported as "float4".
template <typename T>
constexpr const char* vectorTypeName() {
  return std::is_same_v<std::remove_all_extents_t<T>, tzshaders::Uint4> ? "uint4" : "float4";
}

// A macro is needed because the member's name serves as a string and also as an operand of
// offsetof, sizeof and decltype.
#define QW_HOST_MEMBER(m) \
  HostMember { #m, offsetof(TZDrawConstants, m), sizeof(TZDrawConstants::m), vectorTypeName<decltype(TZDrawConstants::m)>() }

TEST(Prelude, DrawConstantMembersLieWhereTheRendererStructPutsThem) {
  // Compared with the prelude's members by index, so the entries must stand in the order in which
  // the cbuffer declares them.
  const std::vector<HostMember> host = {
      QW_HOST_MEMBER(tz_Bool),      QW_HOST_MEMBER(tz_Loop),        QW_HOST_MEMBER(tz_TextureIndex),
      QW_HOST_MEMBER(tz_VSSampler), QW_HOST_MEMBER(tz_PSSampler),   QW_HOST_MEMBER(tz_VertexFetch),
      QW_HOST_MEMBER(tz_ClipPlane), QW_HOST_MEMBER(tz_NdcScale),    QW_HOST_MEMBER(tz_NdcOffset),
      QW_HOST_MEMBER(tz_Flags)};
  size_t total = 0;
  std::vector<CbufferMember> members = cbufferMembers("TZDrawConstants", &total);
  // Fatal on purpose of the loop below, which indexes both lists by the same i.
  ASSERT_EQ(members.size(), host.size());
  for (size_t i = 0; i < host.size(); ++i) {
    EXPECT_EQ(members[i].name, host[i].name) << "member " << i;
    EXPECT_EQ(members[i].offset, host[i].offset) << host[i].name;
    EXPECT_EQ(members[i].size, host[i].size) << host[i].name;
    EXPECT_EQ(members[i].type, host[i].type) << host[i].name;
  }
  // 944 bytes are 59 registers of 16. Pinning both sides also catches a member added to the struct
  // but neither to the list above nor to the prelude.
  EXPECT_EQ(total, 944u);
  EXPECT_EQ(sizeof(TZDrawConstants), 944u);
}

#undef QW_HOST_MEMBER

TEST(Prelude, FloatConstantBuffersHoldTheFullRegisterFile) {
  for (const auto& [cbuffer, name] : {std::pair{"TZVertexConstants", "tz_VC"}, {"TZPixelConstants", "tz_PC"}}) {
    size_t total = 0;
    std::vector<CbufferMember> members = cbufferMembers(cbuffer, &total);
    ASSERT_EQ(members.size(), 1u) << cbuffer;
    EXPECT_EQ(members[0].type, "float4");
    EXPECT_EQ(members[0].name, name);
    // With a single member the total is that array's size, so this ties its element count to the
    // renderer's struct.
    EXPECT_EQ(total, sizeof(tzshaders::FloatConstants));
  }
}

TEST(Prelude, FltMaxIsTheFloatWithBits7F7FFFFF) {
  // 0x7F7FFFFF is the largest finite 32-bit float; the next pattern, 0x7F800000, is infinity. The
  // match is on the text, so the same value spelled in decimal would fail.
  static const std::regex kDefine(R"(^#define TZ_FLT_MAX \(asfloat\(0x7F7FFFFFu\)\)$)");
  int found = 0;
  for (const std::string& line : preludeLines()) found += std::regex_match(line, kDefine) ? 1 : 0;
  EXPECT_EQ(found, 1);
}

// The signatures the generated code calls. tz_Ge and tz_Ne also take a float4
// with a scalar so that "tz_Ge(kv1, 0.0)" resolves to one overload.
TEST(Prelude, DefinesEveryFunctionTheGeneratedCodeCalls) {
  const std::set<std::string> expected = {
      "float4 tz_VSConst(int)",
      "float4 tz_PSConst(int)",
      "bool tz_BoolConst(uint)",
      "uint tz_LoopConst(uint)",
      "uint tz_TexIndex(uint)",
      "SamplerState tz_VSSamplerState(uint)",
      "SamplerState tz_PSSamplerState(uint)",
      "bool tz_Ne(float, float)",
      "bool4 tz_Ne(float4, float4)",
      "bool4 tz_Ne(float4, float)",
      "bool tz_Ge(float, float)",
      "bool4 tz_Ge(float4, float4)",
      "bool4 tz_Ge(float4, float)",
      "float4 tz_Mul(float4, float4)",
      "float tz_Muls(float, float)",
      "float tz_ClampInf(float, float)",
      "float tz_Exp(float)",
      "float tz_Log(float)",
      "float tz_Rcp(float)",
      "float tz_Rsq(float)",
      "float tz_Sqrt(float)",
      "float tz_RcpC(float)",
      "float tz_RcpF(float)",
      "float tz_RsqC(float)",
      "float tz_RsqF(float)",
      "float tz_LogC(float)",
      "float tz_MulsPrev2(float, float, float)",
      "float4 tz_Max(float4, float4)",
      "float4 tz_Min(float4, float4)",
      "float tz_Dot4(float4, float4)",
      "float tz_Dot3(float4, float4)",
      "float tz_Dot2Add(float4, float4, float4)",
      "float tz_Max4(float4)",
      "float4 tz_Dst(float4, float4)",
      "float4 tz_Cube(float4)",
      "float3 tz_CubeDirection(float3)",
      "uint tz_Swap(uint, uint)",
      "uint tz_VertexFormatDwords(uint)",
      "uint tz_VertexFormatDesc(uint)",
      "float tz_UnpackPacked(uint, uint, uint, uint)",
      "float tz_Unpack32(uint, uint)",
      "float4 tz_DecodeVertex(uint4, uint)",
      "float tz_SwizzleComponent(float4, uint)",
      "float4 tz_ApplyElementSwizzle(float4, uint)",
      "float4 tz_LoadVertex(uint, uint, uint)",
      "float4 tz_FetchElement(uint, uint)",
      "float4 tz_FetchRaw(uint, uint, uint, int, uint)",
      "void tz_AlphaTest(float)",
      "float tz_ClipDistance(float4, uint)",
  };
  std::set<std::string> defined;
  for (const FunctionDefinition& f : functionDefinitions()) {
    // Overloads differ in their parameter types and so pass; only a repeated full signature fails.
    EXPECT_TRUE(defined.insert(signature(f)).second) << "defined twice: " << signature(f);
  }
  // The check runs one way: a helper that the prelude defines beyond this list is not an error.
  for (const std::string& s : expected) EXPECT_TRUE(defined.count(s)) << "missing: " << s;
}

// HLSL needs a function defined before its first call, and the groups come in
// a fixed order: constants, comparisons, arithmetic, cube maps, vertex fetch,
// fixed function.
TEST(Prelude, DefinesEachFunctionBeforeItsUseAndTheGroupsInOrder) {
  std::vector<FunctionDefinition> functions = functionDefinitions();
  std::set<std::string> definedSoFar;
  static const std::regex kCall(R"(\b(tz_[A-Za-z0-9_]+)\()");
  for (const FunctionDefinition& f : functions) {
    // Looks for a prefixed name directly followed by a parenthesis. Names are compared without
    // parameter types, so one overload may call an earlier one. Comments inside a body are not
    // removed, so a call written in one counts as well.
    for (std::sregex_iterator it(f.body.begin(), f.body.end(), kCall), end; it != end; ++it) {
      EXPECT_TRUE(definedSoFar.count((*it)[1])) << f.name << " calls " << (*it)[1] << " before its definition";
    }
    // Added after its own body has been scanned, so a function that calls itself fails too.
    definedSoFar.insert(f.name);
  }
  // Gives the line of the first overload. A missing name is reported and gives 0 so that the
  // comparison can go on.
  auto firstLine = [&](std::string_view name) {
    for (const FunctionDefinition& f : functions)
      if (f.name == name) return f.line;
    ADD_FAILURE() << name << " not defined";
    return size_t(0);
  };
  // One function stands for each group, and neighbours are compared in pairs.
  const std::vector<std::string_view> groupOrder = {"tz_VSConst", "tz_Ne",  "tz_Mul",
                                                    "tz_Cube",    "tz_Swap", "tz_ClipDistance"};
  for (size_t i = 1; i < groupOrder.size(); ++i) {
    EXPECT_LT(firstLine(groupOrder[i - 1]), firstLine(groupOrder[i])) << groupOrder[i];
  }
}

TEST(Prelude, SectionTitlesFollowALineOfDashes) {
  std::vector<std::string> lines = preludeLines();
  for (std::string_view title : {"// Constants.", "// Fixed-function pieces the 360 did outside the shader."}) {
    // Starts at 1 so that there is a line before the title to look at.
    size_t i = 1;
    while (i < lines.size() && lines[i] != title) ++i;
    ASSERT_LT(i, lines.size()) << title;
    EXPECT_TRUE(lines[i - 1].starts_with("// ---") && lines[i - 1].find_first_not_of("/ -") == std::string::npos)
        << lines[i - 1];
  }
}

TEST(Prelude, AlphaTestIsDefinedOnlyForPixelShaders) {
  std::vector<std::string> lines = preludeLines();
  int depth = 0;
  bool inPixelBlock = false;
  bool found = false;
  for (const std::string& line : lines) {
    // The prefix covers #if, #ifdef and #ifndef alike. The include guard counts as depth 1, so the
    // pixel block sits at depth 2, and the block ends when an #endif brings the depth back to 1. A
    // conditional nested in the block goes from 2 to 3 and back without ending it.
    if (line.starts_with("#if")) {
      ++depth;
      if (line == "#ifdef TZ_PIXEL_SHADER") inPixelBlock = true;
    } else if (line.starts_with("#endif")) {
      --depth;
      if (inPixelBlock && depth == 1) inPixelBlock = false;
    } else if (line == "void tz_AlphaTest(float alpha)") {
      found = true;
      EXPECT_TRUE(inPixelBlock);
    } else if (line.find("discard") != std::string::npos && !line.starts_with("//")) {
      EXPECT_TRUE(inPixelBlock) << "discard outside the pixel shader block";
    }
  }
  EXPECT_TRUE(found);
}

// Expanding a switch over every format at each fetch site made shaders with a
// few vertex inputs huge; the decode must stay one small real loop.
TEST(Prelude, VertexDecodeIsOneTableDrivenLoop) {
  std::map<std::string, std::string> bodies;
  // Bodies of overloads are joined under one name, so the search for "switch" covers them all. A
  // missing function would give an empty string and fail the pattern checks.
  for (const FunctionDefinition& f : functionDefinitions()) bodies[f.name] += f.body;
  static const std::regex kLoopFor(R"(\[loop\]\s*for \()");
  static const std::regex kBranchIf(R"(\[branch\]\s*if \(\(e\.w & 0x3Fu\) == 0u\))");
  EXPECT_TRUE(std::regex_search(bodies["tz_DecodeVertex"], kLoopFor));
  EXPECT_TRUE(std::regex_search(bodies["tz_FetchElement"], kBranchIf));
  for (const auto& [name, body] : bodies) EXPECT_EQ(body.find("switch"), std::string::npos) << name;
}

// The prelude's text without its comments, where names are only mentioned.
std::string withoutComments(std::string_view text) {
  // The second alternative is lazy, so a block comment ends at its first closing mark and code
  // between two comments is kept.
  static const std::regex kComment(R"(//[^\n]*|/\*[\s\S]*?\*/)");
  return std::regex_replace(std::string(text), kComment, "");
}

// Collects the distinct words that begin with either prefix, uses and definitions alike. Words are
// copied out because the stripped text is local.
std::set<std::string> prefixedWords(std::string_view text) {
  static const std::regex kWord(R"(\b(?:tz|TZ)\w*)");
  std::string code = withoutComments(text);
  std::set<std::string> words;
  for (std::sregex_iterator it(code.begin(), code.end(), kWord), end; it != end; ++it) words.insert(it->str());
  return words;
}

TEST(PreludePieces, JoinedGiveTheWholeText) {
  std::string joined;
  // Equality shows that the pieces are in text order and that no text is lost or repeated between
  // them.
  for (const PreludePiece& piece : preludePieces()) joined += piece.text;
  EXPECT_EQ(joined, preludeText());
}

// A piece is chosen by the names on its marker: each must be defined there,
// and each name belongs to one piece.
TEST(PreludePieces, EachDefinesTheNamesItsMarkerGives) {
  // Maps a name to the index of the piece that gave it first; a second emplace of the same name
  // fails.
  std::map<std::string, size_t> owner;
  std::span<const PreludePiece> pieces = preludePieces();
  for (size_t i = 0; i < pieces.size(); ++i) {
    const PreludePiece& piece = pieces[i];
    // A piece that goes into every shader has no names, and a piece without names must be one of
    // those, as nothing could choose it.
    EXPECT_EQ(piece.always, piece.names.empty()) << piece.text.substr(0, piece.text.find('\n'));
    std::set<std::string> words = prefixedWords(piece.text);
    for (std::string_view name : piece.names) {
      EXPECT_TRUE(words.count(std::string(name))) << name << " is not in its piece";
      EXPECT_TRUE(owner.emplace(name, i).second) << name << " is named by two pieces";
    }
  }
}

// A name that the prelude defines but no marker gives could never be chosen:
// a shader calling it would not compile.
TEST(PreludePieces, EveryPrefixedNameOfTheTextIsOnAMarker) {
  std::set<std::string> named = {"TZ_COMMON_HLSLI", "TZ_PIXEL_SHADER"};  // the guard and the stage define
  for (const PreludePiece& piece : preludePieces()) named.insert(piece.names.begin(), piece.names.end());
  for (const std::string& word : prefixedWords(preludeText())) EXPECT_TRUE(named.count(word)) << word;
}

// HLSL wants a name declared before its use; the pieces keep the prelude's
// order, so a piece may use only earlier ones.
TEST(PreludePieces, UseOnlyEarlierPieces) {
  std::span<const PreludePiece> pieces = preludePieces();
  for (size_t i = 0; i < pieces.size(); ++i) {
    // The entries of uses are indices into preludePieces(). Being strictly smaller also rules out
    // a piece that uses itself and any cycle.
    for (size_t used : pieces[i].uses) EXPECT_LT(used, i) << pieces[i].text.substr(0, pieces[i].text.find('\n'));
  }
}

struct PiecesCase {
  const char* code;
  std::vector<std::string_view> names;  // the chosen pieces' first names
};

// Shortens the chosen pieces to their first names, in the order in which they are returned. Pieces
// marked always are skipped; they have no names, so front() on them would be invalid.
std::vector<std::string_view> chosenNames(std::string_view code) {
  std::vector<std::string_view> names;
  std::span<const PreludePiece> pieces = preludePieces();
  for (size_t i : preludePiecesFor(code)) {
    if (!pieces[i].always) names.push_back(pieces[i].names.front());
  }
  return names;
}

TEST(PreludePieces, CodeGetsWhatItNamesAndWhatThatUses) {
  // The comparison is sensitive to order, with used pieces ahead of their users: tz_RcpC brings in
  // four others and comes last. A name may select a piece that is listed under another one, as
  // tz_VC does with TZVertexConstants.
  const std::vector<PiecesCase> cases = {
      {"float4 x = 0;", {}},
      // Names in comments and words that only start like one are not uses.
      {"// tz_Mul(a, b)\n/* tz_Cube */ float tz_Mulx = 0; int TZ = 1;", {}},
      {"x = tz_Muls(a, b);", {"tz_IsTiny", "tz_Muls"}},
      {"x = tz_RcpC(a);", {"TZ_FLT_MAX", "tz_IsInf", "tz_ClampInf", "tz_Rcp", "tz_RcpC"}},
      {"x = tz_PSConst(i) + tz_VC[1];", {"TZVertexConstants", "TZPixelConstants", "tz_PSConst"}},
      {"x = tz_ClipDistance(p, 0);", {"TZDrawConstants", "tz_ClipDistance"}},
      {"SamplerState s = tz_PSSamplerState(0);", {"TZDrawConstants", "tz_Sampler", "tz_PSSamplerState"}},
      {"x = tz_FetchElement(0, i);",
       {"TZDrawConstants", "tz_Buffer", "tz_Swap", "tz_VertexFormatTable", "tz_VertexFormatDwordTable",
        "tz_VertexFormatDwords", "tz_VertexFormatDesc", "tz_UnpackPacked", "tz_Unpack32", "tz_DecodeVertex",
        "tz_SwizzleComponent", "tz_ApplyElementSwizzle", "tz_LoadVertex", "tz_FetchElement"}},
  };
  for (const PiecesCase& c : cases) EXPECT_EQ(chosenNames(c.code), c.names) << c.code;
}

// The opening with the include guard and the bindings table, and the guard's
// end, go into every shader.
TEST(PreludePieces, EveryShaderGetsTheOpeningAndTheGuardsEnd) {
  std::string prelude = preludeFor("");
  EXPECT_TRUE(prelude.starts_with("#ifndef TZ_COMMON_HLSLI\r\n#define TZ_COMMON_HLSLI\r\n")) << prelude;
  EXPECT_NE(prelude.find("// Bindings:\r\n"), std::string::npos) << prelude;
  EXPECT_TRUE(prelude.ends_with("#endif\r\n")) << prelude;
  // Code that names only tz_Cube must not pull in the unrelated TZ_FLT_MAX define.
  EXPECT_EQ(preludeFor("tz_Cube(v)").find("#define TZ_FLT_MAX"), std::string::npos);
}

// The values are part of the descriptor's encoding, where they are stored from bit 27 up.
enum Kind : uint32_t { kPacked = 0, kHalf = 1, kFloat = 2 };

struct FormatCase {
  uint32_t format;
  // Bits per component, first component first. In the rows below they add up to 32 times dwords.
  std::vector<uint32_t> widths;
  Kind kind;
  uint32_t dwords;
};

// Packs the widths in 6 bits each from bit 0, the component count at bit 24 and the kind at bit
// 27. Four widths fill bits 0 to 23 exactly. Format 7, with widths 10, 10, 10, 2 and kPacked,
// gives 0x0408A28A; format 36, with one width of 32 and kFloat, gives 0x11000020.
uint32_t descriptorOf(const FormatCase& f) {
  uint32_t d = 0;
  for (size_t c = 0; c < f.widths.size(); ++c) d |= f.widths[c] << (6 * c);
  return d | uint32_t(f.widths.size()) << 24 | uint32_t(f.kind) << 27;
}

// Reads the values of a 64-entry table out of the text. The head must match to the character; if
// it is missing, the failure is recorded and the result is empty, which the caller's size check
// then stops on.
std::vector<uint32_t> staticTable(const std::string& name) {
  std::string_view text = preludeText();
  std::string head = "static const uint " + name + "[64] = {";
  size_t start = text.find(head);
  EXPECT_NE(start, std::string_view::npos) << head;
  if (start == std::string_view::npos) return {};
  size_t end = text.find("};", start);
  std::string block(text.substr(start + head.size(), end - start - head.size()));
  // Comments go first, since a number with a u suffix in one would be taken for a table value.
  block = std::regex_replace(block, std::regex("//[^\r\n]*"), "");
  std::vector<uint32_t> values;
  static const std::regex kValue(R"((0x[0-9A-Fa-f]+|\d+)u)");
  for (std::sregex_iterator it(block.begin(), block.end(), kValue), e; it != e; ++it) {
    // Base 0 lets stoul take both the hexadecimal and the decimal spelling.
    values.push_back(uint32_t(std::stoul((*it)[1], nullptr, 0)));
  }
  return values;
}

TEST(Prelude, VertexFormatTablesDescribeEverySupportedFormat) {
  const std::vector<FormatCase> formats = {
      {6, {8, 8, 8, 8}, kPacked, 1},      {7, {10, 10, 10, 2}, kPacked, 1},  {16, {11, 11, 10}, kPacked, 1},
      {17, {10, 11, 11}, kPacked, 1},     {25, {16, 16}, kPacked, 1},        {26, {16, 16, 16, 16}, kPacked, 2},
      {31, {16, 16}, kHalf, 1},           {32, {16, 16, 16, 16}, kHalf, 2},  {33, {32}, kPacked, 1},
      {34, {32, 32}, kPacked, 2},         {35, {32, 32, 32, 32}, kPacked, 4}, {36, {32}, kFloat, 1},
      {37, {32, 32}, kFloat, 2},          {38, {32, 32, 32, 32}, kFloat, 4}, {57, {32, 32, 32}, kFloat, 3},
  };
  // Formats not in the list must have descriptor 0 and a size of 1 dword, so the loop at the end
  // checks the unused entries as well.
  std::vector<uint32_t> expectedDesc(64, 0);
  std::vector<uint32_t> expectedDwords(64, 1);
  for (const FormatCase& f : formats) {
    expectedDesc[f.format] = descriptorOf(f);
    expectedDwords[f.format] = f.dwords;
  }
  std::vector<uint32_t> desc = staticTable("tz_VertexFormatTable");
  std::vector<uint32_t> dwords = staticTable("tz_VertexFormatDwordTable");
  // These sizes must hold before the loop, which indexes both tables up to 63.
  ASSERT_EQ(desc.size(), 64u);
  ASSERT_EQ(dwords.size(), 64u);
  for (uint32_t f = 0; f < 64; ++f) {
    EXPECT_EQ(desc[f], expectedDesc[f]) << "descriptor of format " << f;
    EXPECT_EQ(dwords[f], expectedDwords[f]) << "dwords of format " << f;
  }
}

}  // namespace
}  // namespace quillwork
