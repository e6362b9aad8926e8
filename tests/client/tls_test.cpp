// HTTPS over our own code and over libcurl: which roots are trusted, what
// is refused before a byte of the request is sent, what the handshake
// offers, and where credentials go across schemes.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "client/client.h"
#include "http/trust.h"
#include "servers.h"
#include "test_pki.h"

namespace quarn::client {
namespace {

using namespace http;
using namespace records;

namespace fs = std::filesystem;

// A CA and everything the cases need, made once for the whole binary.
struct Fixture {
  fs::path dir;
  // Two unrelated roots, so that a certificate from one can be tried against a client that trusts
  // only the other.
  pki::Credential ca = pki::MakeCA("Quarn Test CA"), other = pki::MakeCA("Other CA");
  std::string caFile, otherFile, hashedDir;
  Fixture() {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/quarn-tls-XXXXXX";
    dir = mkdtemp(tmpl);
    caFile = dir / "ca.pem";
    otherFile = dir / "other.pem";
    hashedDir = dir / "hashed";
    fs::create_directory(hashedDir);
    pki::WritePEM(ca, caFile);
    pki::WritePEM(other, otherFile);
    // Only ca is linked, so the hashed directory doesn't vouch for anything other signs. The link
    // holds an absolute path and resolves from inside the directory.
    pki::LinkByHash(ca, caFile, hashedDir);
  }
  ~Fixture() { fs::remove_all(dir); }
};

// Built on the first call and destroyed at normal process exit, which removes the directory.
// Pointers into its strings therefore stay valid through every test.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// An empty JSON array is a valid reply to ListResults.
Server::Handler ok() { return answer(200, "[]"); }

// One transport to test. The name ends up in the test's name, where GoogleTest takes only letters,
// digits and underscores.
struct Kind {
  const char* name;
  bool sockets;
};

// Each TEST_P below runs once per Kind, so whatever it expects outside a check of
// GetParam().sockets must hold for both transports.
class TLS : public testing::TestWithParam<Kind> {
 protected:
  // Call this after the environment is set up, as the tests do, so that the client can't be made
  // under the wrong roots.
  Client client(std::string base, std::string key = "k") {
    TransportOptions o;
    o.timeout = 10s;
    o.sockets = GetParam().sockets;
    return Client{std::move(base), std::move(key), NewTransport(std::move(o))};
  }
};

INSTANTIATE_TEST_SUITE_P(Client, TLS, testing::Values(Kind{"sockets", true}, Kind{"libcurl", false}),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// Each case serves one certificate to a client with the given roots. A trusted one must bring the
// request and its key to the server; a refused one must give an error and leave the server without
// a request.
TEST_P(TLS, TrustedRootsAndRefusals) {
  Fixture& f = fixture();
  const auto good = pki::Issue(&f.ca, "IP:127.0.0.1,DNS:localhost");
  const auto ipOnly = pki::Issue(&f.ca, "IP:127.0.0.1");
  const auto selfSigned = pki::Issue(nullptr, "IP:127.0.0.1,DNS:localhost");
  // Signed by the trusted CA, so the names are the only thing wrong with it.
  const auto wrongHost = pki::Issue(&f.ca, "DNS:other.example,IP:10.0.0.1");
  // Valid from thirty days ago until yesterday, with a good issuer and address, so only the date
  // can fail.
  const auto expired = pki::Issue(&f.ca, "IP:127.0.0.1", -30, -1);
  const auto unknownCA = pki::Issue(&f.other, "IP:127.0.0.1");

  struct Case {
    std::string what;
    // A reference, so the credentials above must outlive the table.
    const pki::Credential& cert;
    int maxVersion;
    // Null unsets the variable for the case, so a value from the developer's own shell can't leak
    // in.
    const char* certFile;
    const char* certDir;
    std::string host;
    std::string reason;  // "" when trusted; else what our own code says
  } cases[] = {
      {"bundle file", good, 0, f.caFile.c_str(), nullptr, "127.0.0.1", ""},
      {"hashed directory", good, 0, nullptr, f.hashedDir.c_str(), "127.0.0.1", ""},
      {"both", good, 0, f.otherFile.c_str(), f.hashedDir.c_str(), "127.0.0.1", ""},
      {"DNS name", good, 0, f.caFile.c_str(), nullptr, "localhost", ""},
      {"self-signed", selfSigned, 0, f.caFile.c_str(), nullptr, "127.0.0.1",
       "certificate verify failed: self-signed certificate"},
      {"wrong address", wrongHost, 0, f.caFile.c_str(), nullptr, "127.0.0.1",
       "certificate verify failed: IP address mismatch"},
      {"wrong name", ipOnly, 0, f.caFile.c_str(), nullptr, "localhost", "certificate verify failed: hostname mismatch"},
      {"expired", expired, 0, f.caFile.c_str(), nullptr, "127.0.0.1", "certificate verify failed: certificate has expired"},
      {"unknown CA", unknownCA, 0, f.caFile.c_str(), nullptr, "127.0.0.1",
       "certificate verify failed: unable to get local issuer certificate"},
      {"other roots only", good, 0, f.otherFile.c_str(), nullptr, "127.0.0.1",
       "certificate verify failed: unable to get local issuer certificate"},
      {"system roots", good, 0, nullptr, nullptr, "127.0.0.1",
       "certificate verify failed: unable to get local issuer certificate"},
      {"TLS 1.1 at most", good, TLS1_1_VERSION, f.caFile.c_str(), nullptr, "127.0.0.1", "TLS handshake: "},
      {"TLS 1.0 at most", good, TLS1_VERSION, f.caFile.c_str(), nullptr, "127.0.0.1", "TLS handshake: "},
  };
  for (const auto& k : cases) {
    // Declared before the server and client and so destroyed after them: the variables hold for as
    // long as either lives and are restored before the next case.
    ScopedEnv env{{"SSL_CERT_FILE", k.certFile}, {"SSL_CERT_DIR", k.certDir}};
    Server server(ok(), [&](SSL_CTX& ctx) { return pki::Serve(ctx, k.cert, k.maxVersion); });
    const std::string url = server.url(k.host);
    Client c = client(url, "SECRET-KEY");
    const std::string err = errorOf(c.ListResults());
    if (k.reason.empty()) {
      EXPECT_EQ(err, "<ok>") << k.what;
      // An ASSERT, since the next line indexes the first request.
      ASSERT_EQ(server.seen().size(), 1u) << k.what;
      EXPECT_EQ(server.seen()[0].header("Authorization"), "Bearer SECRET-KEY");
      continue;
    }
    // The message quotes the full URL, with the "/results" that ListResults adds to the base.
    const std::string lead = "request failed: Get \"" + url + "/results\": ";
    EXPECT_TRUE(err.starts_with(lead)) << k.what << ": " << err;
    // libcurl words its reasons in its own way, so only the socket transport is held to the exact
    // text.
    if (GetParam().sockets) {
      EXPECT_NE(err.find(k.reason), std::string::npos) << k.what << ": " << err;
    }
    // The server records a request once it has been decrypted and parsed, so zero means that the
    // key never reached the handler.
    EXPECT_EQ(server.seen().size(), 0u) << k.what;
  }
}

// A refusal that no trusted root explains names the variables that chose
// the roots, both transports alike; other refusals, and the system's roots,
// say nothing more.
TEST_P(TLS, UntrustedNamesTheChosenRoots) {
  Fixture& f = fixture();
  const auto good = pki::Issue(&f.ca, "IP:127.0.0.1");
  const auto unknownCA = pki::Issue(&f.other, "IP:127.0.0.1");
  const auto selfSigned = pki::Issue(nullptr, "IP:127.0.0.1");
  const auto expired = pki::Issue(&f.ca, "IP:127.0.0.1", -30, -1);
  struct Case {
    std::string what;
    const pki::Credential& cert;
    const char* certFile;
    const char* certDir;
    // The expired case has none because its root is among the chosen ones: the date is at fault,
    // and naming the variables would mislead. The system roots case has none because neither
    // variable is set.
    std::string note;  // "" for none
  } cases[] = {
      {"file", good, f.otherFile.c_str(), nullptr, " (no root in SSL_CERT_FILE=" + f.otherFile + " matches)"},
      {"directory", unknownCA, nullptr, f.hashedDir.c_str(), " (no root in SSL_CERT_DIR=" + f.hashedDir + " matches)"},
      {"both", selfSigned, f.otherFile.c_str(), f.hashedDir.c_str(),
       " (no root in SSL_CERT_FILE=" + f.otherFile + " or SSL_CERT_DIR=" + f.hashedDir + " matches)"},
      {"system roots", good, nullptr, nullptr, ""},
      {"expired", expired, f.caFile.c_str(), nullptr, ""},
  };
  for (const auto& k : cases) {
    ScopedEnv env{{"SSL_CERT_FILE", k.certFile}, {"SSL_CERT_DIR", k.certDir}};
    Server server(ok(), [&](SSL_CTX& ctx) { return pki::Serve(ctx, k.cert, 0); });
    Client c = client(server.url(), "k");
    const std::string err = errorOf(c.ListResults());
    EXPECT_TRUE(err.starts_with("request failed: ")) << k.what << ": " << err;
    if (k.note.empty()) {
      // Looks for the opening words alone, so a note about either variable fails the case.
      EXPECT_EQ(err.find("(no root in"), std::string::npos) << k.what << ": " << err;
    } else {
      // The note must come last, after the transport's own reason, which may differ between the
      // two.
      EXPECT_TRUE(err.ends_with(k.note)) << k.what << ": " << err;
    }
  }
}

// A proxy that tunnels every CONNECT to one port on 127.0.0.1, whatever
// host it names, so that a request for any name can reach a test server.
class Tunnel {
 public:
  explicit Tunnel(int to) : to_(to) {
    fd_ = bindLoopback(port_);
    listen(fd_, 4);
    thread_ = std::thread([this] { run(); });
  }
  ~Tunnel() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> heads() {
    std::lock_guard<std::mutex> lock(mu_);
    return heads_;
  }

 private:
  bool ready(int fd) {
    for (pollfd p{fd, POLLIN, 0}; !stop_;)
      if (poll(&p, 1, 20) > 0) return true;
    return false;
  }
  void run() {
    while (ready(fd_)) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string head;
      char buf[16384];
      while (head.find("\r\n\r\n") == std::string::npos && ready(c)) {
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, n);
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        heads_.push_back(head);
      }
      int port = 0;
      const int s = bindLoopback(port);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(static_cast<uint16_t>(to_));
      if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
        (void)!send(c, ok.data(), ok.size(), MSG_NOSIGNAL);
        relay(c, s);
      }
      close(s);
      close(c);
    }
  }
  void relay(int a, int b) {
    char buf[16384];
    while (!stop_) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (poll(p, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = read(p[i].fd, buf, sizeof buf);
        if (n <= 0 || send(p[1 - i].fd, buf, n, MSG_NOSIGNAL) != n) return;
      }
    }
  }

