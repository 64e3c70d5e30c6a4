#include "support/fetching_host.h"

namespace testsupport {

download::FetchResult FetchingHost::fetch(const std::string& url, const std::string& referer,
                                          const std::string& path, std::int64_t minimumBytes,
                                          download::MediaPart part)
{
    download::FetchOptions file = options;
    file.minimumBytes = minimumBytes;
    file.part = part;
    return download::fetchFile(url, referer, path, file);
}

std::optional<download::ItemTransfers> FetchingHost::transfers()
{
    if (!atOnce)
        return std::nullopt;
    download::ItemTransfers transfers;
    transfers.options = options;
    transfers.events.onBegin = [this](std::int64_t n) { announced = n; };
    transfers.events.onProgress = [this](std::int64_t n) { soFar = n; };
    transfers.events.cancelRequested = [this] { return stop && stop(); };
    return transfers;
}

} // namespace testsupport
