// Fetches one address into one file with the program's fetcher, as a process of its own so
// that its peak memory can be read by the caller.

#include "download/file_fetcher.h"

#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vh_fetch_once <url> <target>\n");
        return 2;
    }
    const download::FetchResult r = download::fetchFile(argv[1], "http://127.0.0.1/", argv[2]);
    if (!r.ok) {
        std::fprintf(stderr, "fetch failed: %s\n", r.error.c_str());
        return 1;
    }
    return 0;
}