  int to_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> heads_;
};

// Every shape of server certificate on every TLS path (our own code,
// libcurl, libcurl through an HTTPS_PROXY tunnel): the host must be named
// in subjectAltName, and a wildcard covers one label.
TEST(TLSNames, CertificateShapesOnEveryPath) {
  Fixture& f = fixture();
  struct Path {
    const char* name;
    bool sockets, proxied;
    std::string domain, address;  // resolve to 127.0.0.1, or through the tunnel
  } paths[] = {
      {"sockets", true, false, "svc.localhost", "127.0.0.1"},
      {"libcurl", false, false, "svc.localhost", "127.0.0.1"},
      {"proxied", true, true, "svc.test", "192.0.2.10"},
  };
  for (const Path& path : paths) {
    const std::string& d = path.domain;
    const std::string& a = path.address;
    struct Shape {
      std::string what, cn, altNames, host;
      bool ok;
      bool noSAN = false;  // refused for naming no host in subjectAltName
    } shapes[] = {
        {"CN only", d, "", d, false, true},
        {"CN and an e-mail SAN", d, "email:ops@example.test", d, false, true},
        {"IP only in the CN", a, "", a, false, true},
        {"CN beside a SAN for another name", d, "DNS:other." + d, d, false},
        {"SAN DNS", "test server", "DNS:" + d, d, true},
        {"SAN IP", "test server", "IP:" + a, a, true},
        {"SAN IP, host by name", "test server", "IP:" + a, d, false},
        {"wildcard, one level", "test server", "DNS:*." + d, "api." + d, true},
        {"wildcard, two levels deep", "test server", "DNS:*." + d, "a.b." + d, false},
        {"wildcard in two labels", "test server", "DNS:*.*." + d, "a.b." + d, false},
        {"wildcard for its own domain", "test server", "DNS:*." + d, d, false},
    };
    for (const Shape& k : shapes) {
      const std::string what = std::string(path.name) + ", " + k.what;
      const auto cert = pki::IssueNamed(&f.ca, k.cn, k.altNames);
      Server server(ok(), [&](SSL_CTX& ctx) { return pki::Serve(ctx, cert); });
      Tunnel tunnel(server.port());
      ScopedEnv env{{"SSL_CERT_FILE", f.caFile.c_str()},
                    {"SSL_CERT_DIR", nullptr},
                    {"HTTPS_PROXY", path.proxied ? tunnel.url().c_str() : nullptr},
                    {"https_proxy", nullptr},
                    {"NO_PROXY", nullptr},
                    {"no_proxy", nullptr}};
      TransportOptions o;
      o.timeout = 10s;
      o.sockets = path.sockets;
      const std::string url = "https://" + k.host + ":" + std::to_string(server.port());
      Client c{url, "k", NewTransport(o)};
      const std::string err = errorOf(c.ListResults());
      EXPECT_EQ(tunnel.heads().size(), path.proxied ? 1u : 0u) << what;
      if (k.ok) {
        EXPECT_EQ(err, "<ok>") << what;
        EXPECT_EQ(server.seen().size(), 1u) << what;
        continue;
      }
      EXPECT_TRUE(err.starts_with("request failed: Get \"" + url + "/results\": ")) << what << ": " << err;
      EXPECT_EQ(err.find("names no host in subjectAltName") != std::string::npos, k.noSAN) << what << ": " << err;
      EXPECT_EQ(server.seen().size(), 0u) << what;
    }
  }
}

