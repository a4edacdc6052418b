#include "driver/render_options.h"

#include <charconv>

namespace quillwork {
namespace {

bool parseSide(std::string_view text, uint32_t& side) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), side);
  return error == std::errc() && end == text.data() + text.size() && side >= 1 && side <= kMaxFrameSide;
}

// "640x480": two whole numbers from 1 to kMaxFrameSide.
bool parseSize(std::string_view text, uint32_t& width, uint32_t& height) {
  size_t x = text.find('x');
  if (x == std::string_view::npos) return false;
  return parseSide(text.substr(0, x), width) && parseSide(text.substr(x + 1), height);
}

}  // namespace

RenderOptionsResult parseRenderOptions(std::span<const std::string_view> args) {
  RenderOptionsResult result;
  auto refuse = [&](std::string message) {
    result.message = std::move(message);
    result.exitCode = 2;
    return result;
  };
  if (args.size() < 2) return refuse(kRenderUsage);
  RenderSettings& settings = result.settings;
  settings.vertexFile = std::string(args[0]);
  settings.pixelFile = std::string(args[1]);
  for (size_t i = 2; i < args.size(); ++i) {
    std::string_view option = args[i];
    std::string message;
    CacheOptionRead cacheOption = readCacheOption(args, i, settings.cache, message);
    if (cacheOption == CacheOptionRead::Refused) return refuse(std::move(message));
    if (cacheOption == CacheOptionRead::Taken) continue;
    if (option == "--raw") {
      settings.raw = true;
      continue;
    }
    if (option == "--validate") {
      settings.validate = true;
      continue;
    }
    bool takesValue = option == "--out" || option == "--scene" || option == "--size" || option == "--dxc";
    if (!takesValue || i + 1 == args.size()) return refuse("unknown option " + std::string(option) + "\n");
    std::string_view value = args[++i];
    if (option == "--out") {
      settings.outFile = std::string(value);
    } else if (option == "--scene") {
      settings.sceneFile = std::string(value);
    } else if (option == "--dxc") {
      settings.dxcFolder = std::string(value);
    } else if (!parseSize(value, settings.width, settings.height)) {
      return refuse("bad size " + std::string(value) + " (WxH, each 1 to 16384)\n");
    }
  }
  if (settings.outFile.empty()) return refuse("--out missing\n");
  result.ok = true;
  return result;
}

}  // namespace quillwork
