// Where a reply's bytes and records live.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace quarn {

// Address space of a fixed size, mapped on its own: only the pages written
// cost memory, and nothing in it ever moves, so views into it stay valid
// for its whole life and through moves. It cannot grow and cannot be
// copied.
class Room {
 public:
  static constexpr std::size_t kNoHugePages = SIZE_MAX;

  Room() = default;
  // Pages from `hugeFrom` bytes into the room on (from the next 2 MiB
  // boundary, to the last) are asked to be 2 MiB pages: a first touch then
  // costs one fault per 2 MiB instead of 512, but the room's last page in
  // use then counts whole. Throws std::bad_alloc when the space cannot be
  // had.
  explicit Room(std::size_t bytes, std::size_t hugeFrom = kNoHugePages);
  Room(Room&& other) noexcept : p_(std::exchange(other.p_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  Room& operator=(Room&& other) noexcept {
    std::swap(p_, other.p_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~Room();

  char* data() const { return p_; }
  std::size_t size() const { return size_; }

 private:
  char* p_ = nullptr;
  std::size_t size_ = 0;
};

// Where the rooms of a reply's bytes and records start on huge pages, for a
// reply announced as `length` bytes (0: not announced). A reply under 8 MiB
// never uses them: rounding the last page of its bytes and of its records
// up to 2 MiB would cost it up to 4 MiB, most of what it holds. One of
// unknown length uses them past its first 2 MiB.
std::size_t ReplyHugeFrom(std::size_t length);

}  // namespace quarn
