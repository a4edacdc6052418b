// Writes a folder of containers whose run with the stand-in DXC fails in
// every way a report shows: failed compiles for either target and both,
// unreadable and untranslatable containers, and names that would be markup
// or script if the page ever took them for anything but text.
//
//   report_fixture <folder> [--plain-names] [--real-dxc]
//
// --plain-names leaves out the hostile names, --real-dxc the compiles that
// only the stand-in fails (their names would say they fail where a real DXC
// compiles them): both for a screenshot.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/container_builder.h"
#include "support/microcode_builder.h"
#include "support/process.h"

namespace quillwork::test {
namespace {

Alu exportFrom(uint32_t reg, uint32_t exportRegister) {
  return Alu().vectorOp(0).dest(exportRegister, "xyzw").exportTo(exportRegister).src(1, Temp(reg)).src(2, Temp(reg));
}

// A pixel shader that translates; marker holds stand-in words that decide
// its compiles (empty: both succeed).
std::vector<uint8_t> pixelShader(const std::string& marker) {
  ContainerBuilder builder = ContainerBuilder::pixel();
  builder.microcode(Microcode().execEnd(exportFrom(0, 0)).words()).interpolator(kUsageTexcoord, 0, 0);
  if (!marker.empty()) builder.floatConstant("//standin: " + marker, 0);
  return builder.build();
}

// Read fine, refused by the translator: a pixel shader cannot export a position.
std::vector<uint8_t> untranslatableShader() {
  return ContainerBuilder::pixel().microcode(Microcode().execEnd(exportFrom(0, 62)).words()).build();
}

struct FixtureFile {
  std::string name;  // file name bytes, extension included
  std::vector<uint8_t> bytes;
  bool hostile;
  bool standinFails = false;  // a compile only the stand-in fails
};

std::vector<FixtureFile> fixtureFiles() {
  std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'a', ' ', 's', 'h', 'a', 'd', 'e', 'r'};
  return {
      {"fx_water_dxil_fail.fxo", pixelShader("dxil-fail"), false, true},
      {"fx_smoke_dxil_fail.fxo", pixelShader("dxil-fail"), false, true},
      {"fx_glass_both_fail.fxo", pixelShader("fail"), false, true},
      {"fx_fog_spirv_fail.fxo", pixelShader("spirv-fail"), false, true},
      {"fx_sky_quiet_spirv.fxo", pixelShader("spirv-quietfail"), false, true},
      {"fx_position_export.fxo", untranslatableShader(), false},
      {"fx_truncated.fxo", junk, false},
      {"fx_empty.fxo", {}, false},
      {"<img src=x onerror=\"document.title='injected'\">.fxo", pixelShader(""), true},
      {"<script>window.injected=1<!--.fxo", pixelShader("dxil-fail"), true},
      {"<svg onload=window.injected=2>.fxo", pixelShader("spirv-fail"), true},
      {"a&amp;b \"quoted\" 'single'.fxo", pixelShader("spirv-fail"), true},
      {"latin1_caf\xE9.fxo", pixelShader("fail"), true},
      {"utf8_caf\xC3\xA9 \xE2\x9C\x93.fxo", pixelShader(""), true},
  };
}

}  // namespace
}  // namespace quillwork::test

int main(int argc, char** argv) {
  using namespace quillwork::test;
  if (argc < 2) {
    std::fputs("usage: report_fixture <folder> [--plain-names] [--real-dxc]\n", stderr);
    return 2;
  }
  bool plain = false, realDxc = false;
  for (int i = 2; i < argc; ++i) {
    plain = plain || std::string_view(argv[i]) == "--plain-names";
    realDxc = realDxc || std::string_view(argv[i]) == "--real-dxc";
  }
  std::filesystem::path folder = argv[1];
  for (const FixtureFile& file : fixtureFiles()) {
    if ((plain && file.hostile) || (realDxc && file.standinFails)) continue;
    if (!writeFile(folder / file.name, file.bytes)) {
      std::fprintf(stderr, "cannot write %s\n", (folder / file.name).string().c_str());
      return 1;
    }
  }
  return 0;
}
