#pragma once

// The rules of a batch run over the link box that need no window: which lines form the
// batch, the address the browser loads for a link, removing a finished link from the box,
// and the texts of the batch progress and the pause countdown.

#include <string>
#include <vector>

namespace download {

struct BatchList
{
    std::vector<std::string> links; // in box order
    bool hasUnsupported = false;    // a link of no supported site is among them
};

// The box's lines (split at CR LF, CR or LF), trimmed, that begin with "http://" or
// "https://" (letter case significant).
BatchList collectBatchList(const std::string& boxText);

// The box text without every line that equals `link` (letters a–z compared without case).
// The box text carries CR LF after every line.
std::string removeLinkLines(const std::string& boxText, const std::string& link);

// "33.33%": position r of total, with two decimals; empty for an empty batch.
std::string batchPercentText(int r, int total);

// What a batch achieved, for its closing summary.
struct BatchTally
{
    int done = 0;
    int failed = 0;
    int skipped = 0;     // saved before, passed over
    int unsupported = 0; // of no supported site
    int filesSaved = 0;
    std::vector<std::string> failedLinks; // in batch order
};

// The summary lines: links done, links failed (then the links skipped and those of no
// supported site, when there were any) and files saved, then the failed links one per line.
std::vector<std::string> batchSummaryLines(const BatchTally& tally);

// The countdown display's digits: a leading "0" below 10.
std::string countdownText(int seconds);

} // namespace download

// The link with the cache-busting parameter t appended ("?t=" or, when the link has a "?"
// already, "&t=") and `seconds` in decimal.
std::string LoadAddress(const std::string& link, const std::string& seconds);
// The same with the local clock's seconds since 1970, read without time-zone correction.
std::string LoadAddress(const std::string& link);
