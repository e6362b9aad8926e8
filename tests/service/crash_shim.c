// Preloaded into the service by the crash-point tests: counts every call
// that changes what is on disk (a write to a file, a sync, a rename, a link,
// a new directory or a truncation) and kills the process with SIGKILL just
// before the one numbered QUARN_KILL_AT. Writes to sockets, pipes and the
// standard streams are not counted. QUARN_FILE_SYSTEM plays a file system
// without files that have no name ("no-tmpfile") or without hard links
// either ("no-links").
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static long target = -1;
static atomic_long calls;
static int noTmpfile;
static int noLinks;

__attribute__((constructor)) static void init(void) {
  const char* at = getenv("QUARN_KILL_AT");
  if (at) target = atol(at);
  const char* fs = getenv("QUARN_FILE_SYSTEM");
  noLinks = fs && strcmp(fs, "no-links") == 0;
  noTmpfile = noLinks || (fs && strcmp(fs, "no-tmpfile") == 0);
}

static void point(void) {
  if (target > 0 && atomic_fetch_add(&calls, 1) + 1 == target) kill(getpid(), SIGKILL);
}

static void fileWrite(int fd) {
  struct stat st;
  if (fd > 2 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) point();
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t write(int fd, const void* buf, size_t n) {
  fileWrite(fd);
  return REAL(write)(fd, buf, n);
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  fileWrite(fd);
  return REAL(pwrite)(fd, buf, n, at);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
  fileWrite(fd);
  return REAL(pwrite64)(fd, buf, n, at);
}
ssize_t writev(int fd, const struct iovec* iov, int n) {
  fileWrite(fd);
  return REAL(writev)(fd, iov, n);
}
int fsync(int fd) {
  point();
  return REAL(fsync)(fd);
}
int fdatasync(int fd) {
  point();
  return REAL(fdatasync)(fd);
}
int ftruncate(int fd, off_t size) {
  point();
  return REAL(ftruncate)(fd, size);
}
int ftruncate64(int fd, off64_t size) {
  point();
  return REAL(ftruncate64)(fd, size);
}
int rename(const char* from, const char* to) {
  point();
  return REAL(rename)(from, to);
}
int renameat(int fromDir, const char* from, int toDir, const char* to) {
  point();
  return REAL(renameat)(fromDir, from, toDir, to);
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  point();
  return REAL(renameat2)(fromDir, from, toDir, to, flags);
}
int link(const char* from, const char* to) {
  point();
  if (noLinks) return errno = EPERM, -1;
  return REAL(link)(from, to);
}
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  point();
  if (noLinks) return errno = EPERM, -1;
  return REAL(linkat)(fromDir, from, toDir, to, flags);
}
int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | __O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (noTmpfile && (flags & O_TMPFILE) == O_TMPFILE) return errno = EOPNOTSUPP, -1;
  return REAL(open)(path, flags, mode);
}
int mkdir(const char* path, mode_t mode) {
  point();
  return REAL(mkdir)(path, mode);
}
