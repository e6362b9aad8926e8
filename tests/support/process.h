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
