// A reply body handed over in pieces of a fixed size, as a connection
// might, for the tests, fuzz targets and benchmarks of list decoding.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/body_sink.h"

namespace quarn::client {

class Pieces final : public BodySource {
 public:
  Pieces(std::string_view text, std::size_t piece) : text_(text), piece_(piece) {}

  std::size_t More(std::string& body) override {
    const std::size_t n = std::min(piece_, text_.size() - at_);
    // A sink's body has room for all of it; growing would move its bytes.
    if (body.size() + n > body.capacity()) {
      std::fprintf(stderr, "a piece beyond the room the body was given\n");
      std::abort();
    }
    body.append(text_.substr(at_, n));
    at_ += n;
    return n;
  }

 private:
  std::string_view text_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

}  // namespace quarn::client
