// Runs a program as a child process with a chosen environment and captures
// what it writes, for end-to-end tests.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quarn::testing {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs `program` with `args` (argv[1..]) and exactly the environment `env`
// (no inheritance), stdin from /dev/null.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env);

// The states of a child's standard output that a reader can leave it in.
enum class StdoutState {
  Full,             // /dev/full: every write fails with ENOSPC
  Closed,           // descriptor 1 is not open
  Broken,           // a pipe whose reader has gone
  Slow,             // a pipe read a little at a time, with pauses
  SlowNonBlocking,  // the same, the pipe non-blocking (a flag the child shares)
};

// Runs `program` as RunProcess does, with standard output in `state` and
// SIGPIPE ignored (as some supervisors start their children) or at its
// default. `out` holds what a slow reader got, and is empty otherwise.
ProcessResult RunWithStdout(const std::string& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env, StdoutState state,
                            bool ignoreSigpipe);

// Runs `program` as RunProcess does, but with a new pseudo-terminal as its
// standard input, output and error: `out` is everything the terminal got,
// with the terminal's own LF to CR LF mapping undone (so any other CR is
// one the program wrote); `err` stays empty.
ProcessResult RunInTerminal(const std::string& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env);

// A fresh directory under $TMPDIR, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The path of a program in /usr/local/bin, /usr/bin, /bin, /usr/sbin or
// /sbin, or the empty text where it is not installed.
std::string FindTool(const std::string& name);

// `text` split at LF, without the LFs.
std::vector<std::string> Lines(const std::string& text);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

}  // namespace quarn::testing
