#pragma once

// The output step's host as the batch runs it, on the real fetcher and without a window: the
// log is kept, and an item's parts are fetched at once unless told otherwise.

#include "download/item_download.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class FetchingHost : public DownloadHost
{
public:
    void appendLog(const std::string& line) override { log.push_back(line); }
    // fetchFile with `options`, the part's kind and its minimum size.
    download::FetchResult fetch(const std::string& url, const std::string& referer,
                                const std::string& path, std::int64_t minimumBytes,
                                download::MediaPart part) override;
    std::optional<download::ItemTransfers> transfers() override;
    void showPage(const std::string&) override {}

    // Off: the parts are fetched one after another through fetch().
    bool atOnce = true;
    // The run's fetch settings, one after another and at once alike.
    download::FetchOptions options;
    // Polled while the parts are fetched at once; true stops them all.
    std::function<bool()> stop;

    std::vector<std::string> log;
    // The transfers' announced length and their bytes so far, all of the item's together.
    std::int64_t announced = 0;
    std::int64_t soFar = 0;
};

} // namespace testsupport
