/*
 * Drives ExerciseParsers with damaged and oversized input, an empty return meaning that all its
 * checks held. Two generators supply the damage: Mutate edits the raw bytes of a fixture, and
 * ForEachKindSwap keeps the JSON well formed but changes the kind of one value at a time. The last
 * two tests build their own documents, extremely deep or tens of megabytes long, and call the
 * readers directly to compare exact results.
 */
#include "parser_exercise.h"

#include "base/myfuns.h"
#include "resolve/json_reading.h"
#include "resolve/page_sources.h"
#include "resolve/uDouyinParser.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <random>

using namespace resolve;

namespace {

using Json = nlohmann::ordered_json;

const char* const kSeeds[] = {"douyin_detail.json",    "kuaishou_page.html",
                              "xiaohongshu_page.html", "bilibili_dash.html",
                              "bilibili_durl.html",    "xiaohongshu_signed_video.html"};

// Cuts, flipped bytes, dropped and doubled pieces, stray brackets, quotes and markers.
std::string Mutate(std::string text, std::mt19937& rng)
{
    // Draws an index from 0 to size - 1. Size 0 is handled apart, since size - 1 would wrap around
    // to the largest value.
    const auto at = [&](std::size_t size) {
        return size == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, size - 1)(rng);
    };
    static const char* const kInserts[] = {"{",
                                           "}",
                                           "[",
                                           "]",
                                           "\"",
                                           "\\",
                                           ",",
                                           ":",
                                           "null",
                                           "\\u002F",
                                           "\\u00",
                                           "&quot;",
                                           "&amp;",
                                           "</script>",
                                           "<script>window.__INITIAL_STATE__=",
                                           "<script>window.__playinfo__=",
                                           "<video crossorigin=\"anonymous\" ",
                                           "</video>",
                                           "<title>",
                                           "\xe4\xb8",
                                           "\xff",
                                           "#"};
    // One to eight edits. The loop ends early once the text is empty, as there is no byte left to
    // index.
    const int edits = 1 + static_cast<int>(at(8));
    for (int i = 0; i < edits && !text.empty(); ++i) {
        switch (at(5)) {
        case 0:
            // The new length is at most size - 1, so this always cuts at least one byte and may
            // cut all of them.
            text.resize(at(text.size()));
            break;
        case 1:
            text[at(text.size())] = static_cast<char>(at(256));
            break;
        case 2: {
            const std::size_t from = at(text.size());
            // Removes 0 to 63 bytes; erase clips a count that runs past the end.
            text.erase(from, at(64));
            break;
        }
        case 3: {
            const std::size_t from = at(text.size());
            // substr makes a copy of up to 255 bytes first, so inserting into the same string is
            // sound.
            text.insert(at(text.size()), text.substr(from, at(256)));
            break;
        }
        default:
            text.insert(at(text.size()), kInserts[at(std::size(kInserts))]);
        }
    }
    return text;
}

TEST(ResolveRobustness, SeedsAndTheirMutations)
{
    // The fixed seed makes a failure repeatable with the same standard library. The generator runs
    // on across all fixtures, so adding or reordering one changes the mutations of those after it.
    std::mt19937 rng(20261218);
    for (const char* name : kSeeds) {
        const std::string seed = ResolveFixture(name);
        // An empty fixture would stay empty through Mutate, and the 400 rounds would test nothing.
        ASSERT_FALSE(seed.empty()) << name;
        EXPECT_EQ(ExerciseParsers(seed), "") << name;
        for (int i = 0; i < 400; ++i) {
            // Each round starts from the intact fixture, so edits do not pile up from round to
            // round.
            const std::string input = Mutate(seed, rng);
            const std::string violation = ExerciseParsers(input);
            ASSERT_EQ(violation, "") << name << " mutation " << i << ": " << input.substr(0, 300);
        }
    }
}

// Every value of a document, one at a time, replaced by each other kind.
template <class Check> void ForEachKindSwap(const Json& doc, Check check)
{
    const Json flat = doc.flatten();
    std::vector<std::string> pointers;
    // flatten() lists leaves only; their parents are the containers.
    for (const auto& [pointer, value] : flat.items()) {
        // Walks from a leaf up to, but not including, the root. Leaves /a/b and /a/c give /a/b,
        // /a, /a/c, /a: a shared parent is listed once per leaf, and the root itself is never
        // replaced.
        for (Json::json_pointer p(pointer); !p.empty(); p = p.parent_pointer()) {
            pointers.push_back(p.to_string());
        }
    }
    const Json kinds[] = {
        nullptr, 7, 1.5, "x", true, Json::array(), Json::object(), Json::array({Json::object()})};
    for (const std::string& pointer : pointers) {
        for (const Json& kind : kinds) {
            // A fresh copy for each swap keeps every other value intact.
            Json changed = doc;
            changed[Json::json_pointer(pointer)] = kind;
            check(pointer, changed.dump());
        }
    }
}

TEST(ResolveRobustness, WrongKindsAtEveryLevelOfADouyinAnswer)
{
    const Json doc = Json::parse(ResolveFixture("douyin_detail.json"));
    int swaps = 0;
    ForEachKindSwap(doc, [&](const std::string& pointer, const std::string& text) {
        ++swaps;
        // A failed ASSERT inside the lambda leaves only this call; the remaining swaps still run.
        ASSERT_EQ(ExerciseParsers(text), "") << pointer;
        if (pointer == "/aweme_detail") {
            return;
        }
        // Only the detail node itself is required; every other change just empties fields.
        EXPECT_NO_THROW(ParseDouyinDetail(text)) << pointer;
    });
    // Guards against a fixture too small to prove much. With 8 kinds per pointer, passing 200
    // takes at least 26 listed pointers, or 208 swaps.
    EXPECT_GT(swaps, 200);
}

