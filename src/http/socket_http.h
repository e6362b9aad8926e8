// One HTTP/1.1 exchange over a connection of our own, plain or TLS: what a
// request that no proxy takes needs, without loading libcurl and the thirty
// libraries it brings. The framing code below runs over a byte stream, so
// both kinds of connection share every line of it.
#pragma once

#include <optional>
#include <string>

#include "hop.h"
#include "http/http_url.h"
#include "http/net.h"
#include "http/stream.h"
#include "http/tls.h"
#include "http/transport.h"

namespace quarn::http {

// Connects (with TLS over `tls` when the URL is https), sends the request
// and reads the answer.
HopResult SocketExchange(const HTTPURL& url, const std::string& method, const Headers& headers,
                         const std::optional<std::string>& body, Clock::time_point deadline,
                         const HopLimits& limits, const Resolver& resolver, TLSContext* tls,
                         BodySink* sink = nullptr);

// Reads one response from a stream: the head (passing over 1xx interim
// answers), the body however it is framed, gzip undone, no more than
// limits.maxBody bytes of it. Changes deadline.cause once the head is in.
// A 2xx body goes to `sink`, when there is one, as it arrives (the
// response's body is then empty); a redirect's body is dropped.
HopResult ReadHTTPResponse(Stream& in, Deadline& deadline, const HopLimits& limits, BodySink* sink = nullptr);

}  // namespace quarn::http
