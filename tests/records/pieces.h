// A reply body handed over in pieces of a fixed size, as a connection
// might, for the tests, fuzz targets and benchmarks of reply decoding.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "common/reply_buffer.h"
#include "records/types.h"

namespace quarn::records {

class Pieces final : public BodySource {
 public:
  Pieces(std::string_view text, std::size_t piece) : text_(text), piece_(piece) {}

  std::size_t More(ReplyBuffer& body) override {
    const std::size_t n = Fill(body, std::min(piece_, text_.size()), [&](char* at, std::size_t room) {
      std::memcpy(at, text_.data(), room);
      return room;
    });
    text_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view text_;
  std::size_t piece_;
};

// What a reply may take, as the client's transport allows.
inline constexpr std::size_t kReplyLimit = std::size_t{256} << 20;

// A reply decoded as the client decodes it: its body handed over in pieces
// of `piece` bytes, with its length announced or not (a chunked reply).
template <class T>
Result<T> DecodeInPieces(std::string_view json, std::size_t piece, bool announced,
                         const typename EachOf<T>::type& each = {}) {
  ReplySink<T> sink(each);
  Pieces source(json, std::max<std::size_t>(piece, 1));
  sink.Take(ReplyBuffer(announced ? json.size() : kReplyLimit + 1), announced ? json.size() : 0, source,
            kReplyLimit);
  return std::move(sink).Get("", kReplyLimit);
}

// The same with the body at once.
template <class T>
Result<T> DecodeWhole(std::string_view json, const typename EachOf<T>::type& each = {}) {
  return DecodeInPieces<T>(json, json.size(), true, each);
}

}  // namespace quarn::records
