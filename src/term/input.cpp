/*
 * Reads a descriptor in blocks until the first LF or the end of input, gathering the line under a
 * size limit. Bytes read past the LF are dropped and cannot be read again from a pipe.
 */
#include "term/input.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace quarn::term {

Result<std::string> ReadFirstLine(int fd) {
  if (fd < 0) return Fail("standard input is not available");
  std::string line;
  char buf[4096];
  bool ended = false;
  while (!ended) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(std::string("cannot read standard input: ") + std::strerror(errno));
    }
    if (n == 0) break;
    std::string_view got(buf, static_cast<std::size_t>(n));
    if (const std::size_t lf = got.find('\n'); lf != std::string_view::npos) {
      got = got.substr(0, lf);
      ended = true;
    }
    // Measured after the cut at LF, so later lines do not count towards the limit.
    if (line.size() + got.size() > kMaxInputLine) {
      return Fail("the first line of standard input is longer than " + std::to_string(kMaxInputLine) + " bytes");
    }
    line.append(got);
  }
  if (!ended && line.empty()) return Fail("standard input is empty");
  // A CR is part of the line end only when an LF followed it.
  if (ended && !line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return Fail("the first line of standard input is empty");
  return line;
}

}  // namespace quarn::term
