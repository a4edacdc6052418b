// The listing of a container: its text for shaders that together use every
// field it shows, and the round trip through the notation's assembler, which
// must give back the microcode words of any container, well formed or not.
#include "microcode/disassembly.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "container/container_reader.h"
#include "container/shader_program.h"
#include "microcode/microcode_analysis.h"
#include "support/container_builder.h"
#include "support/microcode_assembler.h"
#include "support/microcode_builder.h"
#include "support/process.h"
#include "support/random_shaders.h"
#include "support/test_paths.h"
#include "support/text_compare.h"

namespace quillwork {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Turns containers into listings and checks them two ways: against expected text, and by
// assembling the listing and comparing the words with the container's microcode. This helper does
// the second check and returns a result instead of failing itself, so callers choose EXPECT or
// ASSERT and a failure carries the listing. Containers come from ContainerBuilder, from files
// under the source folder, or from random generators with fixed seeds. The round trip needs a
// listing that loses no bit, even of slots no exec runs, so a change to the printed notation has
// to be matched in the assembler.
testing::AssertionResult readsBack(const ShaderContainer& container) {
  std::string listing = disassembleContainer(container);
  AssembledMicrocode code = assembleMicrocode(listing);
  if (!code.ok) return testing::AssertionFailure() << code.error << "\n" << listing;
  if (code.words != container.microcode) return testing::AssertionFailure() << "other words from\n" << listing;
  return testing::AssertionSuccess();
}

// The listing reads as expected and back to the container's words.
void expectListing(const ShaderContainer& container, std::string_view expected) {
  // EXPECT in both lines lets the round trip run even when the text differs, which tells a change
  // of wording from a loss of bits.
  EXPECT_TEXT(disassembleContainer(container), expected);
  EXPECT_TRUE(readsBack(container));
}

// --- the listing ---------------------------------------------------------------------

// Every fact a container holds beside its microcode, in a vertex shader;
// names from the file cannot break the listing's lines.
TEST(Disassembly, VertexShaderFacts) {
  // The slots 1 and 2 given to vertexFetch are where the two vfetch instructions end up, since the
  // control flow fills slot 0; with more control flow they would move and the bindings would have
  // to follow. g_Counts has a count of 0, and the last constant a set that is listed by number and
  // a line break in its name. c17 is given as bits, which fix the exact NaN and denormals that are
  // expected back.
  ShaderContainer container = ContainerBuilder::vertex()
                                  .microcode(assembleWords(R"(
                                    exec_end
                                      vfetch r1.xyz1 r0.x
                                      vfetch r2.xy01 r0.x mini
                                      alu max oMem0.xyzw r1 r1
                                  )"))
                                  .target("vs_3_0")
                                  .constant({.name = "g_World", .registerIndex = 4, .registerCount = 4,
                                             .typeClass = 3, .rows = 4})
                                  .boolConstant("g_Skin", 1, 2)
                                  .intConstant("g_Counts", 0, 0)
                                  .samplerConstant("g_Noise", 1)
                                  .constant({.name = "odd\nname", .registerSet = 7, .registerIndex = 9,
                                             .registerCount = 2})
                                  .floatLiteral(16, 1.0f, 0.5f, -0.0f, INFINITY)
                                  .floatLiteralBits(17, {0x7FC00000, 0xFF800000, 1, 0x80000001})
                                  .boolWords(0, {0x5})
                                  .loopWords(0, {0x00FF0203})
                                  .vertexFetch(1, kUsagePosition, 0)
                                  .vertexFetch(2, kUsageTexcoord, 1, 2)
                                  .interpolator(kUsageTexcoord, 0, 0)
                                  .interpolator(kUsageColor, 1, 3, 5)
                                  .read();
  // One exec_end fills half of slot 0 and a nop the other half; with three instructions that makes
  // 4 slots of 12 bytes, the physical size 48. seq has two bits per instruction, lowest first,
  // with 1 for a fetch: fetch, fetch, ALU is 0b000101 = 0x5. g_Skin covers b1 and b2, hence the
  // renderer's 0x6 beside the file's 0x5. In 0x00FF0203 the third byte is a signed step, 0xFF =
  // -1.
  expectListing(container, R"(
    ; vertex shader, 4 instruction slots
    ; virtual size 420, physical size 48, program control 0x00100000
    ; microcode hash 29E1EAC778C7A07B
    ; target vs_3_0
    ; constants:
    ;   g_World: float4 c4-c7 (class 3, type 3, 4x4, elements 1)
    ;   g_Skin: bool b1-b2 (class 0, type 1, 1x1, elements 2)
    ;   g_Counts: int4 i0 count 0 (class 1, type 2, 1x4, elements 0)
    ;   g_Noise: sampler s1 (class 4, type 12, 1x1, elements 1)
    ;   odd\x0Aname: set 7 register 9 count 2 (class 1, type 3, 1x4, elements 1)
    ; literal constants:
    ;   c16 = 1, 0.5, -0, inf (0x3F800000 0x3F000000 0x80000000 0x7F800000)
    ;   c17 = nan, -inf, 1e-45, -1e-45 (0x7FC00000 0xFF800000 0x00000001 0x80000001)
    ; bool constants:
    ;   word 0 (b0-b31) = 0x00000005, the renderer sets 0x00000006
    ; loop constants:
    ;   i0 = 0x00FF0203: count 3, start 2, step -1
    ; vertex elements:
    ;   slot 1: POSITION0
    ;   slot 2: TEXCOORD1 (extra 2)
    ; interpolators:
    ;   r0: TEXCOORD0
    ;   r3: COLOR1 (extra 5)
    ; analysis: 3 temporary registers, structured control flow
    ; warning: memory export is not supported (ignored)
    ; control flow: slot 0, 2 instructions
    exec_end addr=1 count=3 seq=0x5         ; cf 0
      @1 vfetch r1.xyz1, r0.x fc=0          ; element 0: POSITION0
      @2 vfetch r2.xy01, r0.x fc=0 mini     ; element 1: TEXCOORD1
      @3 alu max oMem0.xyzw, r1, r1
    nop                                     ; cf 1
  )");
}

// A pixel shader's own facts: its bools numbered from 128 in the microcode,
// the bits the renderer sets, the pixel position and the export names.
TEST(Disassembly, PixelShaderFacts) {
  // g_Fog is declared at b3, but the bool word goes in under index 4, because a pixel shader's
  // bools start at 128 = 4 * 32. With all its bits set, that word cannot be mistaken for the one
  // the renderer sets.
  ShaderContainer container = ContainerBuilder::pixel()
                                  .microcode(assembleWords(R"(
                                    exec_end
                                      tfetch r2 r0.xy fc=1
                                      alu mul oC0.xyzw r2 c0
                                      alu max oDepth.x r2 r2
                                  )"))
                                  .samplerConstant("g_Diffuse", 1)
                                  .boolConstant("g_Fog", 3, 2)
                                  .boolWords(4, {0xFFFFFFFF})
                                  .floatLiteral(0, 1.0f, 1.0f, 1.0f, 1.0f)
                                  .interpolator(kUsageTexcoord, 0, 0)
                                  .interpolator(kUsageColor, 0, 1)
                                  .readsVPos()
                                  .read();
  // b3 and b4 become b131 and b132, bits 3 and 4 of word 4: 0x8 | 0x10 = 0x18. The pixel position
  // stands in r2, the register after the two interpolators. The tfetch was written without mask or
  // dimension, and the listing spells out what it assembled to, .xyzw and dim=2d.
  expectListing(container, R"(
    ; pixel shader, 4 instruction slots
    ; virtual size 236, physical size 48, program control 0x00040000
    ; microcode hash 00BFD1EA33E3295B
    ; constants:
    ;   g_Diffuse: sampler s1 (class 4, type 12, 1x1, elements 1)
    ;   g_Fog: bool b3-b4, b131-b132 in the microcode (class 0, type 1, 1x1, elements 2)
    ; literal constants:
    ;   c0 = 1, 1, 1, 1 (0x3F800000 0x3F800000 0x3F800000 0x3F800000)
    ; bool constants:
    ;   word 4 (b128-b159) = 0xFFFFFFFF, the renderer sets 0x00000018
    ; interpolators:
    ;   r0: TEXCOORD0
    ;   r1: COLOR0
    ; pixel position: r2
    ; analysis: 3 temporary registers, structured control flow
    ; control flow: slot 0, 2 instructions
    exec_end addr=1 count=3 seq=0x1         ; cf 0
      @1 tfetch r2.xyzw, r0.xy fc=1 dim=2d
      @2 alu mul oC0.xyzw, r2, c0
      @3 alu max oDepth.x, r2, r2
    nop                                     ; cf 1
  )");
}

// Every control-flow form and ALU modifier; an opcode that is not an
// instruction is listed by number and the analysis stops at it.
TEST(Disassembly, ControlFlowAndAlu) {
  // The @ after loop, jmp and call counts control-flow instructions, while addr and the @ before a
  // listed instruction count slots. The first exec holds seven instructions, one more than its
  // sequence bits reach. vop30 and sop41 are opcode numbers without a name; the assembler has to
  // accept that form too, or the listing could not be read back.
  ShaderContainer container = ContainerBuilder::vertex()
                                  .microcode(assembleWords(R"(
                                    alloc raw=0x3
                                    exec
                                      alu (p0) mad.sat r[3+aL].xyz, maxas.sat r[4+aL].w, -r1.wzyx, |r2|.xy, c[7+aL].x
                                      alu (!p0) add r1.x, |c[1+a0]|, -|c2|.zw
                                      alu mul r1._ r1 r2 cabs crel1 ca0 cond
                                      alu add r1.x c1 r2 crel2
                                      alu mad r1.xyzw c1 c[2+aL] c[3+aL]
                                      alu add r0._, mul_const_0 r3.y, c0, c0, r5.xzzy
                                      alu vop30 r0._, sop41 r0._
                                    loop i1 @6 keep
                                    cexec !b3
                                      alu frc r2.xyzw r2
                                    endloop i1 @3 break !p0
                                    pexec p0
                                      alu setp_eq_push r0._ r1 r2
                                    call @9 p0
                                    jmp @9 !b200
                                    jmp @10 always
                                    call @10
                                    cexec_clean b5
                                    cexec_clean_end !b6
                                    cexec_end b7
                                    pexec_end !p0
                                    vfetch_done
                                    ret
                                    exec_end
                                      alu max oPos.xyzw r5 r5
                                      alu max o0.xy, rcp r7.z, r1, r1, r1 zero
                                      alu add oMisc.x r1 r1
                                      alu add o[3+aL].xy r1 r1
                                  )"))
                                  .read();
  // 17 control-flow instructions and a nop to make them even take 18 / 2 = 9 slots, so the first
  // ALU instruction is at @9; 7 + 1 + 1 + 4 instructions bring the total to 22 slots, 264 bytes.
  // The analysis stops at @15, but the listing must go on to the last slot for the round trip. The
  // call written without a condition is printed with the one its bits hold, !b0. For mul_const_0 a
  // note adds the two registers, c5 and r6, that the operand r5.xzzy stands for.
  expectListing(container, R"(
    ; vertex shader, 22 instruction slots
    ; virtual size 68, physical size 264, program control 0x00000000
    ; microcode hash F152F7A1127E11FA
    ; analysis stops at cf 1, slot 15: unknown ALU opcode at 15
    ; control flow: slots 0-8, 18 instructions
    alloc raw=0x3                           ; cf 0
    exec addr=9 count=7 seq=0x0             ; cf 1
      @9 alu (p0) mad.sat r[3+aL].xyz, maxas.sat r[4+aL].w, -r1.wzyx, |r2|.xy, c[7+aL].x
      @10 alu (!p0) add r1.x, |c[1+a0]|, -|c2|.zw
      @11 alu mul r1._, r1, r2 cabs crel1 ca0 cond
      @12 alu add r1.x, c1, r2 crel2
      @13 alu mad r1.xyzw, c1, c[2+aL], c[3+aL]
      @14 alu add r0._, mul_const_0 r3.y, c0, c0, r5.xzzy ; constant c5, temporary r6
      @15 alu vop30 r0._, sop41 r0._, c0, c0, c0 ; seventh: no sequence bits, so ALU
      ; analysis stops here: unknown ALU opcode at 15
    loop i1 @6 keep                         ; cf 2
    cexec !b3 addr=16 count=1 seq=0x0       ; cf 3
      @16 alu frc r2.xyzw, r2
    endloop i1 @3 break !p0                 ; cf 4
    pexec p0 addr=17 count=1 seq=0x0        ; cf 5
      @17 alu setp_eq_push r0._, r1, r2
    call @9 p0                              ; cf 6
    jmp @9 !b200                            ; cf 7
    jmp @10 always                          ; cf 8
    call @10 !b0                            ; cf 9
    cexec_clean b5 addr=0 count=0 seq=0x0   ; cf 10
    cexec_clean_end !b6 addr=0 count=0 seq=0x0 ; cf 11
    cexec_end b7 addr=0 count=0 seq=0x0     ; cf 12
    pexec_end !p0 addr=0 count=0 seq=0x0    ; cf 13
    vfetch_done                             ; cf 14
    ret                                     ; cf 15
    exec_end addr=18 count=4 seq=0x0        ; cf 16
      @18 alu max oPos.xyzw, r5, r5
      @19 alu max o0.xy, rcp r7.z, r1, r1, r1 zero
      @20 alu add oMisc.x, r1, r1
      @21 alu add o[3+aL].xy, r1, r1
    nop                                     ; cf 17
  )");
}

TEST(Disassembly, Fetches) {
  // Both vfetches need their binding, or the analysis would stop at the first of them and not get
  // to the unknown opcode 2 in the last slot. bias, offx and offz are negative, so their signs
  // have to survive the trip. raw0, raw1 and raw2 carry bits that no named field shows; if the
  // listing dropped them, other words would come back.
  ShaderContainer container = ContainerBuilder::vertex()
                                  .microcode(assembleWords(R"(
                                    exec_end
                                      vfetch (p0) r[3+aL].xyz1 r[2+aL].y round fc=30 raw1=0x2390000 raw2=0x1C
                                      vfetch r4.____ r0.w mini cond
                                      tfetch (!p0) r5.01_6 r[6+aL].zyx fc=7 dim=3d unnorm mag=1 min=2 mip=3 aniso=5 volmag=2 volmin=1 bias=-64 offx=-16 offy=15 offz=-1 clod rlod rgrad raw0=0x80000
                                      getbcf r1.x___ r0.xy fc=1 dim=1d
                                      getlod r1._x__ r0.xy fc=2 dim=cube
                                      getweights r3 r0.xy
                                    exec
                                      getgrad r2 r0.xy
                                      setlod r0 r1.z
                                      setgradh r0 r2
                                      setgradv r0 r3
                                      fetch2 r0 r0
                                  )"))
                                  .vertexFetch(1, kUsagePosition, 0)
                                  .vertexFetch(2, kUsageNormal, 0)
                                  .read();
  // Six fetches set the low bit of six pairs, 0x555; five give 0x155. The block at cf 1 stands
  // after an exec_end, yet it is listed and analysed like the first. A source written without
  // components comes back with three, as r2.xyz for setgradh.
  expectListing(container, R"(
    ; vertex shader, 12 instruction slots
    ; virtual size 72, physical size 144, program control 0x00000000
    ; microcode hash CA1D2765AD90578E
    ; vertex elements:
    ;   slot 1: POSITION0
    ;   slot 2: NORMAL0
    ; analysis stops at cf 1, slot 11: unknown fetch opcode 2 at 11
    ; control flow: slot 0, 2 instructions
    exec_end addr=1 count=6 seq=0x555       ; cf 0
      @1 vfetch (p0) r[3+aL].xyz1, r[2+aL].y fc=30 round raw1=0x2390000 raw2=0x1C ; element 0: POSITION0
      @2 vfetch r4.____, r0.w fc=0 mini cond ; element 1: NORMAL0
      @3 tfetch (!p0) r5.01_6, r[6+aL].zyx fc=7 dim=3d unnorm mag=1 min=2 mip=3 aniso=5 volmag=2 volmin=1 bias=-64 offx=-16 offy=15 offz=-1 clod rlod rgrad raw0=0x80000
      @4 getbcf r1.x___, r0.xy fc=1 dim=1d
      @5 getlod r1._x__, r0.xy fc=2 dim=cube
      @6 getweights r3.xyzw, r0.xy fc=0 dim=2d
    exec addr=7 count=5 seq=0x155           ; cf 1
      @7 getgrad r2.xyzw, r0.xy fc=0 dim=2d
      @8 setlod r0.xyzw, r1.z fc=0 dim=2d
      @9 setgradh r0.xyzw, r2.xyz fc=0 dim=2d
      @10 setgradv r0.xyzw, r3.xyz fc=0 dim=2d
      @11 fetch2 r0.xyzw, r0.xyz fc=0 dim=2d
      ; analysis stops here: unknown fetch opcode 2 at 11
  )");
}

// Microcode no compiler writes: a block that starts in the control-flow
// slot, a slot two execs run as different kinds, seven instructions, and
// slots no exec runs.
TEST(Disassembly, HostileLayout) {
  // Both control-flow instructions share slot 0. The first block runs slots 0 and 1 as ALU, and so
  // takes the control flow's own words for an instruction. The second runs slots 1 to 7, six as
  // fetches and the seventh as ALU, so slot 1 is read both ways.
  std::vector<uint32_t> words = packControlFlow(std::vector<Cf>{Cf::exec(0).count(2), Cf::execEnd(1).kinds("FFFFFFA")});
  for (uint32_t slot = 1; slot < 10; ++slot) {
    // The slot number lands where a vfetch keeps its target register, so slot 3 lists as r3 and a
    // mixed-up slot is easy to see. The same bits in the second word show as raw1=0x3000.
    std::vector<uint32_t> more = {slot << 12, 0x1000 * slot, 0};
    words.insert(words.end(), more.begin(), more.end());
  }
  // Slot 1 appears twice, in two notations, and the assembler has to get the same three words from
  // either. Slots 8 and 9 are printed as plain words, 8 << 12 = 0x8000; without those lines the
  // round trip would come back two slots short.
  expectListing(ContainerBuilder::pixel().microcode(words).read(), R"(
    ; pixel shader, 10 instruction slots
    ; virtual size 56, physical size 120, program control 0x00000000
    ; microcode hash C2506F6FBB20D50F
    ; analysis stops at cf 1, slot 1: vfetch at 1 has no vertex element binding
    ; control flow: slot 0, 2 instructions
    exec addr=0 count=2 seq=0x0             ; cf 0
      @0 alu (!p0) add r0._, adds r32._, c0.yyzw, c[5+a0].xyw, r[21+aL] ; a control-flow slot
      @1 alu add r0._, adds r16._, c0, c0.xyw, c0
    exec_end addr=1 count=7 seq=0x555       ; cf 1
      @1 vfetch r1.xxxx, r0.x fc=0 raw1=0x1000
      ; analysis stops here: vfetch at 1 has no vertex element binding
      @2 vfetch r2.xxxx, r0.x fc=0 raw1=0x2000
      @3 vfetch r3.xxxx, r0.x fc=0 raw1=0x3000
      @4 vfetch r4.xxxx, r0.x fc=0 raw1=0x4000
      @5 vfetch r5.xxxx, r0.x fc=0 raw1=0x5000
      @6 vfetch r6.xxxx, r0.x fc=0 raw1=0x6000
      @7 alu add r0._, adds r[48+aL]._, c0, c0.xyyx, c0 ; seventh: no sequence bits, so ALU
    ; slots no exec runs:
      @8 words 0x00008000 0x00008000 0x00000000
      @9 words 0x00009000 0x00009000 0x00000000
  )");
}

// Where the analysis gives up on a block that leaves the microcode, and on
// a limit it checks only once every instruction has been seen.
TEST(Disassembly, AnalysisStops) {
  // The first block asks for slots 1 to 3. The second has an address far past the end but a count
  // of 0, so it runs nothing and the complaint is about cf 0 alone.
  std::vector<uint32_t> pastTheEnd =
      packControlFlow(std::vector<Cf>{Cf::exec(1).count(3), Cf::execEnd(9).count(0)});
  // Adds slot 1, three zero words, which list as an ALU add with empty write masks. Slots 2 and 3
  // stay absent.
  pastTheEnd.insert(pastTheEnd.end(), {0, 0, 0});
  expectListing(ContainerBuilder::vertex().microcode(pastTheEnd).read(), R"(
    ; vertex shader, 2 instruction slots
    ; virtual size 68, physical size 24, program control 0x00000000
    ; microcode hash D3CCBAAFE4B45E6B
    ; analysis stops at cf 0: exec 0 runs past the microcode
    ; control flow: slot 0, 2 instructions
    exec addr=1 count=3 seq=0x0             ; cf 0
      @1 alu add r0._, adds r0._, c0, c0, c0
      ; slots 2-3: past the end of the microcode
      ; analysis stops here: exec 0 runs past the microcode
    exec_end addr=9 count=0 seq=0x0         ; cf 1
  )");

  ContainerBuilder manyInputs = ContainerBuilder::vertex().microcode(assembleWords(R"(
    exec_end
      vfetch r1 r0.x
  )"));
  // The loop binds 16 elements to slot 1, exactly the limit; the NORMAL0 after it is the 17th,
  // with index 16.
  for (uint8_t i = 0; i < 16; ++i) manyInputs.vertexFetch(1, kUsageTexcoord, i);
  manyInputs.vertexFetch(1, kUsageNormal, 0);
  // Cuts off the head with its sizes, hash and long list of elements. The message is expected
  // twice, before the control flow and after it, since no single block or instruction is the place
  // where the limit is broken.
  std::string listing = disassembleContainer(manyInputs.read());
  EXPECT_TEXT(listing.substr(listing.find("; analysis")), R"(
    ; analysis stops: more than 16 vertex bindings
    ; control flow: slot 0, 2 instructions
    exec_end addr=1 count=1 seq=0x1         ; cf 0
      @1 vfetch r1.xyzw, r0.x fc=0          ; element 16: NORMAL0
    nop                                     ; cf 1
    ; analysis stops: more than 16 vertex bindings
  )");
}

// Of two elements bound to one slot the listing names the one the
// translation fetches: the later.
TEST(Disassembly, SlotBoundTwiceNamesTheElementTheTranslationFetches) {
  ShaderContainer c = ContainerBuilder::vertex()
                          .microcode(assembleWords(R"(
    exec_end
      vfetch r1 r0.x
  )"))
                          .vertexFetch(1, kUsagePosition, 0)
                          .vertexFetch(1, kUsageNormal, 0)
                          .read();
  std::string listing = disassembleContainer(c);
  // The line break in the pattern makes sure that nothing follows NORMAL0, such as a second
  // element's name.
  EXPECT_NE(listing.find("@1 vfetch r1.xyzw, r0.x fc=0          ; element 1: NORMAL0\n"), std::string::npos)
      << listing;
  // Asks the analysis itself, so that the listing's note and the binding it records for the slot
  // cannot drift apart. NORMAL0 was bound second, so slot 1 must give index 1.
  MicrocodeInfo info = analyzeMicrocode(makeShaderProgram(c));
  ASSERT_TRUE(info.ok) << info.error;
  EXPECT_EQ(info.vertexBindingOf.at(1), 1u);
}

// --- the round trip ---------------------------------------------------------------

ShaderContainer readBytes(const std::vector<uint8_t>& bytes) {
  ContainerReadResult read = readShaderContainer(bytes);
  // EXPECT rather than ASSERT, which needs a function that returns void. A refused file is
  // recorded as a failure, and the caller still goes on with the container as the reader left it.
  EXPECT_TRUE(read.ok) << read.error;
  return read.container;
}

TEST(Disassembly, SamplesReadBack) {
  size_t count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(kSourceDir) / "samples")) {
    if (entry.path().extension() != ".fxo") continue;
    SCOPED_TRACE(entry.path().filename().string());
    // EXPECT lets the loop go on, so one run names each sample that fails.
    EXPECT_TRUE(readsBack(readBytes(readFileBytes(entry.path()))));
    ++count;
  }
  // A loop over a folder without samples would pass with nothing checked; the count rules that
  // out.
  EXPECT_GT(count, 30u);
}

TEST(Disassembly, RandomCorpusReadsBack) {
  for (uint32_t i = 0; i < kDefaultCorpusSize; ++i) {
    RandomShader shader = randomShader(kDefaultCorpusSeed, i);
    SCOPED_TRACE(shader.name);
    // Seed and index fix the shader, so the name in the trace is enough to find it again. The
    // first failure ends the test, as it already prints a whole listing.
    ASSERT_TRUE(readsBack(readBytes(shader.bytes)));
  }
}

// The hostile containers the reader's fuzzer keeps, those the reader takes.
TEST(Disassembly, FuzzCorpusReadsBack) {
  fs::path folder = fs::path(kSourceDir) / "tests/fuzz/corpus/container_reader_fuzz";
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    ContainerReadResult read = readShaderContainer(readFileBytes(entry.path()));
    // For these files a refusal is a proper answer, so the reader is called directly; readBytes
    // would record it as a failure.
    if (!read.ok) continue;
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_TRUE(readsBack(read.container));
  }
}

// Random words, dense or sparse, with exec blocks drawn near the microcode
// so that blocks overlap, run into the control flow and past the end.
struct RandomWords {
  // The fixed seed gives the same programs from run to run, so the number in a failure message
  // leads back to its case. One more draw anywhere shifts what follows it.
  std::mt19937 engine{20250612};
  // Half the words are plain draws. The others keep a bit only if three draws have it, one chance
  // in 8 or about 4 bits of 32, so that many of their fields are zero.
  uint32_t word() { return engine() % 2 ? engine() : engine() & engine() & engine(); }
  // Gives 0 to n - 1; n must be above 0.
  uint32_t below(uint32_t n) { return engine() % n; }

  std::vector<uint32_t> microcode() {
    uint32_t slots = 1 + below(12);
    std::vector<Cf> flow;
    // The bound is drawn again on each pass. It lies between 2 and 2 * slots, so there are at
    // least two instructions and, at two to a slot, they never need more slots than were chosen
    // above.
    for (uint32_t i = 0; i < 2 * (1 + below(slots)); ++i) {
      // A control-flow instruction is 48 bits wide; the mask drops the upper 16 of the 64 drawn.
      Cf cf = Cf::raw((uint64_t(word()) | uint64_t(word()) << 32) & 0xFFFFFFFFFFFF);
      // About half become one of the six opcodes from kCfExec on. Their addresses run from 0, the
      // control flow itself, to slots + 2, past the end: 0 to 6 for 4 slots. The fields not set
      // here, such as the count, keep their random bits.
      if (below(2) == 0) cf.opcode(kCfExec + below(6)).address(below(slots + 3));
      flow.push_back(cf);
    }
    // The control flow comes first, then words up to three per slot, about a quarter of them
    // forced to zero.
    std::vector<uint32_t> words = packControlFlow(flow);
    while (words.size() < 3 * slots) words.push_back(below(4) == 0 ? 0 : word());
    return words;
  }
};

TEST(Disassembly, AnyMicrocodeReadsBack) {
  // Made once, outside the loop: a new one for each program would start from the seed again and
  // repeat the same microcode 2000 times.
  RandomWords random;
  for (int program = 0; program < 2000; ++program) {
    // Odd numbers give pixel shaders and even ones vertex shaders, so each kind gets 1000
    // programs.
    ContainerBuilder builder = program % 2 ? ContainerBuilder::pixel() : ContainerBuilder::vertex();
    ShaderContainer container = builder.microcode(random.microcode()).read();
    ASSERT_TRUE(readsBack(container)) << "program " << program;
  }
}

}  // namespace
}  // namespace quillwork
