#include "service/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quarn::service {
namespace {

std::string errnoText() { return std::strerror(errno); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Makes the entries of `dir` durable: a new name in it survives a crash.
Status syncDir(const std::string& dir) {
  Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || fsync(fd.get()) != 0) return Fail("failed to sync directory " + dir + ": " + errnoText());
  return {};
}

Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(errnoText());
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// A file being made in `dir`: without a name where the file system allows
// it (a kill leaves nothing behind), else under a temporary name that is
// removed again.
class Draft {
 public:
  Draft(const std::string& dir, const std::string& base) : fd_(openIn(dir, base, temp_)) {}
  Draft(const Draft&) = delete;
  Draft& operator=(const Draft&) = delete;
  ~Draft() {
    if (!temp_.empty()) unlink(temp_.c_str());
  }
  int fd() const { return fd_.get(); }
  // Gives the written file the name `path`; false when `path` exists.
  Result<bool> link(const std::string& path) {
    int rc;
    if (!temp_.empty()) {
      rc = ::link(temp_.c_str(), path.c_str());
      // A file system without hard links may still move a file only where
      // no other is.
      if (rc != 0 && (errno == EPERM || errno == EOPNOTSUPP)) {
        rc = renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
        if (rc == 0) temp_.clear();
      }
    } else {
      const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
      rc = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
      // Without /proc only a privileged process can name the file.
      if (rc != 0 && errno == ENOENT) rc = linkat(fd_.get(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
    }
    if (rc == 0) return true;
    if (errno == EEXIST) return false;
    return Fail(errnoText());
  }

 private:
  static int openIn(const std::string& dir, const std::string& base, std::string& temp) {
    int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    temp = dir + "/." + base + ".XXXXXX";
    fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) temp.clear();
    return fd;
  }

  std::string temp_;  // before fd_, which is opened with it
  Fd fd_;
};

}  // namespace

std::string DirName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<Made> CreateWholeFile(const std::string& path, std::string_view contents) {
  const std::string dir = DirName(path);
  Draft draft(dir, path.substr(path.find_last_of('/') + 1));
  if (draft.fd() < 0) return Fail(errnoText());
  if (auto st = writeAll(draft.fd(), contents); !st) return std::unexpected(st.error());
  if (fsync(draft.fd()) != 0) return Fail(errnoText());
  auto linked = draft.link(path);
  if (!linked) return std::unexpected(linked.error());
  if (!*linked) return Made::Existed;
  if (auto st = syncDir(dir); !st) return std::unexpected(st.error());
  return Made::Created;
}

Status CreateDirs(const std::string& dir) {
  struct stat st{};
  if (stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return Fail(dir + " exists and is not a directory");
    return {};
  }
  const std::string parent = DirName(dir);
  if (parent != dir) {
    if (auto ok = CreateDirs(parent); !ok) return ok;
  }
  if (mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST) return CreateDirs(dir);
    return Fail("failed to create directory " + dir + ": " + errnoText());
  }
  return syncDir(parent);
}

}  // namespace quarn::service