// Credentials never cross to another scheme or port, in either direction.
TEST_P(TLS, RedirectsAcrossSchemes) {
  Fixture& f = fixture();
  ScopedEnv env{{"SSL_CERT_FILE", f.caFile.c_str()}, {"SSL_CERT_DIR", nullptr}};
  const auto cert = pki::Issue(&f.ca, "IP:127.0.0.1,DNS:localhost");
  // The order of the three servers matters: the handler of secure asks plain for its URL, and that
  // of upgrade asks secure. Destruction runs the other way, so no handler outlives a server it
  // refers to.
  Server plain(answer(200, "[]"));
  Server secure(
      [&](const httplib::Request& req, httplib::Response& res) {
        // A client with the base "/down" asks for "/down/results", which matches here. The
        // redirect targets match neither prefix, so no redirect loops.
        if (req.path.starts_with("/down/")) {
          res.status = 302;
          res.set_header("Location", plain.url() + "/from-https");
        } else if (req.path.starts_with("/same/")) {
          res.status = 307;
          // A relative Location stays on the same scheme, host and port, the one case here in
          // which the key must be sent again.
          res.set_header("Location", "/final");
        } else {
          res.set_content("[]", "application/json");
        }
      },
      [&](SSL_CTX& ctx) { return pki::Serve(ctx, cert); });
  Server upgrade([&](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", secure.url() + "/from-http");
  });

  Client down = client(secure.url() + "/down", "KEY");
  ASSERT_EQ(errorOf(down.ListResults()), "<ok>");
  // back() is the latest request the server saw, here the one that followed the redirect.
  EXPECT_EQ(plain.seen().back().target, "/from-https");
  EXPECT_EQ(plain.seen().back().header("Authorization"), "<none>");

  Client same = client(secure.url() + "/same", "KEY");
  ASSERT_EQ(errorOf(same.ListResults()), "<ok>");
  EXPECT_EQ(secure.seen().back().target, "/final");
  EXPECT_EQ(secure.seen().back().header("Authorization"), "Bearer KEY");

  Client up = client(upgrade.url(), "KEY");
  ASSERT_EQ(errorOf(up.ListResults()), "<ok>");
  EXPECT_EQ(secure.seen().back().target, "/from-http");
  EXPECT_EQ(secure.seen().back().header("Authorization"), "<none>");
}

