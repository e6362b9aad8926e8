// quarn-tolvane-service: the local scheduling service.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "service/deliver.h"
#include "service/log.h"
#include "service/runner.h"
#include "service/server.h"
#include "service/settings.h"
#include "service/store.h"
#include "service/whole_file.h"

using namespace quarn::service;
using quarn::Result;

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "quarn-tolvane-service: %s\n", message.c_str());
  return 1;
}

// The process's limits, set before any thread starts.
void setLimits() {
  // Request bodies up to 1 MiB come and go on several threads: with the
  // threshold fixed, each is mapped and unmapped rather than left to
  // fragment the heaps (glibc raises it after the first free otherwise), and
  // two arenas keep the threads from each holding a heap of its own.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_ARENA_MAX, 2);

  // Everything the service creates (database, journals, key, directories)
  // is its owner's alone.
  umask(077);
  // Room for every connection the server admits besides the files it keeps;
  // with a lower hard limit the server admits fewer.
  const rlim_t wanted = HttpLimits{}.maxConnections + 256;
  if (rlimit fds{}; getrlimit(RLIMIT_NOFILE, &fds) == 0 && fds.rlim_cur < wanted) {
    fds.rlim_cur = std::min(wanted, fds.rlim_max);
    setrlimit(RLIMIT_NOFILE, &fds);
  }
}

// Blocked before any thread starts, so only the sigwait in waitForStop sees them.
sigset_t blockStopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  return stopSignals;
}

// None when runs are only recorded.
Result<std::unique_ptr<const Deliverer>> delivererFor(const Settings& settings) {
  if (settings.deliverURL.empty()) return nullptr;
  return Deliverer::Make(settings.deliverURL);
}

// The database named on the command line, else the default one; its
// directory is made if missing.
Result<std::string> databasePath(const Settings& settings) {
  std::string dbPath = settings.dbPath;
  if (dbPath.empty()) {
    auto def = DefaultDBPath([](const char* name) { return std::getenv(name); });
    if (!def) return std::unexpected(def.error());
    dbPath = *def;
  }
  if (auto st = CreateDirs(DirName(dbPath)); !st) return std::unexpected(st.error());
  return dbPath;
}

// The start-up lines, then the address a caller waits for.
void announce(const Settings& settings, const std::string& dbPath, const APIKey& key, int port) {
  LogLine("database: " + dbPath);
  LogLine(std::string(key.generated ? "API key generated and stored in " : "API key read from ") + key.path);
  std::string host = settings.listenHost.find(':') != std::string::npos ? "[" + settings.listenHost + "]"
                                                                         : settings.listenHost;
  FlushLog();
  std::printf("listening on http://%s:%d\n", host.c_str(), port);
  std::fflush(stdout);
}

// Serves until SIGINT or SIGTERM, or until the server ends on its own.
void serveUntilStopped(Server& server, const sigset_t& stopSignals) {
  std::atomic<bool> stopping{false};
  std::thread listener([&] {
    server.Listen();
    // The server ended on its own: wake the main thread to shut down.
    if (!stopping) kill(getpid(), SIGTERM);
  });

  int sig = 0;
  sigwait(&stopSignals, &sig);
  stopping = true;
  LogLine(std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
  server.Stop();
  listener.join();
}

int serve(const Settings& settings) {
  setLimits();
  const sigset_t stopSignals = blockStopSignals();

  auto deliverer = delivererFor(settings);
  if (!deliverer) return fail(deliverer.error().message);
  auto dbPath = databasePath(settings);
  if (!dbPath) return fail(dbPath.error().message);
  auto key = LoadAPIKey(settings.apiKeyFile, *dbPath);
  if (!key) return fail(key.error().message);
  auto store = Store::Open(*dbPath);
  if (!store) return fail(store.error().message);

  Clock clock = [] { return std::chrono::system_clock::now(); };
  Server server(**store, key->key, clock);
  auto port = server.Bind(settings.listenHost, settings.listenPort);
  if (!port) return fail(port.error().message);
  announce(settings, *dbPath, *key, *port);

  Runner runner(**store, clock, deliverer->get());
  runner.Start();
  serveUntilStopped(server, stopSignals);
  runner.Stop();
  FlushLog();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  OpenStandardStreams();
  // A reader of stdout or stderr that goes away must not end the service:
  // writes to it fail instead, and the log counts the lines it lost.
  signal(SIGPIPE, SIG_IGN);
  auto settings = ParseArgs(std::vector<std::string>(argv + 1, argv + argc));
  if (!settings) return fail(settings.error().message + "\n\n" + Usage());
  if (settings->help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  if (settings->version) {
    std::fputs(VersionLine().c_str(), stdout);
    return 0;
  }
  return serve(*settings);
}

