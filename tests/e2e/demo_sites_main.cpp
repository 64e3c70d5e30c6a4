// The demo sites as a program: serves the four sites and their media on 127.0.0.1 until it
// is ended, and writes what the program needs to reach them.
//
//   vh_demo_sites --folder DIR [--media DIR]
// DIR receives the certificates, "browser-args.txt" (for VIDHARBOR_BROWSER_ARGS),
// "ca-file.txt" (for VIDHARBOR_CA_FILE) and "events.txt" (what the servers saw, at the end).
// Files named video.mp4, audio.mp3, cover.jpg, video.m4s, audio.m4s and picture1.webp …
// picture3.webp in the media folder are served for every item in place of the generated
// filler (a video also for every live clip).

#include "support/demo_sites.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

int main(int argc, char** argv)
{
    std::filesystem::path folder;
    std::filesystem::path media;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--folder") == 0)
            folder = argv[i + 1];
        else if (std::strcmp(argv[i], "--media") == 0)
            media = argv[i + 1];
    }
    if (folder.empty()) {
        std::cerr << "usage: vh_demo_sites --folder DIR [--media DIR]\n";
        return 2;
    }
    std::filesystem::create_directories(folder);
    testsupport::DemoSites sites(folder);
    if (!media.empty()) {
        const std::pair<const char*, const char*> kinds[] = {
            {"video.mp4", ".mp4"},
            {"audio.mp3", ".mp3"},
            {"cover.jpg", ".jpg"},
            {"video.m4s", "-video.m4s"},
            {"audio.m4s", "-audio.m4s"},
            {"picture1.webp", "-img1.webp"},
            {"picture2.jpg", "-img2.jpeg"},
            {"picture3.webp", "-img3.webp"},
            {"picture1.webp", "live!nd_dft_wlteh_webp_3"},
            {"picture3.webp", "02!nd_dft_wlteh_webp_3"},
            {"picture2.jpg", "03!nd_dft_wlteh_jpg_3"}};
        for (const auto& [file, extension] : kinds)
            if (std::filesystem::exists(media / file))
                sites.setMediaForExtension(extension, readAll(media / file));
    }
    writeText(folder / "browser-args.txt", sites.browserArgs());
    writeText(folder / "ca-file.txt", sites.caFile());
    std::cout << "demo sites on https://127.0.0.1:" << sites.pagePort() << ", media on "
              << sites.mediaPort() << " (http) and " << sites.secureMediaPort() << " (https)"
              << std::endl;

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

    std::ostringstream events;
    for (const auto& e : sites.events())
        events << e.seconds << ' ' << e.what << '\n';
    writeText(folder / "events.txt", events.str());
    return 0;
}
