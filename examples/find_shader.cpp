// What a renderer does with a pack, using quillwork's public headers alone:
// open the pack, find each shader by the bytes of its container (the bytes
// the title hands the Direct3D device), verify it and print its interface
// record.
//
//   find_shader <pack> <container.fxo>...
//
// Exit code 0 when every container's shader is in the pack and sound, 1
// otherwise; the last line says how many were found.
#include <tzshaders/pack_key.h>
#include <tzshaders/pack_reader.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

std::optional<std::vector<uint8_t>> readFile(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string slots(uint32_t mask) {
  std::string text;
  for (uint32_t slot = 0; slot < tzshaders::kInterpolatorSlots; ++slot) {
    if ((mask >> slot & 1) == 0) continue;
    if (!text.empty()) text += ' ';
    text += tzshaders::interpolatorSlotSemantic(slot);
  }
  return text.empty() ? "none" : text;
}

void printRecord(const char* name, const tzshaders::PackShader& shader, const tzshaders::ShaderInterface& r) {
  std::printf("%s: key %s, %s, object %zu bytes, %u instruction slots\n", name, tzshaders::keyText(shader.key()).c_str(),
              r.stage == 1 ? "pixel shader" : "vertex shader", shader.object().size(), r.instructions);
  std::printf("  constants %zu, float literals %zu, vertex inputs %zu, samplers %zu, texture fetch constants %zu\n",
              r.constants.size(), r.floatLiteralRegisters.size(), r.bindings.vertexInputs.size(),
              r.bindings.samplers.size(), r.bindings.textureFetchConstants.size());
  if (r.stage == 1) {
    std::printf("  reads %s; writes colour targets 0x%X%s\n", slots(r.readInterpolators).c_str(), r.pixelOutputs & 15,
                r.pixelOutputs & 16 ? " and depth" : "");
  } else {
    std::printf("  writes %s\n", slots(r.exportedInterpolators).c_str());
  }
  for (const std::string& warning : r.warnings) std::printf("  warning: %s\n", warning.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("find_shader <pack> <container.fxo>...\n", stderr);
    return 2;
  }
  std::optional<std::vector<uint8_t>> packBytes = readFile(argv[1]);
  if (!packBytes) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  // Opened for its header and index only, as a renderer that maps a large
  // pack would: each shader it uses is verified when it is found.
  tzshaders::PackOpenResult opened = tzshaders::openPack(*packBytes, tzshaders::PackChecks::kStructure);
  if (!opened.ok) {
    std::fprintf(stderr, "%s: %s\n", argv[1], opened.error.c_str());
    return 1;
  }
  int found = 0;
  for (int i = 2; i < argc; ++i) {
    std::optional<std::vector<uint8_t>> container = readFile(argv[i]);
    if (!container) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      continue;
    }
    uint64_t key = tzshaders::packKey(*container);
    std::optional<tzshaders::PackShader> shader = opened.pack.find(key);
    if (!shader) {
      std::fprintf(stderr, "%s: key %s is not in the pack\n", argv[i], tzshaders::keyText(key).c_str());
      continue;
    }
    if (tzshaders::PackCheck check = shader->verify(); !check.ok) {
      std::fprintf(stderr, "%s: %s\n", argv[i], check.error.c_str());
      continue;
    }
    tzshaders::InterfaceDecodeResult record = shader->readInterface();
    printRecord(argv[i], *shader, record.record);
    ++found;
  }
  std::printf("%d of %d found\n", found, argc - 2);
  return found == argc - 2 ? 0 : 1;
}
