/*
 * Turns the render command's arguments into RenderSettings. parseRenderOptions deals with a help
 * word and too few arguments first, takes the two container names, then reads the rest by the
 * option table and checks the output name. A frame size is parsed twice by the same code, once to
 * refuse a bad one and once to store it.
 */
#include "driver/render_options.h"

#include <charconv>

#include "driver/cache_options.h"

namespace quillwork {
namespace {

// from_chars stops at the first character that is no digit, so end must reach the end of the text:
// "640" passes, "640px" and "-1" do not. side may already be changed when the range check fails,
// as with 0 or 16385.
bool parseSide(std::string_view text, uint32_t& side) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), side);
  return error == std::errc() && end == text.data() + text.size() && side >= 1 && side <= kMaxFrameSide;
}

// "640x480": two whole numbers from 1 to kMaxFrameSide.
bool parseSize(std::string_view text, uint32_t& width, uint32_t& height) {
  // Splits at the first x, so "640x480x2" leaves "480x2" for the height, which parseSide refuses.
  size_t x = text.find('x');
  if (x == std::string_view::npos) return false;
  return parseSide(text.substr(0, x), width) && parseSide(text.substr(x + 1), height);
}

// Parses into locals, so a refused size touches no settings. The 16384 here and in the help is
// plain text and has to follow kMaxFrameSide.
std::string refuseSize(std::string_view value) {
  uint32_t width = 0, height = 0;
  return parseSize(value, width, height) ? std::string() : "bad size " + std::string(value) + " (WxH, each 1 to 16384)\n";
}

constexpr Option<RenderSettings> kRenderOptions[] = {
    {"--out", "<file.png>", "the picture of colour target 0; the other targets beside it", "none: it is required",
     [](RenderSettings& s, std::string_view v) { s.outFile = v; }},
    {"--scene", "<file.json>", "the scene to draw", "the default scene",
     [](RenderSettings& s, std::string_view v) { s.sceneFile = v; }},
    {"--size", "<WxH>", "the frame, each side 1 to 16384", "256x256",
     [](RenderSettings& s, std::string_view v) { parseSize(v, s.width, s.height); }, refuseSize},
    {"--dxc", "<dir>", "the folder DXC is loaded from", "the system's library search",
     [](RenderSettings& s, std::string_view v) { s.dxcFolder = v; }},
    {"--raw", "", "also write every target's floats", "off", [](RenderSettings& s, std::string_view) { s.raw = true; }},
    {"--opaque", "", "write the pictures with alpha 1 (the --raw floats keep the shader's alpha)", "off",
     [](RenderSettings& s, std::string_view) { s.opaque = true; }},
    {"--validate", "", "draw with the Khronos validation layers on; any message they give fails the command", "off",
     [](RenderSettings& s, std::string_view) { s.validate = true; }},
    kCacheFolderOption<RenderSettings>,
    kNoCacheOption<RenderSettings>,
    kCacheLimitOption<RenderSettings>,
};

}  // namespace

std::span<const Option<RenderSettings>> renderOptions() { return kRenderOptions; }

RenderOptionsResult parseRenderOptions(std::span<const std::string_view> args) {
  RenderOptionsResult result;
  if (!args.empty() && isHelpWord(args[0])) {
    result.help = true;
    return result;
  }
  if (args.size() < 2) {
    result.usage = true;
    result.exitCode = 2;
    return result;
  }
  RenderSettings& settings = result.settings;
  // The first two arguments are taken as names whatever they look like, so options can only follow
  // them.
  settings.vertexFile = std::string(args[0]);
  settings.pixelFile = std::string(args[1]);
  result.ok = readOptionsInto(args.subspan(2), renderOptions(), result);
  // Needs outFile as the options left it, and follows the assignment to ok, which would otherwise
  // overwrite a refusal.
  refuseMissingOut(result, settings.outFile);
  return result;
}

}  // namespace quillwork