TEST(ResolveRobustness, WrongKindsAtEveryLevelOfAStateAndAPlaybackInfo)
{
    const std::string page = ResolveFixture("xiaohongshu_page.html");
    const Json state = Json::parse(TextBetween(ReplaceAll(page, "\\u002F", "/"),
                                               "<script>window.__INITIAL_STATE__=", "</script>"));
    // The swapped state goes in as bare JSON without a page around it, the form NoteDetailTextOf
    // reads.
    ForEachKindSwap(state, [&](const std::string& pointer, const std::string& text) {
        ASSERT_EQ(ExerciseParsers(text), "") << pointer;
    });
    const Json info = Json::parse(
        TextBetween(ResolveFixture("bilibili_dash.html"), kBilibiliPageMarker, "</script>"));
    ForEachKindSwap(info, [&](const std::string& pointer, const std::string& text) {
        ASSERT_EQ(ExerciseParsers(text), "") << pointer;
        // ExerciseParsers only cuts the playback info out of a page and does not read streams from
        // it, so that reader is called here.
        const BilibiliStreams streams = bilibiliStreamsOf(text);
        if (!streams.videourl.empty()) {
            // A plain search works because dump() writes slashes unescaped, leaving the address as
            // it is in the text.
            EXPECT_NE(text.find(streams.videourl), std::string::npos) << pointer;
        }
    });
}

TEST(ResolveRobustness, DeepNestingIsRefusedNotRecursedInto)
{
    // nested(2, "1") gives [[1]].
    const auto nested = [](int depth, const std::string& inner) {
        return std::string(depth, '[') + inner + std::string(depth, ']');
    };
    const std::string deep = nested(1'000'000, "1");
    EXPECT_FALSE(nestingWithin(deep, kMaxJsonDepth));
    // Everything around the deep value is well formed, so the depth alone must cause the error.
    const std::string douyin = "{\"aweme_detail\":{\"desc\":" + deep + "},\"status_code\":0}";
    try {
        ParseDouyinDetail(douyin);
        ADD_FAILURE() << "no error";
    } catch (const DouyinParseError& e) {
        EXPECT_STREQ(e.what(), kDouyinJsonError);
    }
    // These two readers answer excessive depth with an empty result, where the Douyin parser
    // throws.
    EXPECT_EQ(NoteDetailTextOf("{\"note\":{\"noteDetailMap\":" + deep + "}}"), "");
    EXPECT_EQ(bilibiliStreamsOf("{\"data\":{\"dash\":{\"video\":" + deep + "}}}").videourl, "");

    // Up to the bound, documents are read; brackets inside strings do not count.
    const std::string allowed = "{\"note\":{\"noteDetailMap\":" + nested(kMaxJsonDepth - 2, "") +
                                ",\"s\":\"" + std::string(100'000, '[') + "\"}}";
    // The two outer objects and kMaxJsonDepth - 2 arrays reach the bound exactly. Counting the
    // 100,000 brackets in the string would add that many levels.
    const std::string note = NoteDetailTextOf(allowed);
    EXPECT_EQ(note, nested(kMaxJsonDepth - 2, ""));
}

TEST(ResolveRobustness, DocumentsOfTensOfMegabytes)
{
    // 24 << 20 is 25,165,824 bytes.
    const std::size_t size = 24u << 20;
    // A Douyin answer with a huge description and a long list behind the first entry.
    std::string douyin = R"({"aweme_detail":{"desc":")" + std::string(size, 'a') +
                         R"(","video":{"play_addr":{"url_list":["https://v/1.mp4")";
    for (int i = 0; i < 100'000; ++i) {
        douyin += ",\"https://v/more.mp4\"";
    }
    // Closes url_list, play_addr, video and aweme_detail, then the root after status_code.
    douyin += "]}}},\"status_code\":0}";
    EXPECT_EQ(ParseDouyinDetail(douyin).VideoUrl, "https://v/1.mp4");
    // The full length must come back, so the title is not shortened on reading.
    EXPECT_EQ(DouyinTitleOf(douyin).size(), size);

    // A page source whose markers come after megabytes of filler, or have no end marker.
    std::string filler;
    filler.reserve(size);
    // Whole rows are added, so the filler ends at or just past size. No row holds a script, video
    // or meta tag that could match a marker early.
    while (filler.size() < size) {
        filler += "<div class=\"x\">&amp;&QUOT; \\u002f</div>\n";
    }
    const std::string kuaishou =
        filler + R"(<video crossorigin="anonymous" src="https://v.k/1.mp4"></video>)";
    // The reader turns the https address into http.
    EXPECT_EQ(readKuaishouPage(kuaishou).videourl, "http://v.k/1.mp4");
    EXPECT_EQ(readKuaishouPage(filler + "<video crossorigin=\"anonymous\" src=\"").videourl, "");
    // Both the video marker and the state marker are opened here without their end, so neither
    // value may be returned.
    const XiaohongshuPage xhs = readXiaohongshuPage(
        filler + kXiaohongshuPageMarker + "https://x/1.mp4" + "<script>window.__INITIAL_STATE__=");
    EXPECT_EQ(xhs.videourl, "");
    EXPECT_EQ(xhs.state, "");
    EXPECT_EQ(readBilibiliPage(filler + std::string(kBilibiliPageMarker) + filler).playInfo, "");
    EXPECT_EQ(ogImageOf(std::string(size / 8, '<') + "<meta" + std::string(size / 8, ' ')), "");
    // About 3.1 million tag openings without a single closing bracket. A search that ran to the
    // end of the text for each one would take quadratic time.
    EXPECT_EQ(ogImageOf(ReplaceAll(std::string(size / 8, '.'), ".", "<meta")), "");
}

} // namespace
