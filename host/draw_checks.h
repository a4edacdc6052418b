// What a user gets wrong when pairing shaders with a scene, found before
// anything is drawn so that it is said plainly instead of showing as a black
// image: two shaders of one stage, interpolators the pixel shader reads and
// the vertex shader does not write, vertex data missing or shorter than the
// draw reads, textures missing for the fetch constants the shaders sample.
#pragma once

#include <string>

#include "host/scene.h"
#include "tzshaders/shader_interface.h"

namespace quillwork::host {

// The first problem of drawing the scene with the pair, named as a user
// reads it ("the pixel shader reads TEXCOORD1, which the vertex shader does
// not write"); empty when there is none.
std::string checkDraw(const tzshaders::ShaderInterface& vertex, const tzshaders::ShaderInterface& pixel,
                      const Scene& scene);

}  // namespace quillwork::host
