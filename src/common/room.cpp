#include "common/room.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <cstdint>
#include <new>

namespace quarn {

Room::Room(std::size_t bytes, std::size_t hugeFrom) {
  if (bytes == 0) return;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  p_ = static_cast<char*>(p);
  size_ = bytes;
  // A list of 100 000 records writes some 20 MiB of fresh memory, and the
  // kernel zeroes each page on its first touch: on 2 MiB pages that is one
  // fault where 4 KiB pages take 512. Without the advice, `onetime list`
  // of 100 000 records took 8-15 % longer here, `recurring list` 5 %.
  // The pages before are asked not to be, so where the system puts every
  // room on huge pages a small one still counts only what it writes.
  constexpr std::size_t kHuge = 2u << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(p_);
  const std::uintptr_t lo =
      hugeFrom >= bytes ? start + bytes : (start + hugeFrom + kHuge - 1) & ~std::uintptr_t{kHuge - 1};
  const std::uintptr_t hi = (start + bytes) & ~std::uintptr_t{kHuge - 1};
  if (hi > lo) {
    madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
    if (lo > start) madvise(p_, lo - start, MADV_NOHUGEPAGE);
  } else {
    madvise(p_, bytes, MADV_NOHUGEPAGE);
  }
}

void Room::Prepare(std::size_t at, std::size_t n) const {
#if defined(MADV_POPULATE_WRITE)
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t from = at & ~(page - 1), to = std::min(size_, at + n);
  if (p_ && to > from) madvise(p_ + from, to - from, MADV_POPULATE_WRITE);
#else
  (void)at;
  (void)n;
#endif
}

Room::~Room() {
  if (p_) munmap(p_, size_);
}

std::size_t ReplyHugeFrom(std::size_t length, std::size_t resident) {
  constexpr std::size_t kMiB = 1u << 20;
  if (length == 0) return 2 * kMiB;
  return resident + length + 4 * kMiB <= ReplyMemoryBound(length) ? 0 : Room::kNoHugePages;
}

std::size_t ReplyHugeFrom(std::size_t length) {
  if (length == 0) return ReplyHugeFrom(0, 0);
  // Pages resident, the second field of statm; unknown, the bound counts
  // as reached.
  std::size_t resident = SIZE_MAX / 2;
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char text[128];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n > 0) {
      text[n] = '\0';
      unsigned long long size = 0, pages = 0;
      if (std::sscanf(text, "%llu %llu", &size, &pages) == 2)
        resident = static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    }
  }
  return ReplyHugeFrom(length, resident);
}

}  // namespace quarn
