// Arbitrary bytes as a server's answer, read by the HTTP/1.1 framing code
// that plain and TLS connections share. Besides not crashing: the status is three digits, a body that
// was not gzipped is never longer than the answer, and a failure always
// says why.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "http/net.h"
#include "socket_http.h"
#include "fuzz_util.h"

namespace {

using namespace quarn::http;
using quarn::fuzz::Violated;

bool mentionsGzip(std::string_view s) {
  for (size_t i = 0; i + 4 <= s.size(); ++i) {
    std::string word(s.substr(i, 4));
    for (char& c : word) c = static_cast<char>(c | 0x20);
    if (word == "gzip") return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The answer must fit the socket's buffer: it is written whole before
  // the reader starts.
  if (size > 64 * 1024) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  const int big = 1 << 20;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = write(fds[0], data + sent, size - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(fds[0], SHUT_WR);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (sent == size) {
    // A small body bound, so that the bound is reached as well.
    Deadline deadline{std::chrono::steady_clock::now() + std::chrono::seconds(5), "timed out"};
    SocketStream stream(fds[1], deadline);
    const std::size_t maxBody = 1u << 20;
    auto got = ReadHTTPResponse(stream, deadline, HopLimits{std::chrono::seconds(5), maxBody});
    if (got) {
      if (got->body.size() > maxBody) Violated("body beyond the bound", input);
      if (got->status < 100 || got->status > 999) Violated("status outside 100-999", input);
      if (got->body.size() > size && !mentionsGzip(input)) Violated("body longer than the whole answer", input);
    } else if (got.error().cause.empty()) {
      Violated("failure without a cause", input);
    }
  }
  close(fds[0]);
  close(fds[1]);
  return 0;
}
