// The process's operator new and delete where quillwork allocates with
// mimalloc (QW_REPLACE_OPERATOR_NEW). mimalloc's own operator new, built as C
// as Debian builds it, cannot see the process's new handler and aborts when
// memory runs out; these take the memory from malloc (mimalloc's, which the
// process binds first) and throw std::bad_alloc as the standard operator
// does, so running out ends as a command's message, never an abort. DXC,
// loaded later, binds its operator new to these too.
#if defined(QW_REPLACE_OPERATOR_NEW)

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Tries until the memory comes, calling the new handler between tries, as
// the standard operator new does.
template <typename Try>
void* retrying(Try tryAllocate) {
  for (;;) {
    if (void* memory = tryAllocate()) return memory;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* allocate(std::size_t size) {
  if (size == 0) size = 1;
  return retrying([size] { return std::malloc(size); });
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  std::size_t align = std::size_t(alignment);
  if (align < sizeof(void*)) align = sizeof(void*);
  if (size == 0) size = 1;
  return retrying([size, align] {
    void* memory = nullptr;
    return posix_memalign(&memory, align, size) == 0 ? memory : nullptr;
  });
}

template <typename Allocate>
void* allocateOrNull(Allocate&& allocate) noexcept {
  try {
    return allocate();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull([&] { return allocate(size); });
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull([&] { return allocate(size); });
}
void* operator new(std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateOrNull([&] { return allocateAligned(size, alignment); });
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateOrNull([&] { return allocateAligned(size, alignment); });
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }

#endif
