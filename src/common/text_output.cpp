#include "common/text_output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quarn {

namespace {

// A descriptor the process was started without: its number is taken by
// /dev/null, so that no file or socket opened later gets it (and the text
// meant for the stream), and -1 is returned, on which every write fails
// with EBADF as it would have on the closed descriptor.
int keptOpen(int fd) {
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return fd;
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0 && null != fd) {
    dup3(null, fd, O_CLOEXEC);
    close(null);
  }
  return -1;
}

class FdOutput final : public TextOutput {
 public:
  // `first`, when given, is flushed before anything is written here.
  FdOutput(int fd, bool buffered, TextOutput* first = nullptr)
      : fd_(keptOpen(fd)), buffered_(buffered), first_(first) {}
  ~FdOutput() override { flush(); }
  FdOutput(const FdOutput&) = delete;
  FdOutput& operator=(const FdOutput&) = delete;

  void flush() override {
    if (used_ > 0 && !failed_) writeAll(buffer_, used_);
    // Reset after a failure too: unwritten text is dropped, not retried.
    used_ = 0;
  }

 private:
  void put(const char* data, std::size_t size) override {
    if (first_ != nullptr) first_->flush();
    if (buffered_ && size <= sizeof buffer_ - used_) {
      std::memcpy(buffer_ + used_, data, size);
      used_ += size;
      return;
    }
    // Large pieces go out directly, after what is buffered.
    flush();
    if (!failed_) writeAll(data, size);
  }

  void writeAll(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      // A descriptor left non-blocking by whoever shares it: wait for the
      // reader instead of losing the text.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitWritable()) continue;
      if (n <= 0) {
        fail(n < 0 ? errno : EIO);
        return;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  bool waitWritable() const {
    pollfd p{fd_, POLLOUT, 0};
    int rc;
    do {
      rc = poll(&p, 1, -1);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
  }

  int fd_;
  bool buffered_;
  TextOutput* first_;
  std::size_t used_ = 0;
  char buffer_[16 * 1024];
};

}  // namespace

TextOutput& StandardOutput() {
  static FdOutput out(STDOUT_FILENO, true);
  return out;
}

TextOutput& StandardError() {
  static FdOutput err(STDERR_FILENO, false, &StandardOutput());
  return err;
}

}  // namespace quarn
