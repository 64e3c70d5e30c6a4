#pragma once

// `vidharbor serve`: the one engine behind an HTTP API, with its tasks in a queue that outlives
// the process. It listens on a loopback address unless a token is given; it runs until it is
// interrupted (Ctrl-C, a termination), and a task it was running is taken up again at the next
// start.

#include "serve/redis_queue.h"
#include "session/run_options.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace serve {

inline constexpr const char* kDefaultListen = "127.0.0.1:8731";

// A set-up the service cannot start with: the process ends with the command line's exit code
// for bad usage and this reason.
class ServiceError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct ServiceOptions
{
    std::string listen = kDefaultListen; // HOST:PORT, [IPv6]:PORT
    std::string tokenFile;               // empty: no token
    std::string queueFile;               // the SQLite file of the queue
    std::string root;                    // the folder tasks save under, with the separator
    // The shared queue: the workers run the items, the service runs no browser.
    std::optional<RedisAddress> queue;
};

// Runs the service with the run's options of the installation; returns the exit code
// (128 + the signal that ended it).
int runService(const session::RunOptions& options, const ServiceOptions& service);

} // namespace serve
