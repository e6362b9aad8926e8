// What a response's status says, decided here for every reader of one.
#pragma once

namespace quarn::http {

// The request did what it asked (2xx).
constexpr bool IsSuccess(long status) { return status >= 200 && status <= 299; }

// A redirect that is followed, when it names where to.
constexpr bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// After 301, 302 and 303 the next hop is a GET (a HEAD stays one) without
// a body; 307 and 308 repeat the request as it was.
constexpr bool RedirectBecomesGet(long status) { return status >= 301 && status <= 303; }

}  // namespace quarn::http
