// What a shader module's code samples that its interface record does not
// say, found in the SPIR-V words themselves: whether any sample instruction
// reads a 3D texture (a true 3D image, or a stack of slices held as a 2D
// array) with explicit gradients. A device whose compiler cannot take such a
// sample is told before the pipeline is made (host/draw_bindings.h).
#pragma once

#include <cstdint>
#include <span>

namespace quillwork::host {

// True when an OpImageSample*ExplicitLod with the Grad operand reads an image
// of dimension 3D or an arrayed 2D image. A module that does not parse says
// false: the pipeline's creation reports what is wrong with it.
bool samplesVolumeWithGradients(std::span<const uint32_t> spirv);

}  // namespace quillwork::host
