// The hashes a pack header carries to name what its shaders were built with:
// the binding ABI (the prelude text and the ABI constants) and the ABI
// together with the DXC build.
#pragma once

#include <cstdint>
#include <string_view>

#include "container/content_hash.h"

namespace quillwork {

// The stream behind abiHash for a given prelude text.
HashStream abiHashStream(std::string_view prelude);
// The binding ABI; computed on the first call, safely when several threads
// ask at once, and kept.
uint64_t abiHash();

// The ABI hash combined with a DXC description.
uint64_t toolchainHash(uint64_t abi, std::string_view dxcDescription);
// The ABI together with the loaded DXC build; DXC must have been loaded.
uint64_t toolchainHash();

}  // namespace quillwork
