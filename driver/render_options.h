// The options of the render command, parsed without side effects so the rules
// can be tested without drawing anything.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "batch/compile_cache.h"
#include "driver/command_options.h"

namespace quillwork {

// Largest width or height of a frame.
inline constexpr uint32_t kMaxFrameSide = 16384;

struct RenderSettings {
  std::string vertexFile;  // the first container, as given
  std::string pixelFile;   // the second
  std::string outFile;     // "--out": the PNG of colour target 0
  std::string sceneFile;   // "--scene"; empty: the default scene
  uint32_t width = 256;    // "--size WxH"
  uint32_t height = 256;
  std::string dxcFolder;   // "--dxc"
  bool raw = false;        // "--raw": every target's floats beside the PNG
  bool opaque = false;     // "--opaque": the PNGs with alpha 1
  bool validate = false;   // "--validate": the Khronos validation layers; any message fails
  CacheSettings cache;     // "--cache", "--no-cache", "--cache-limit"
};

// Every option of render: the parse and the help are made from it.
std::span<const Option<RenderSettings>> renderOptions();

using RenderOptionsResult = ParsedOptions<RenderSettings>;

// args are the arguments after the command word: the two containers, then
// the options. Without both containers: the usage, exit code 2.
RenderOptionsResult parseRenderOptions(std::span<const std::string_view> args);

}  // namespace quillwork