// A TLS server for one connection: after the handshake it resets the
// connection unread, or reads the request head and writes `reply`, then
// ends with a close_notify alert or closes without one.
class RawTLSServer {
 public:
  enum class Then { Reset, CloseNotify, Close };
  // The socket listens before the thread starts, so a client may connect as soon as the
  // constructor returns; the backlog holds it until accept.
  RawTLSServer(const pki::Credential& cert, Then then, std::string reply = "") : reply_(std::move(reply)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    pki::Serve(*ctx_, cert);
    fd_ = bindLoopback(port_);
    listen(fd_, 4);
    thread_ = std::thread([this, then] {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      // A failed handshake takes the reset branch too, whatever `then` says.
      if (SSL_accept(ssl) == 1 && then != Then::Reset) {
        std::string head;
        char buf[4096];
        int n;
        // Reads up to the blank line that ends the head, or until the client closes or an error
        // makes SSL_read return zero or less.
        while (head.find("\r\n\r\n") == std::string::npos && (n = SSL_read(ssl, buf, sizeof buf)) > 0)
          head.append(buf, n);
        SSL_write(ssl, reply_.data(), static_cast<int>(reply_.size()));
        // SSL_shutdown sends the close_notify alert. Without it the client sees only the end of
        // the TCP stream.
        if (then == Then::CloseNotify) SSL_shutdown(ssl);
      } else {
        // Lingering for zero seconds makes close send a reset in place of an orderly end.
        const linger reset{1, 0};
        setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      }
      // SSL_set_fd leaves the descriptor with the caller, so SSL_free won't close it.
      close(c);
      SSL_free(ssl);
    });
  }
  // The thread uses both the socket and the context, so it is joined before they go. It waits in
  // accept until someone connects, so a test must make one connection or this blocks.
  ~RawTLSServer() {
    thread_.join();
    close(fd_);
    SSL_CTX_free(ctx_);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string reply_;
  SSL_CTX* ctx_;
  int fd_ = -1, port_ = 0;
  std::thread thread_;
};

// A server that takes the connection and never answers the handshake
// holds the request no longer than its time-out.
TEST_P(TLS, ASilentServerTimesOut) {
  // Plain TCP with an empty reply: it takes in the client's handshake bytes and sends nothing
  // back. Its url() would say http, so the https URL is built from authority().
  RawServer silent("", RawServer::Then::Hang);
  const std::string url = "https://" + silent.authority();
  TransportOptions o;
  // Short, so that the test doesn't have to wait long for the failure it expects.
  o.timeout = 300ms;
  o.sockets = GetParam().sockets;
  Client c{url, "k", NewTransport(o)};
  const std::string err = errorOf(c.ListResults());
  EXPECT_TRUE(err.starts_with("request failed: Get \"" + url + "/results\": ")) << err;
  if (GetParam().sockets) {
    EXPECT_EQ(err, "request failed: Get \"" + url + "/results\": timed out after 300 ms awaiting the response");
  }
}

// A body that runs to the end of the connection is whole only when the
// server ends TLS properly; a bare close may be a cut made by someone else.
TEST(TLSHandshake, CloseDelimitedBodiesNeedACloseNotify) {
  Fixture& f = fixture();
  ScopedEnv env{{"SSL_CERT_FILE", f.caFile.c_str()}, {"SSL_CERT_DIR", nullptr}};
  const auto cert = pki::Issue(&f.ca, "IP:127.0.0.1");
  // There is no Content-Length and no chunked coding, so only the end of the connection ends the
  // body. Both servers send these same bytes, which leaves the way of closing as the only
  // difference.
  const std::string reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n[{\"schedule_id\":\"whole\"}]";
  {
    RawTLSServer server(cert, RawTLSServer::Then::CloseNotify, reply);
    Client c{server.url(), "k", NewHTTPTransport(10s)};
    auto got = c.ListResults();
    ASSERT_EQ(errorOf(got), "<ok>");
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].ScheduleID, "whole");
  }
  RawTLSServer server(cert, RawTLSServer::Then::Close, reply);
  Client c{server.url(), "k", NewHTTPTransport(10s)};
  // The JSON did arrive in full, yet the call must fail, because the client can't tell that
  // nothing was cut off. The error is one of reading and not "request failed", as the head had
  // already been received.
  EXPECT_EQ(errorOf(c.ListResults()), "failed to read response: unexpected eof while reading");
}

// A connection reset after the handshake is a failed request, not a
// process killed by SIGPIPE when the client writes to it again.
TEST_P(TLS, AResetConnectionFailsTheRequest) {
  Fixture& f = fixture();
  ScopedEnv env{{"SSL_CERT_FILE", f.caFile.c_str()}, {"SSL_CERT_DIR", nullptr}};
  const auto cert = pki::Issue(&f.ca, "IP:127.0.0.1");
  // Where the reset lands among the client's writes varies; a few rounds
  // meet each case.
  for (int round = 0; round < 10; ++round) {
    // A new server each round, as each takes a single connection.
    RawTLSServer server(cert, RawTLSServer::Then::Reset);
    Client c = client(server.url());
    const std::string err = errorOf(c.ListResults());
    EXPECT_TRUE(err.starts_with("request failed: Get \"" + server.url() + "/results\": ")) << err;
  }
  // An unblocked SIGPIPE would have ended the process by now. This finds one that was blocked
  // during a write and left pending, which would strike once it was unblocked.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

// Our own handshake names the host (not an address) and offers HTTP/1.1
// only.
TEST(TLSHandshake, OffersTheNameAndHTTP11) {
  Fixture& f = fixture();
  ScopedEnv env{{"SSL_CERT_FILE", f.caFile.c_str()}, {"SSL_CERT_DIR", nullptr}};
  const auto cert = pki::Issue(&f.ca, "IP:127.0.0.1,DNS:localhost");
  // The ALPN callback is a plain C function pointer and can't capture, so it leaves its findings
  // in statics. It runs on a server thread, hence the mutex.
  static std::mutex mu;
  static std::string sni, alpn;
  Server server(ok(), [&](SSL_CTX& ctx) {
    SSL_CTX_set_alpn_select_cb(
        &ctx,
        [](SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
           void*) {
          std::lock_guard<std::mutex> lock(mu);
          // The offer is a list of names, each after a length byte, and is kept whole for the
          // comparison below.
          alpn.assign(reinterpret_cast<const char*>(in), inlen);
          const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
          sni = name ? name : "<none>";
          *out = in + 1;
          *outlen = in[0];
          // Accepts the first name offered: the output points past the length byte, and that byte,
          // 8 for "http/1.1", is its length.
          return SSL_TLSEXT_ERR_OK;
        },
        nullptr);
    return pki::Serve(ctx, cert);
  });
  // Server name indication carries DNS names only, so connecting by address must send none.
  for (auto [host, want] : {std::pair{"localhost", "localhost"}, std::pair{"127.0.0.1", "<none>"}}) {
    Client c{server.url(host), "k", NewHTTPTransport(10s)};
    ASSERT_EQ(errorOf(c.ListResults()), "<ok>") << host;
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(sni, want);
    // Nine bytes in all: the length 8 and the name. A second protocol in the offer would make the
    // string longer and fail here.
    EXPECT_EQ(alpn, std::string("\x08http/1.1"));
  }
}

// The table sets out the precedence: variables that are set win, and an empty one counts as unset.
// Otherwise the default directory is used if it has hash links, and the default file if it is
// empty or missing.
TEST(Trust, Decision) {
  Fixture& f = fixture();
  const std::string empty = f.dir / "empty";
  fs::create_directories(empty);
  struct Case {
    std::map<std::string, std::string> env;
    std::string defaultDir;
    std::string file, dir;
  } cases[] = {
      {{{"SSL_CERT_FILE", "/x/bundle.pem"}}, f.hashedDir, "/x/bundle.pem", ""},
      {{{"SSL_CERT_DIR", "/x/certs:/y/certs"}}, f.hashedDir, "", "/x/certs:/y/certs"},
      {{{"SSL_CERT_FILE", "/x/b.pem"}, {"SSL_CERT_DIR", "/x/c"}}, f.hashedDir, "/x/b.pem", "/x/c"},
      {{{"SSL_CERT_FILE", ""}}, f.hashedDir, "", f.hashedDir},
      {{}, f.hashedDir, "", f.hashedDir},
      {{}, empty, "/default/cert.pem", ""},
      {{}, f.dir / "missing", "/default/cert.pem", ""},
  };
  for (const auto& k : cases) {
    // Stands in for the real getenv, so the process environment plays no part. The pointer it
    // returns belongs to the case's map and stays valid for the round.
    auto getenv = [&](const char* name) -> const char* {
      auto it = k.env.find(name);
      return it == k.env.end() ? nullptr : it->second.c_str();
    };
    Trust t = DecideTrust(getenv, k.defaultDir, "/default/cert.pem");
    EXPECT_EQ(t.file, k.file) << k.defaultDir;
    EXPECT_EQ(t.dir, k.dir) << k.defaultDir;
  }
  // A directory of certificates without hash links is not a hashed one.
  pki::WritePEM(f.ca, empty + "/ca.pem");
  // The table used this directory while it was empty; now it holds a certificate under an ordinary
  // name, which must not count as a link.
  EXPECT_FALSE(HasHashLinks(empty));
  EXPECT_TRUE(HasHashLinks(f.hashedDir));
}

}  // namespace
}  // namespace quarn::client
