// Where a reply's bytes and records live.
#pragma once

#include <cstddef>
#include <utility>

namespace quarn {

// Address space of a fixed size, mapped on its own: only the pages written
// cost memory, and nothing in it ever moves, so views into it stay valid
// for its whole life and through moves. It cannot grow and cannot be
// copied.
class Room {
 public:
  Room() = default;
  // Throws std::bad_alloc when the space cannot be had.
  explicit Room(std::size_t bytes);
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

}  // namespace quarn
