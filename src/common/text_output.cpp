/*
 * Sends text to a file descriptor, through a 16 KiB buffer or directly. The base class's write
 * hands non-empty pieces to put until failed_ is set; put stores what fits and otherwise flushes
 * first, which keeps the output in order. Both outputs are statics built on first use, and their
 * destructor flushes at exit.
 */
#include "common/text_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quarn {

namespace {

class FdOutput final : public TextOutput {
 public:
  FdOutput(int fd, bool buffered) : fd_(fd), buffered_(buffered) {}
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
      // Counting 0 as failure keeps the loop from spinning without progress.
      if (n <= 0) {
        failed_ = true;
        return;
      }
      // A write may take only part of the data; the loop goes on with the rest.
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  int fd_;
  bool buffered_;
  std::size_t used_ = 0;
  char buffer_[16 * 1024];
};

}  // namespace

TextOutput& StandardOutput() {
  static FdOutput out(STDOUT_FILENO, true);
  return out;
}

TextOutput& StandardError() {
  static FdOutput err(STDERR_FILENO, false);
  return err;
}

}  // namespace quarn
