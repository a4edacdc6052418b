#include "pack/toolchain_hash.h"

#include "dxc/dxc_library.h"
#include "hlsl/prelude.h"
#include "tzshaders/abi.h"

namespace quillwork {
namespace {

// The fixed first word of the ABI stream. Every pack header carries the
// resulting hash and renderers compare it, so it is part of the format.
constexpr uint32_t kAbiStreamTag = 7;

}  // namespace

HashStream abiHashStream(std::string_view prelude) {
  HashStream s;
  s.appendU32(kAbiStreamTag);
  s.appendU32(tzshaders::kAbiVersion);
  s.appendCount(prelude.size());
  s.appendBytes(prelude);
  return s;
}

uint64_t abiHash() {
  // A function-local static is initialised exactly once, also under
  // concurrent first calls from worker threads.
  static const uint64_t value = abiHashStream(preludeText()).hash();
  return value;
}

uint64_t toolchainHash(uint64_t abi, std::string_view dxcDescription) {
  HashStream s;
  s.appendU64(abi);
  s.appendCount(dxcDescription.size());
  s.appendBytes(dxcDescription);
  return s.hash();
}

uint64_t toolchainHash() { return toolchainHash(abiHash(), dxcDescription()); }

}  // namespace quillwork
