#include "batch/claim_order.h"

#include <algorithm>
#include <numeric>
#include <system_error>

namespace quillwork {

std::vector<size_t> largestFirst(const std::vector<uint64_t>& sizes) {
  std::vector<size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), size_t(0));
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
  return order;
}

// One status call per container, on the main thread before the workers
// start: a few milliseconds for ten thousand containers, against the seconds
// the longest shader alone takes DXC. With one worker every container counts
// as the same size, which keeps the listing order.
std::vector<size_t> claimOrder(const std::vector<ContainerFile>& files, uint32_t workers) {
  std::vector<uint64_t> sizes(files.size(), 0);
  if (workers <= 1) return largestFirst(sizes);
  for (size_t i = 0; i < files.size(); ++i) {
    std::error_code code;
    uintmax_t size = std::filesystem::file_size(files[i].path, code);
    if (!code) sizes[i] = uint64_t(size);
  }
  return largestFirst(sizes);
}

}  // namespace quillwork
