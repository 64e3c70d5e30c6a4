#include "download/output_layout.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include <chrono>
#include <set>
#include <thread>
#include <vector>

using namespace download;

namespace {

using namespace std::chrono;

// 2024-05-01 12:34:56.789 on the local clock.
base::LocalDateTime fixedNow()
{
    return base::LocalDateTime{sys_days{year{2024} / May / 1}.time_since_epoch() + hours{12} +
                               minutes{34} + seconds{56} + milliseconds{789}};
}

TEST(FormatDateTextTest, PatternCodes)
{
    struct Case
    {
        const char* pattern;
        const char* expected;
    };
    const Case cases[] = {
        {"yyyy-mm-dd", "2024-05-01"},
        {"yy.m.d", "24.5.1"},
        {"YYYYMMDD", "20240501"},
        {"hh:nn:ss", "12:34:56"},
        {"h-n-s", "12-34-56"},
        {"hh:mm", "12:34"},             // m right after an hour code means minutes
        {"hh_mm_dd_mm", "12_34_01_05"}, // ... until another code comes between
        {"yyyy-mm-dd_hh:nn:ss", "2024-05-01_12:34:56"},
        {"yyyy/mm/dd", "2024/05/01"},
        {"zzz", "789"},
        {"'day' d", "day 1"},
        {"\"Y\"yyyy", "Y2024"},
        {"'unclosed", "unclosed"},
        {"第yyyy年", "第2024年"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatDateText(c.pattern, fixedNow()), c.expected) << c.pattern;
    EXPECT_EQ(formatDateText("yyyy/mm hh:nn", fixedNow(), "-", "."), "2024-05 12.34");
}

TEST(MendFileNameTest, HostileNames)
{
    struct Case
    {
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {"好看的风景", "好看的风景"},
        {"../../etc/passwd", "....etcpasswd"}, // no separator survives: stays in its folder
        {"..", ""},
        {" . . ", ""},
        {"trailing. . ", "trailing"},
        {"a\\b/c:d*e?f\"g<h>i|j", "abcdefghij"},
        {"tab\tand\nnewline", "tabandnewline"},
        {"CON", "CON_"},
        {"nul.txt", "nul_.txt"},
        {"com1", "com1_"},
        {"Lpt9 ", "Lpt9_"},
        {"COM0", "COM0"},
        {"console", "console"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mendFileName(c.name), c.expected) << c.name;
}

TEST(MendFileNameTest, LongNamesAreCutAtACharacterBoundary)
{
    std::string title;
    for (int i = 0; i < 200; ++i)
        title += "风"; // 3 bytes each
    EXPECT_EQ(mendFileName(title).size(), 255u);
    const std::string withRoom = mendFileName(title, 4); // ".mp4"
    EXPECT_EQ(withRoom.size(), 249u);
    EXPECT_EQ(withRoom.substr(0, 3), "风");
    EXPECT_EQ(withRoom.substr(246), "风");
    // A cut that lands right before blanks and dots drops them as well.
    EXPECT_EQ(mendFileName(std::string(248, 'a') + " ....x", 0), std::string(248, 'a') + " ....x");
    EXPECT_EQ(mendFileName(std::string(248, 'a') + " ....x", 4), std::string(248, 'a'));
}

TEST(FallbackTitleTest, SiteKeyAndTime)
{
    EXPECT_EQ(fallbackTitle("douyin", fixedNow()), "douyin_20240501_123456");
    EXPECT_EQ(fallbackTitle("", fixedNow()), "item_20240501_123456");
}

TEST(FreeCopyNumberTest, FirstFreeAmongTheFirstFewThenAFewLookUpsForLongRuns)
{
    struct Case
    {
        const char* name;
        std::set<int> used;
        int expected;
    };
    const Case cases[] = {
        {"none", {}, 1},
        {"the name", {1}, 2},
        {"the name and (2)", {1, 2}, 3},
        {"(2) deleted", {1, 3, 4, 5}, 2},
        {"the name deleted", {2, 3}, 1},
        {"(4) deleted of nine", {1, 2, 3, 5, 6, 7, 8, 9}, 4},
        {"a run of nine", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 10},
        {"a run of 16", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 17},
    };
    for (const Case& c : cases)
        EXPECT_EQ(freeCopyNumber([&](int n) { return c.used.count(n) > 0; }), c.expected) << c.name;

    for (const int copies : {5, 100, 10000, 1000000}) {
        int lookUps = 0;
        const int n = freeCopyNumber([&](int k) {
            ++lookUps;
            return k <= copies;
        });
        EXPECT_EQ(n, copies + 1);
        EXPECT_LE(lookUps, 50) << copies << " copies";
    }
    // Whatever it picks is free, and follows a taken number.
    const std::set<int> gappy{1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 20, 21};
    const int picked = freeCopyNumber([&](int n) { return gappy.count(n) > 0; });
    EXPECT_EQ(gappy.count(picked), 0u);
    EXPECT_EQ(gappy.count(picked - 1), 1u);
}

// Items saved at once with one title each take a name of their own before any file of theirs
// exists; a released name is free again.
TEST(UniqueItemNameTest, ItemsSavedAtOnceNeverShareAName)
{
    testsupport::TempDir dir("vh-claims");
    const std::vector<NameTarget> targets{{dir.dir(), ".mp4"}, {dir.dir(), ".jpg"}};
    NameClaims claims;
    std::vector<std::string> first;
    EXPECT_EQ(uniqueItemName(targets, "同名", &claims, &first), "同名");
    EXPECT_EQ(first, (std::vector<std::string>{dir.dir() + "同名.mp4", dir.dir() + "同名.jpg"}));
    EXPECT_EQ(uniqueItemName(targets, "同名", &claims), "同名 (2)");
    claims.release(first);
    EXPECT_EQ(uniqueItemName(targets, "同名", &claims), "同名");
    EXPECT_EQ(uniqueItemName(targets, "同名"), "同名"); // without claims the folder alone tells

    NameClaims racing;
    std::vector<std::string> names(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < names.size(); ++i)
        threads.emplace_back([&, i] { names[i] = uniqueItemName(targets, "一样", &racing); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

} // namespace
