#include "common/room.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace quarn {

Room::Room(std::size_t bytes) {
  if (bytes == 0) return;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  p_ = static_cast<char*>(p);
  size_ = bytes;
  // A list of 100 000 records writes some 20 MiB of fresh memory, and the
  // kernel zeroes each page on its first touch: on 2 MiB pages that is one
  // fault where 4 KiB pages take 512. Without the advice, `onetime list`
  // of 100 000 records took 8-15 % longer here, `recurring list` 5 %.
  constexpr std::size_t kHuge = 2u << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(p_);
  const std::uintptr_t lo = (start + kHuge - 1) & ~std::uintptr_t{kHuge - 1};
  const std::uintptr_t hi = (start + bytes) & ~std::uintptr_t{kHuge - 1};
  if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
}

Room::~Room() {
  if (p_) munmap(p_, size_);
}

}  // namespace quarn
