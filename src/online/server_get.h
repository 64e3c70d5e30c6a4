#pragma once

// The one way the downloader calls the maker's web service.

#include <functional>
#include <string>

namespace online {

// Milliseconds of the local wall clock read as if it were UTC, minus eight hours.
std::string RequestTimestamp();

// The address ServerGet fetches: url + "&diskid=" + machineId + "&timestamp=" + timestamp.
std::string serviceRequestUrl(const std::string& url, const std::string& machineId,
                              const std::string& timestamp);

// GET of url + "&diskid=" + machineId + "&timestamp=" + RequestTimestamp over HTTP/1.1
// (redirects followed with their cookies, read time-out 10 s and 10 s for the whole request,
// an answer of at most 1 MiB, TLS 1.0 and later allowed for https). The body as UTF-8 text; empty
// on any failure, an HTTP error status included. `onIdle` runs while the request waits, so the
// window keeps processing its events; `proxy` is the proxy setting (net::Request::proxy);
// `cancelRequested` answering true ends the request at once (empty text).
std::string ServerGet(const std::string& url, const std::string& machineId,
                      const std::function<void()>& onIdle = {}, const std::string& proxy = {},
                      const std::function<bool()>& cancelRequested = {});

} // namespace online
