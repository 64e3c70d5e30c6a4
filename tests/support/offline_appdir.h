#pragma once

#include <string>

namespace testsupport {

// Writes a service.ini into `appDir` (with trailing separator) that points every service
// address at a closed port on 127.0.0.1, so that a program or window started there fails its
// service requests at once and sends nothing off the machine. The text is
// tools/offline-service.ini, which tools/demo installs too.
void writeOfflineServiceIni(const std::string& appDir);

// The same text, for callers that write the file themselves.
std::string offlineServiceIni();

// Host rules that leave the browser no name to resolve but localhost and 127.0.0.1: a test
// rig puts its own MAP rules before them. Chromium otherwise looks up its makers' hosts at
// start, which would send traffic off the machine.
std::string offlineHostRules();

// VIDHARBOR_BROWSER_ARGS for a browser that may reach nothing but loopback.
std::string offlineBrowserArgs();

} // namespace testsupport
