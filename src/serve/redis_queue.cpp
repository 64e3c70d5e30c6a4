#include "serve/redis_queue.h"

#include <hiredis/hiredis.h>

#include <charconv>
#include <map>
#include <memory>

namespace serve {

namespace {

constexpr int kConnectTimeoutS = 5;
// Above the longest wait of a blocking read.
constexpr int kCommandTimeoutS = 30;

bool allDigits(const std::string& text, std::size_t most)
{
    return !text.empty() && text.size() <= most &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

bool hostName(const std::string& host)
{
    if (host.empty() || host.size() > 253)
        return false;
    return host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                  "0123456789.-") == std::string::npos &&
           host.front() != '-' && host.front() != '.';
}

bool ipv6(const std::string& host)
{
    return !host.empty() && host.find(':') != std::string::npos &&
           host.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
}

std::string text(const redisReply* reply)
{
    return reply && (reply->type == REDIS_REPLY_STRING || reply->type == REDIS_REPLY_STATUS ||
                     reply->type == REDIS_REPLY_ERROR)
               ? std::string(reply->str, reply->len)
               : std::string();
}

template <typename Number> Number number(const std::string& value)
{
    Number n = 0;
    std::from_chars(value.data(), value.data() + value.size(), n);
    return n;
}

// The fields of an entry, [id, [name, value, …]].
std::map<std::string, std::string> entryFields(const redisReply* entry, std::string& id)
{
    std::map<std::string, std::string> fields;
    if (!entry || entry->type != REDIS_REPLY_ARRAY || entry->elements < 2)
        return fields;
    id = text(entry->element[0]);
    const redisReply* values = entry->element[1];
    if (!values || values->type != REDIS_REPLY_ARRAY)
        return fields;
    for (std::size_t i = 0; i + 1 < values->elements; i += 2)
        fields[text(values->element[i])] = text(values->element[i + 1]);
    return fields;
}

std::vector<QueueItem> items(const redisReply* entries)
{
    std::vector<QueueItem> found;
    if (!entries || entries->type != REDIS_REPLY_ARRAY)
        return found;
    for (std::size_t i = 0; i < entries->elements; ++i) {
        QueueItem item;
        const auto fields = entryFields(entries->element[i], item.id);
        if (item.id.empty())
            continue;
        item.task = number<std::int64_t>(fields.count("task") ? fields.at("task") : "");
        item.position = number<int>(fields.count("position") ? fields.at("position") : "");
        item.link = fields.count("link") ? fields.at("link") : "";
        item.options = fields.count("options") ? fields.at("options") : "{}";
        found.push_back(item);
    }
    return found;
}

// The entries of the one stream of an XREAD or XREADGROUP answer.
const redisReply* streamEntries(const redisReply* reply)
{
    if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements == 0)
        return nullptr;
    const redisReply* stream = reply->element[0];
    if (stream->type != REDIS_REPLY_ARRAY || stream->elements < 2)
        return nullptr;
    return stream->element[1];
}

} // namespace

std::optional<RedisAddress> parseRedisAddress(const std::string& given, std::string& error)
{
    error = "--queue 需要 redis://主机:端口/库号，例如 redis://127.0.0.1:6379/0：" + given;
    const std::string scheme = "redis://";
    if (given.rfind(scheme, 0) != 0)
        return std::nullopt;
    const std::string rest = given.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    const std::string authority = rest.substr(0, slash);
    const std::string db = rest.substr(slash + 1);
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string::npos)
        return std::nullopt;
    std::string host = authority.substr(0, colon);
    const std::string port = authority.substr(colon + 1);
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed)
        host = host.substr(1, host.size() - 2);
    if (!(bracketed ? ipv6(host) : hostName(host)) || !allDigits(port, 5) || !allDigits(db, 5))
        return std::nullopt;
    RedisAddress address{host, number<int>(port), number<int>(db), given};
    if (address.port < 1 || address.port > 65535)
        return std::nullopt;
    error.clear();
    return address;
}

struct RedisQueue::Reply
{
    std::unique_ptr<redisReply, void (*)(void*)> value{nullptr, freeReplyObject};
    const redisReply* get() const { return value.get(); }
};

RedisQueue::RedisQueue(const RedisAddress& address) : m_address(address.text)
{
    const timeval connect{kConnectTimeoutS, 0};
    m_context = redisConnectWithTimeout(address.host.c_str(), address.port, connect);
    if (!m_context)
        throw RedisError("任务队列不可用：内存不足（" + m_address + "）");
    if (m_context->err) {
        const std::string reason = m_context->errstr;
        redisFree(m_context);
        m_context = nullptr;
        throw RedisError("任务队列不可用：" + reason + "（" + m_address + "）");
    }
    const timeval timeout{kCommandTimeoutS, 0};
    redisSetTimeout(m_context, timeout);
    command({"SELECT", std::to_string(address.db)});
}

RedisQueue::~RedisQueue()
{
    if (m_context)
        redisFree(m_context);
}

