#pragma once

// `vidharbor worker`: takes items from the shared Redis queue, runs them on the one engine (as
// many at once as the run's `parallel`), and adds each result to the results stream. An item
// another worker took and left untouched for `claimAfterMs` (its worker died) is taken over;
// while a worker runs its items it tells the queue so, well within that time.

#include "serve/redis_queue.h"
#include "session/run_options.h"

#include <string>

namespace serve {

inline constexpr int kDefaultClaimAfterS = 60;

struct WorkerOptions
{
    RedisAddress queue;
    std::string root; // the folder items save under, with the separator
    int claimAfterMs = kDefaultClaimAfterS * 1000;
    std::string name; // the consumer's name in the group; empty: host name and process id
};

// Runs until interrupted; returns 128 + the signal. Throws RedisError when the queue cannot
// be reached, and ServiceError for a set-up it cannot start with.
int runWorker(const session::RunOptions& options, const WorkerOptions& worker);

} // namespace serve
