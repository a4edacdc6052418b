// The 24-byte header every XDK shader container starts with, read the same
// way by the container reader and by the container key. The renderer finds
// shaders by that key too, so the header's rules live in its public header
// (tzshaders/pack_key.h) and the tool uses them from there.
#pragma once

#include "tzshaders/pack_key.h"

namespace quillwork {

using tzshaders::containerPhysicalSize;
using tzshaders::containerVirtualSize;
using tzshaders::hasContainerMagic;
using tzshaders::kContainerHeaderSize;
using tzshaders::kMaxContainerSize;

}  // namespace quillwork
