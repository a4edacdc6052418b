// A rendered target as a picture: 8-bit RGBA from the float target, and the
// target's raw floats for exact comparisons.
#pragma once

#include <cstdint>
#include <vector>

#include "host/renderer.h"
#include "platform/platform.h"

namespace quillwork::host {

inline constexpr uint32_t kDepthTarget = 4;

// Colour target n (0-3) clamped to [0, 1] and rounded to 8 bits (NaN is 0),
// with its alpha, or with alpha 1 when opaque (a shader that leaves alpha at
// 0 otherwise shows nothing in a viewer that shows transparency); the depth
// target (kDepthTarget) as grey, opaque.
platform::RgbaImage targetImage(const Frame& frame, uint32_t target, bool opaque = false);

// The target's floats as stored, little-endian, row after row from the top:
// four per pixel for a colour target, one for depth.
std::vector<uint8_t> targetBytes(const Frame& frame, uint32_t target);

}  // namespace quillwork::host
