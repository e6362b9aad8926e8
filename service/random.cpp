/*
 * Draws bytes from the kernel and spells each as two hex digits, high half first, so 0x0a becomes
 * "0a"; a failed read returns an error, not shorter text.
 */
#include "service/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace quarn::service {

Result<std::string> RandomHex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  size_t got = 0;
  while (got < bytes) {
    // Same pool as /dev/urandom, without holding a descriptor open.
    ssize_t n = getrandom(buf.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(std::string("failed to read random bytes: ") + std::strerror(errno));
    }
    // getrandom may deliver fewer bytes than asked; the next round fills the rest.
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : buf) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

}  // namespace quarn::service
