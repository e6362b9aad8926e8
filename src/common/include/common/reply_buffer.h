// A reply body: the buffer it lives in and where its bytes come from.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/room.h"

namespace quarn {

class BodySource;

// A reply's bytes, in room whose size is fixed when the buffer is made:
// the bytes never move, so views into them stay valid as long as the
// buffer lives, also when it is moved. Only a BodySource adds bytes to it
// (More), never past its capacity; whoever holds it may rewrite the bytes
// it has and drop those at its end.
class ReplyBuffer {
 public:
  ReplyBuffer() = default;
  // Throws std::bad_alloc when the room cannot be had. `hugeFrom`: as Room's.
  explicit ReplyBuffer(std::size_t capacity, std::size_t hugeFrom = Room::kNoHugePages)
      : room_(capacity, hugeFrom) {}
  ReplyBuffer(ReplyBuffer&& other) noexcept
      : room_(std::move(other.room_)), size_(std::exchange(other.size_, 0)) {}
  ReplyBuffer& operator=(ReplyBuffer&& other) noexcept {
    room_ = std::move(other.room_);
    std::swap(size_, other.size_);
    return *this;
  }

  char* data() { return room_.data(); }
  const char* data() const { return room_.data(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return room_.size(); }
  std::string_view view() const { return {room_.data(), size_}; }

  // Keeps the first n bytes.
  void Shrink(std::size_t n) { size_ = std::min(n, size_); }

 private:
  friend class BodySource;
  Room room_;
  std::size_t size_ = 0;
};

// Where a body comes from, in pieces, as a connection gives it.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Adds the next bytes to `body`; how many, 0 once the body is over. A
  // failed read also ends it: the exchange then reports the failure.
  virtual std::size_t More(ReplyBuffer& body) = 0;

 protected:
  // The one way bytes enter a reply buffer: `write(at, room)` puts at most
  // `room` bytes (no more than `max`, no more than the buffer has room for)
  // at `at` and says how many.
  template <class Write>
  static std::size_t Fill(ReplyBuffer& body, std::size_t max, Write&& write) {
    const std::size_t room = std::min(max, body.capacity() - body.size_);
    if (room == 0) return 0;
    const std::size_t n = std::min<std::size_t>(write(body.data() + body.size_, room), room);
    body.size_ += n;
    return n;
  }
};

// A body already in memory, handed over whole.
class TextSource final : public BodySource {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}
  std::size_t More(ReplyBuffer& body) override {
    const std::size_t n = Fill(body, text_.size(), [&](char* at, std::size_t room) {
      std::memcpy(at, text_.data(), room);
      return room;
    });
    text_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view text_;
};

}  // namespace quarn