RedisQueue::Reply RedisQueue::command(const std::vector<std::string>& words)
{
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const std::string& word : words) {
        argv.push_back(word.data());
        lengths.push_back(word.size());
    }
    Reply reply;
    reply.value.reset(static_cast<redisReply*>(
        redisCommandArgv(m_context, static_cast<int>(argv.size()), argv.data(), lengths.data())));
    if (!reply.value)
        throw RedisError("任务队列不可用：" + std::string(m_context->errstr) + "（" + m_address +
                         "）");
    if (reply.get()->type == REDIS_REPLY_ERROR)
        throw RedisError("任务队列不可用：" + text(reply.get()) + "（" + m_address + "）");
    return reply;
}

void RedisQueue::ensureGroup()
{
    try {
        // From the stream's start: items added before the first worker came are taken too.
        command({"XGROUP", "CREATE", kItemsStream, kWorkersGroup, "0", "MKSTREAM"});
    } catch (const RedisError& e) {
        if (std::string(e.what()).find("BUSYGROUP") == std::string::npos)
            throw;
    }
}

void RedisQueue::addItem(const QueueItem& item)
{
    command({"XADD", kItemsStream, "*", "task", std::to_string(item.task), "position",
             std::to_string(item.position), "link", item.link, "options", item.options});
}

std::vector<QueueItem> RedisQueue::take(const std::string& consumer, int count, int blockMs)
{
    const Reply reply =
        command({"XREADGROUP", "GROUP", kWorkersGroup, consumer, "COUNT", std::to_string(count),
                 "BLOCK", std::to_string(blockMs), "STREAMS", kItemsStream, ">"});
    return items(streamEntries(reply.get()));
}

std::vector<QueueItem> RedisQueue::claimStale(const std::string& consumer, int count, int idleMs,
                                              std::string& cursor)
{
    const Reply reply = command({"XAUTOCLAIM", kItemsStream, kWorkersGroup, consumer,
                                 std::to_string(idleMs), cursor, "COUNT", std::to_string(count)});
    const redisReply* answer = reply.get();
    if (answer->type != REDIS_REPLY_ARRAY || answer->elements < 2) {
        cursor = "0-0";
        return {};
    }
    cursor = text(answer->element[0]);
    if (cursor.empty())
        cursor = "0-0";
    return items(answer->element[1]);
}

void RedisQueue::keep(const std::string& consumer, const std::vector<std::string>& ids)
{
    if (ids.empty())
        return;
    // A claim by its own consumer sets the items' idle time back to zero.
    std::vector<std::string> words = {"XCLAIM", kItemsStream, kWorkersGroup, consumer, "0"};
    words.insert(words.end(), ids.begin(), ids.end());
    words.push_back("JUSTID");
    command(words);
}

void RedisQueue::finish(const QueueItem& item, const std::string& result, const std::string& worker)
{
    command({"MULTI"});
    try {
        command({"XADD", kResultsStream, "*", "task", std::to_string(item.task), "position",
                 std::to_string(item.position), "result", result, "worker", worker});
        command({"XACK", kItemsStream, kWorkersGroup, item.id});
    } catch (const RedisError&) {
        command({"DISCARD"});
        throw;
    }
    const Reply done = command({"EXEC"});
    bool written = done.get()->type == REDIS_REPLY_ARRAY;
    for (std::size_t i = 0; written && i < done.get()->elements; ++i)
        written = done.get()->element[i]->type != REDIS_REPLY_ERROR;
    if (!written)
        throw RedisError("任务队列不可用：结果未能写入（" + m_address + "）");
}

void RedisQueue::cancelTask(std::int64_t task)
{
    command({"SADD", kCancelledSet, std::to_string(task)});
}

bool RedisQueue::cancelled(std::int64_t task)
{
    const Reply reply = command({"SISMEMBER", kCancelledSet, std::to_string(task)});
    return reply.get()->type == REDIS_REPLY_INTEGER && reply.get()->integer == 1;
}

void RedisQueue::drop(const QueueItem& item)
{
    command({"XACK", kItemsStream, kWorkersGroup, item.id});
}

std::vector<QueueResult> RedisQueue::results(const std::string& after, int count)
{
    const Reply reply =
        command({"XREAD", "COUNT", std::to_string(count), "STREAMS", kResultsStream, after});
    std::vector<QueueResult> found;
    const redisReply* entries = streamEntries(reply.get());
    if (!entries || entries->type != REDIS_REPLY_ARRAY)
        return found;
    for (std::size_t i = 0; i < entries->elements; ++i) {
        QueueResult result;
        const auto fields = entryFields(entries->element[i], result.id);
        if (result.id.empty())
            continue;
        const auto field = [&](const char* name) {
            return fields.count(name) ? fields.at(name) : std::string();
        };
        result.task = number<std::int64_t>(field("task"));
        result.position = number<int>(field("position"));
        result.result = field("result");
        result.worker = field("worker");
        found.push_back(result);
    }
    return found;
}

std::int64_t RedisQueue::pendingCount()
{
    const Reply reply = command({"XPENDING", kItemsStream, kWorkersGroup});
    const redisReply* answer = reply.get();
    if (answer->type != REDIS_REPLY_ARRAY || answer->elements == 0 ||
        answer->element[0]->type != REDIS_REPLY_INTEGER)
        return 0;
    return answer->element[0]->integer;
}

} // namespace serve
