// The order in which a batch's workers claim its containers.
#pragma once

#include <cstdint>
#include <vector>

#include "batch/container_listing.h"

namespace quillwork {

// The positions of the containers in the order the workers claim them:
// largest file first, ties in listing order, when the batch asks for it
// (bySize); else listing order. A container's size follows the length of its
// microcode, and that the HLSL's and DXC's time, so the longest shaders start
// first and the last worker to finish is not the one that happened to claim a
// long one near the end. Files whose size cannot be read count as empty
// (their worker reports why).
std::vector<size_t> claimOrder(const std::vector<ContainerFile>& files, bool bySize);

// The rule on sizes already read: positions by size, largest first, ties in
// position order.
std::vector<size_t> largestFirst(const std::vector<uint64_t>& sizes);

}  // namespace quillwork
