// The scene `render` draws a pair with when it is given none: something to
// look at for any pair.
//
// - A full-screen quad, two triangles as a strip, at depth 0.5.
// - The vertex shader's first vertex input gets the positions (x, y, 0.5, 1)
//   with y up, every other input the texture coordinates (u, v, 0, 1) with
//   (0, 0) at the top left; all as 32_32_32_32_FLOAT in big-endian words
//   (endian mode 8in32), as the console stores them.
// - Vertex shader constants: an identity matrix in every four registers
//   (c4k + i holds row i), so that transforms by c0-c3 or any other four pass
//   positions through. Pixel shader constants: 1.0 everywhere.
// - Loop constants: one iteration from 0 (count 1, start 0, step 1); bool
//   constants false.
// - Every texture a shader samples: a 64-texel checker of its dimension
//   (8 slices for 3D, tinted per slice or cube face), nearest filtering,
//   wrapping.
// - Cleared to opaque black; no culling, no alpha test, no clip planes.
#pragma once

#include "host/scene.h"
#include "tzshaders/shader_interface.h"

namespace quillwork::host {

Scene defaultScene(const tzshaders::ShaderInterface& vertex, const tzshaders::ShaderInterface& pixel);

}  // namespace quillwork::host
