#pragma once

// The queue that workers on many machines share: a Redis stream of items, taken through one
// consumer group, and a stream of their results. A worker adds an item's result and
// acknowledges the item in one transaction, so an item whose worker died stays pending until
// another worker claims it, and a result is added once. Written on hiredis alone (no Qt).

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct redisContext;
struct redisReply;

namespace serve {

inline constexpr const char* kItemsStream = "vidharbor:items";
inline constexpr const char* kResultsStream = "vidharbor:results";
inline constexpr const char* kWorkersGroup = "vidharbor:workers";
// The ids of the tasks cancelled: their items that no worker began are passed over.
inline constexpr const char* kCancelledSet = "vidharbor:cancelled";

// what(): "任务队列不可用：" + the reason.
class RedisError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct RedisAddress
{
    std::string host; // a name, an IPv4 address, or an IPv6 one without its brackets
    int port = 0;
    int db = 0;
    std::string text; // as given
};

// "redis://HOST:PORT/DB" and nothing else (no user, password, query or fragment); nothing and
// the reason when the text is not one.
std::optional<RedisAddress> parseRedisAddress(const std::string& text, std::string& error);

struct QueueItem
{
    std::string id; // the stream entry's id
    std::int64_t task = 0;
    int position = 0;
    std::string link;
    std::string options; // the task's options as a JSON object
};

struct QueueResult
{
    std::string id;
    std::int64_t task = 0;
    int position = 0;
    std::string result; // the command line's JSON line
    std::string worker;
};

class RedisQueue
{
public:
    // Connects and selects the database; throws RedisError.
    explicit RedisQueue(const RedisAddress& address);
    ~RedisQueue();
    RedisQueue(const RedisQueue&) = delete;
    RedisQueue& operator=(const RedisQueue&) = delete;

    // The consumer group of the items, made with the stream when missing.
    void ensureGroup();
    void addItem(const QueueItem& item);

    // Up to `count` items never given to a worker, waiting up to `blockMs` for one.
    std::vector<QueueItem> take(const std::string& consumer, int count, int blockMs);
    // Up to `count` items that another worker took and has not touched for `idleMs`, from
    // `cursor` on (updated: "0-0" once the pending items were all looked at).
    std::vector<QueueItem> claimStale(const std::string& consumer, int count, int idleMs,
                                      std::string& cursor);
    // Tells that the consumer still works on these items, so that no other claims them.
    void keep(const std::string& consumer, const std::vector<std::string>& ids);
    // Adds the item's result and acknowledges the item, both or neither.
    void finish(const QueueItem& item, const std::string& result, const std::string& worker);

    // The task's items still in the stream are to be passed over.
    void cancelTask(std::int64_t task);
    bool cancelled(std::int64_t task);
    // Acknowledges the item without a result.
    void drop(const QueueItem& item);

    // Up to `count` results after the entry `after` ("0" for the first).
    std::vector<QueueResult> results(const std::string& after, int count);
    // Items taken and not yet acknowledged.
    std::int64_t pendingCount();

private:
    struct Reply;
    Reply command(const std::vector<std::string>& words);

    redisContext* m_context = nullptr;
    std::string m_address;
};

} // namespace serve
