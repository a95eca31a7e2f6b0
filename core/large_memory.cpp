#include "core/large_memory.h"

#include <sys/mman.h>

namespace orvel_depot_lib::large_memory {

void* map(std::size_t bytes) {
  void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return nullptr;
  // Only advice: refused where the system offers no huge pages, and the mapping serves as it is.
  (void)::madvise(at, bytes, MADV_HUGEPAGE);
  return at;
}

void unmap(void* at, std::size_t bytes) { ::munmap(at, bytes); }

}  // namespace orvel_depot_lib::large_memory
