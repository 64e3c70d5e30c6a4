#pragma once

// Downloads to a file for the online services: the component fetcher (runtime archive,
// updater), the remote tool's fetch, and the installation of a downloaded program under the
// publisher's signature (fetched with net::fetchSignature).

#include "base/verified_install.h"
#include "net/http_client.h"

#include <cstdint>
#include <optional>
#include <string>

namespace online {

// The component fetcher's request: HTTP/1.1, at most 15 redirects, 200 s without data, the
// HTTP component's default Accept and User-Agent.
net::Request componentRequest(const std::string& url);

// The remote tool's request: Accept "*/*", an old desktop browser identity, 600 s without
// data.
net::Request remoteToolRequest(const std::string& url);

// Runs the request and writes the body to `file` only when the whole body has arrived (a
// partial transfer or an error status leaves any existing file untouched). True when the
// file was written.
bool downloadToFile(net::Request request, const std::string& file);

// The strip text of a component transfer's work step; nullopt when no length was announced.
std::optional<std::string> componentProgressText(std::int64_t soFar, std::int64_t total);

// Verifies `downloaded` against its signature: the statement that it is `name` (the file name
// as the setting or the service writes it) at its file version, or at `listedVersion` when it
// carries none, signed by the publisher key. On success writes it over `target` atomically as
// an executable file. The download is deleted either way.
base::InstallResult installVerified(const std::string& downloaded, const std::string& signatureText,
                                    const std::string& publisherKey, const std::string& name,
                                    const std::string& listedVersion, const std::string& target);

} // namespace online
