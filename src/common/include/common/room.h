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
  // Writes are about to reach [at, at + n): their pages are made in one
  // go instead of a fault each (where the system can; else on first touch
  // as before).
  void Prepare(std::size_t at, std::size_t n) const;

 private:
  char* p_ = nullptr;
  std::size_t size_ = 0;
};

// The most a process holding a reply of `length` bytes may take: 1.5 times
// the reply and 8 MiB.
constexpr std::size_t ReplyMemoryBound(std::size_t length) { return length + length / 2 + (8u << 20); }

// Where the rooms of a reply's bytes and records start on huge pages, for a
// reply announced as `length` bytes (0: not announced), in a process that
// holds `resident` bytes before it. The rooms hold about the reply's length;
// huge pages round the last page of each up to 2 MiB, so they are used from
// the start where those 4 MiB more still fit under ReplyMemoryBound, and
// not at all where they do not (a small reply in a process already large).
// On 2 MiB pages a first touch costs a tenth of what 4 KiB pages cost here,
// which is a tenth of a 10 000-record list. One of unknown length uses them
// past its first 2 MiB.
std::size_t ReplyHugeFrom(std::size_t length, std::size_t resident);
// The same for this process as it is now.
std::size_t ReplyHugeFrom(std::size_t length);

}  // namespace quarn
