#include "http/http_url.h"

#include "common/ascii.h"
#include "common/concat.h"

namespace quarn::http {

namespace {

using ascii::IsAlpha;
using ascii::IsDigit;
using ascii::IsHex;

bool validName(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host)
    if (!(IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_')) return false;
  return true;
}

bool validIPv6(std::string_view host) {
  if (host.size() < 2) return false;
  for (char c : host)
    if (!(IsHex(c) || c == ':' || c == '.')) return false;
  return host.find(':') != std::string_view::npos;
}

// The parts of a URI reference (RFC 3986 appendix B), fragment dropped.
struct Parts {
  std::optional<std::string_view> scheme, authority, query;
  std::string_view path;
};

Parts split(std::string_view s) {
  Parts p;
  if (auto hash = s.find('#'); hash != std::string_view::npos) s = s.substr(0, hash);
  if (auto colon = s.find(':'); colon != std::string_view::npos && colon > 0 && IsAlpha(s[0]) &&
                                s.substr(0, colon).find_first_of("/?") == std::string_view::npos) {
    p.scheme = s.substr(0, colon);
    s.remove_prefix(colon + 1);
  }
  if (s.starts_with("//")) {
    s.remove_prefix(2);
    const auto end = s.find_first_of("/?");
    p.authority = s.substr(0, end);
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  }
  if (auto q = s.find('?'); q != std::string_view::npos) {
    p.query = s.substr(q + 1);
    s = s.substr(0, q);
  }
  p.path = s;
  return p;
}

std::string removeDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      const auto slash = out.rfind('/');
      out.resize(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      const auto next = in.find('/', 1);
      out.append(in.substr(0, next));
      in = next == std::string_view::npos ? std::string_view() : in.substr(next);
    }
  }
  return out;
}

}  // namespace

std::optional<HTTPURL> ParseHTTPURL(std::string_view url) {
  auto hasScheme = [&](std::string_view scheme) {
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
      if (ascii::Lower(url[i]) != scheme[i]) return false;
    return true;
  };
  HTTPURL out;
  out.tls = hasScheme("https://");
  if (!out.tls && !hasScheme("http://")) return std::nullopt;
  const std::string defaultPort = out.tls ? "443" : "80";
  url.remove_prefix(out.tls ? 8 : 7);
  if (auto hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
  const auto end = url.find_first_of("/?");
  std::string_view authority = url.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? std::string_view() : url.substr(end);

  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    if (!validIPv6(host)) return std::nullopt;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else {
    if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
    if (!validName(host)) return std::nullopt;
  }
  if (!port.empty()) {
    if (port.size() > 5) return std::nullopt;
    unsigned n = 0;
    for (char c : port) {
      if (!IsDigit(c)) return std::nullopt;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n == 0 || n > 65535) return std::nullopt;
    out.port = std::to_string(n);
  } else {
    out.port = defaultPort;
  }
  for (char c : rest)
    if (c <= 0x20 || c >= 0x7F) return std::nullopt;

  for (char c : host) out.host += ascii::Lower(c);
  out.hostHeader = authority.starts_with('[') ? "[" + out.host + "]" : out.host;
  if (out.port != defaultPort) out.hostHeader += ":" + out.port;
  out.target = rest.empty() || rest[0] == '?' ? Concat({"/", rest}) : std::string(rest);
  return out;
}

std::string ResolveReference(std::string_view base, std::string_view ref) {
  const Parts b = split(base), r = split(ref);
  std::string_view scheme = b.scheme.value_or("");
  std::optional<std::string_view> authority, query;
  std::string path;
  if (r.scheme) {
    scheme = *r.scheme;
    authority = r.authority;
    path = removeDotSegments(r.path);
    query = r.query;
  } else if (r.authority) {
    authority = r.authority;
    path = removeDotSegments(r.path);
    query = r.query;
  } else {
    authority = b.authority;
    if (r.path.empty()) {
      path = std::string(b.path);
      query = r.query ? r.query : b.query;
    } else {
      if (r.path.starts_with('/')) {
        path = removeDotSegments(r.path);
      } else {
        std::string merged;
        if (b.authority && b.path.empty()) {
          merged = Concat({"/", r.path});
        } else {
          const auto slash = b.path.rfind('/');
          merged = std::string(slash == std::string_view::npos ? std::string_view() : b.path.substr(0, slash + 1));
          merged += r.path;
        }
        path = removeDotSegments(merged);
      }
      query = r.query;
    }
  }
  std::string out(scheme);
  out += ':';
  if (authority) {
    out += "//";
    out += *authority;
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  return out;
}

}  // namespace quarn::http
