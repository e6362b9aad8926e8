#include "client/hop.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "common/ascii.h"

namespace quarn::client {

namespace {

std::string duration(std::chrono::milliseconds t) {
  // Seconds are used only when exact, so nothing is rounded away: 30000 gives "30 s", 1500 stays
  // "1500 ms".
  if (t.count() % 1000 == 0) return std::to_string(t.count() / 1000) + " s";
  return std::to_string(t.count()) + " ms";
}

// Transparent huge pages for the whole 2 MiB pages within [p, p + size).
void adviseHugePages(void* p, std::size_t size) {
  constexpr std::size_t kHuge = 2u << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t lo = (start + kHuge - 1) & ~std::uintptr_t{kHuge - 1};
  const std::uintptr_t hi = (start + size) & ~std::uintptr_t{kHuge - 1};
  if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
}

}  // namespace

std::string TimeoutCause(std::chrono::milliseconds timeout, bool afterHead) {
  return "timed out after " + duration(timeout) + (afterHead ? " while reading the body" : " awaiting the response");
}

std::string BodyTooLarge(std::size_t maxBody) {
  constexpr std::size_t kMiB = 1u << 20;
  // Likewise exact: 1572864 is printed in bytes, not as 1 MiB.
  const std::string limit =
      maxBody % kMiB == 0 ? std::to_string(maxBody / kMiB) + " MiB" : std::to_string(maxBody) + " bytes";
  return "response body larger than " + limit;
}

std::optional<unsigned long long> ParseContentLength(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' ||
                            value.back() == '\n'))
    value.remove_suffix(1);
  // Nineteen nines stay below 2^64, so the loop cannot overflow; twenty characters are refused
  // even with leading zeros.
  if (value.empty() || value.size() > 19) return std::nullopt;
  unsigned long long n = 0;
  for (char c : value) {
    // Also refuses signs and lists such as "5, 5".
    if (!ascii::IsDigit(c)) return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

void ReserveBody(std::string& body, unsigned long long announced, std::size_t maxBody) {
  // The announced length is only a hint: a gzip body grows when
  // decompressed, and a lying server must not make us reserve more than
  // the limit up front.
  const auto size = static_cast<std::size_t>(std::min<unsigned long long>(announced, maxBody));
  if (body.capacity() >= size) return;
  // A large list response becomes records and then a table, together a
  // few times its size, all fresh memory. Backing that stretch of the heap
  // with transparent huge pages saves a page fault per 4 KiB, which costs
  // more than the decoding. Where the allocation is mapped on its own
  // instead, the advice goes with the freed mapping and nothing changes.
  constexpr std::size_t kHuge = 2u << 20;
  if (size >= kHuge / 2) {
    const std::size_t span = size * 4 + 4 * kHuge;
    if (void* block = std::malloc(span)) {
      adviseHugePages(block, span);
      std::free(block);
    }
  }
  try {
    body.reserve(size);
  } catch (const std::bad_alloc&) {
    // Growing as the bytes arrive still works, or fails there.
  }
}

void ReserveLargest(std::string& body, std::size_t maxBody) {
  try {
    body.reserve(maxBody);
  } catch (const std::bad_alloc&) {
    return;
  }
  adviseHugePages(body.data(), body.capacity());
}

}  // namespace quarn::client
