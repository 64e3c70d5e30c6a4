/*
 * Checks free helper functions for text, time, files, folders and starting programs, largely
 * through tables of input and expected result that a loop walks. Strings are UTF-8, yet text
 * positions and lengths count UTF-16 units, which several rows pin down with Chinese characters
 * and emoji. The file and folder tests work in temporary folders of their own. Some tests change
 * process-wide state, the TZ variable or the shell launcher, and put the former value back,
 * because later tests in the same process would otherwise inherit it.
 */
#include "base/myfuns.h"
#include "platform/codepage.h"
#include "platform/shell.h"
#include "platform/utf8_path.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TempDir;

namespace {

TEST(TextRoutines, TrimRemovesCodesUpTo32OnBothEnds)
{
    EXPECT_EQ(base::trim(" \t\r\n abc def \x01\x1f "), "abc def");
    EXPECT_EQ(base::trim("\x7f x \x7f"), "\x7f x \x7f"); // DEL is above 32
    // Text made up of blanks alone trims to an empty string; both ends meet without running past
    // each other.
    EXPECT_EQ(base::trim("  "), "");
    EXPECT_EQ(base::trim(" 中文 "), "中文");
}

TEST(TextRoutines, Utf16ConversionCountsCodeUnits)
{
    EXPECT_EQ(base::textLength("abc"), 3);
    EXPECT_EQ(base::textLength("抖音"), 2);
    // One unit for "a", two for the emoji and one for "b" make 4, although the text has three
    // characters and six bytes.
    EXPECT_EQ(base::textLength("a😀b"), 4); // outside the BMP: a surrogate pair
    EXPECT_EQ(base::utf16ToUtf8(base::utf8ToUtf16("a😀中é")), "a😀中é");
    // Malformed bytes each become one replacement character instead of vanishing.
    EXPECT_EQ(base::utf8ToUtf16("a\xff\xc3"), u"a\ufffd\ufffd");
    // A lone high surrogate has no UTF-8 form, so it becomes U+FFFD, whose bytes are EF BF BD.
    EXPECT_EQ(base::utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

// Positions are 1-based and 0 means not found, so a result must be tested against 0 before it is
// used as an index. The start is a position in the whole text, and the result is not relative to
// it: "B" in "abcb" from 3 gives 4.
TEST(TextRoutines, PosNoCase)
{
    struct Case
    {
        const char* pattern;
        const char* text;
        int start;
        int expected;
    };
    const Case cases[] = {
        {"b", "abcb", 1, 2},        {"B", "abcb", 3, 4},
        {"b", "abcb", 5, 0}, // start beyond the last place the pattern fits
        {"b", "abcb", 0, 0}, // start must be positive
        {"b", "abcb", -3, 0},       {"", "abc", 1, 0},      // empty pattern never matches
        {"abcd", "abc", 1, 0},                              // pattern longer than text
        {"HTTP", "xhttp://", 1, 2}, {"é", "É", 1, 0},       // only a-z/A-Z fold
        {"é", "aé", 1, 2},          {"音b", "抖音B", 1, 2}, // positions count characters, not bytes
        {"x", "😀x", 1, 3},                                  // a surrogate pair counts twice
        {"bc", "abc", 2, 2},        {"bc", "abc", 3, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PosNoCase(c.pattern, c.text, c.start), c.expected)
            << c.pattern << " in " << c.text << " from " << c.start;
}

TEST(TextRoutines, ReplaceAllNoCaseNeverSearchesReplacements)
{
    // Each of the three letters becomes "aa", which makes six. Searching the inserted text again
    // would find new matches without end.
    EXPECT_EQ(ReplaceAllNoCase("aAa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(ReplaceAllNoCase("Hello hELLO", "hello", "x"), "x x");
    EXPECT_EQ(ReplaceAllNoCase("abc", "", "x"), "abc");
    // Case folding covers ASCII letters, so the capital accented letter stays while the small one
    // is replaced.
    EXPECT_EQ(ReplaceAllNoCase("ÉéE", "é", "-"), "É-E");
    EXPECT_EQ(ReplaceAllNoCase("抖音ABC抖音", "abc", ""), "抖音抖音");
}

TEST(TextRoutines, ReplaceAllIsCaseSensitiveAndNonOverlapping)
{
    EXPECT_EQ(ReplaceAll("aaaa", "aa", "b"), "bb");
    // The scan goes left to right and continues after each match: the first two letters become "b"
    // and the single one left over cannot match.
    EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
    EXPECT_EQ(ReplaceAll("Abab", "ab", "x"), "Abx");
    EXPECT_EQ(ReplaceAll("a", "a", "aa"), "aa");
    EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
}

TEST(TextRoutines, TextBetween)
{
    struct Case
    {
        const char* text;
        const char* start;
        const char* end;
        const char* expected;
    };
    // The end marker is searched from just behind the start marker. In the last row the start
    // marker itself ends in a quote; a search from its beginning would stop at that quote and miss
    // the value. An empty result can mean a missing marker or nothing between the two, and callers
    // cannot tell which.
    const Case cases[] = {
        {"<title>抖音</title>", "<title>", "</title>", "抖音"},
        {"a[1]b[2]", "[", "]", "1"}, // first start, first end after it
        {"]x[y", "[", "]", ""},      // end marker only before the start marker
        {"x[y", "[", "]", ""},       // end marker missing
        {"x]y", "[", "]", ""},       // start marker missing
        {"[]", "[", "]", ""},
        {"[abc]", "", "]", ""}, // an empty marker counts as missing
        {"[abc]", "[", "", ""},
        {"<A>x</A>", "<a>", "</a>", ""},    // case significant
        {"key=\"v\"", "key=\"", "\"", "v"}, // end marker equal to the start's last char
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextBetween(c.text, c.start, c.end), c.expected) << c.text;
}

TEST(TextRoutines, SplitText)
{
    using V = std::vector<std::string>;
    // A text with n separators gives n + 1 parts, so a closing line break yields an empty last
    // part, and two commas alone yield three empty ones. Callers that want no blanks must skip
    // them.
    EXPECT_EQ(SplitText("a\r\nb\r\n", "\r\n"), (V{"a", "b", ""}));
    EXPECT_EQ(SplitText("abc", ","), (V{"abc"}));
    EXPECT_EQ(SplitText("", ","), (V{""}));
    EXPECT_EQ(SplitText(",,", ","), (V{"", "", ""}));
    EXPECT_EQ(SplitText("aXbxc", "x"), (V{"aXb", "c"}));
    // An empty separator would match everywhere; the text comes back whole as a single part.
    EXPECT_EQ(SplitText("a,b", ""), (V{"a,b"}));
}

TEST(TextRoutines, SanitizeFileName)
{
    struct Case
    {
        const char* title;
        const char* expected;
    };
    // In the second row removing the spaces leaves both tags joined, the leading # is dropped, and
    // the text is cut at the next #, so the first tag remains. The literals with \x7f are split in
    // two because a hex escape takes every hex digit that follows, and "b" is one.
    const Case cases[] = {
        {"   \t ", ""},
        {"#旅行 #美食 今天 好开心", "旅行"}, // spaces go, leading # dropped, cut at next #
        {"/ *,|?;\\<>:\"\r\n\t", ""},
        {"a/b\\c:d*e?f\"g<h>i|j,k;l", "abcdefghijkl"},
        {"  v1.0 (final)! ", "v1.0(final)!"},
        {"title#tag", "title"},
        {"##a", ""}, // first # dropped, the second cuts everything
        {"a\x01\x1f\x7f"
         "b",
         "a\x7f"
         "b"},
        {"标题 😀", "标题😀"},
        {"..", ""}, // a name made of dots would climb out of the save folder
        {" . ", ""},
        {"...#x", ""},
        {"..a", "..a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SanitizeFileName(c.title), c.expected) << c.title;
}

TEST(TextRoutines, IsWebAddress)
{
    struct Case
    {
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"http://a.cn", true}, // 11 characters
        {"http://a.c", false}, // 10
        {"https://ab", false}, // 10
        {"https://abc", true},          {"HTTPS://Example.com", true}, {"ftp://example.com", false},
        {" http://example.com", false}, {"http://抖音抖音", true}, // 11 characters, more bytes
        {"http://抖音", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsWebAddress(c.text), c.expected) << c.text;
}

TEST(TextRoutines, IsIntegerAndToIntDef)
{
    struct Case
    {
        const char* text;
        bool valid;
        std::int32_t value;
    };
    // Hex input fills a 32-bit pattern, so $FFFFFFFF is valid and means -1, while $100000000 needs
    // a 33rd bit and fails. Decimal input has to fit the signed range. The lowest value is written
    // as -2147483647 - 1 because 2147483648 is no int literal that could be negated.
    const Case cases[] = {
        {"0", true, 0},
        {"12", true, 12},
        {"-12", true, -12},
        {"+7", true, 7},
        {" 12", true, 12}, // leading blanks, as the platform's conversion allows
        {"12 ", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"abc", false, 0},
        {"1.5", false, 0},
        {"2147483647", true, 2147483647},
        {"2147483648", false, 0},
        {"-2147483648", true, -2147483647 - 1},
        {"-2147483649", false, 0},
        {"$1F", true, 31},
        {"0x1f", true, 31},
        {"0X10", true, 16},
        {"-$10", true, -16},
        {"$FFFFFFFF", true, -1},
        {"$100000000", false, 0},
        {"$", false, 0},
        {"0x", false, 0},
        {"$G1", false, 0},
        {"00012", true, 12},
        {"１２", false, 0}, // full-width digits are not digits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsInteger(c.text), c.valid) << c.text;
        // No valid row has the value -99, so getting it back proves that the default was used. The
        // two functions must agree on what counts as a number.
        EXPECT_EQ(base::toIntDef(c.text, -99), c.valid ? c.value : -99) << c.text;
    }
}

TEST(TextRoutines, IsAllDigits)
{
    // Empty text passes because it holds no character that is not a digit. A caller that needs a
    // number has to check for empty text itself.
    EXPECT_TRUE(IsAllDigits(""));
    EXPECT_TRUE(IsAllDigits("0123456789"));
    EXPECT_FALSE(IsAllDigits("12a"));
    EXPECT_FALSE(IsAllDigits("-1"));
    EXPECT_FALSE(IsAllDigits("１"));
}

TEST(TextRoutines, FormatSize)
{
    struct Case
    {
        std::int32_t bytes;
        const char* expected;
    };
    // Kilobytes are whole numbers with halves rounded to the even neighbour. 1000 * 1024 + 512
    // bytes is 1000.5 KB, which rounds to 1000 and stays in KB; 1001 KB is shown as 1001 / 1024 =
    // 0.98 MB. The largest 32-bit value is just under 2048 MB and rounds up to it.
    const Case cases[] = {
        {0, "0 KB"},
        {511, "0 KB"},
        {512, "0 KB"}, // half goes to the even neighbour
        {513, "1 KB"},
        {1536, "2 KB"}, // 1.5 -> 2
        {2560, "2 KB"}, // 2.5 -> 2
        {1000 * 1024, "1000 KB"},
        {1000 * 1024 + 512, "1000 KB"},
        {1001 * 1024, "0.98 MB"},
        {1048576, "1.00 MB"},
        {1152 * 1024, "1.13 MB"}, // 1.125 exactly: two decimals round the half up
        {1024 * 1024 * 1024, "1024.00 MB"},
        {2147483647, "2048.00 MB"},
        {-1024, "-1 KB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatSize(c.bytes), c.expected) << c.bytes;
}

TEST(TextRoutines, HexColorToColor)
{
    // The text is in red, green, blue order, while the number has red in its lowest byte and blue
    // in its highest. That is why "#0000ff" below gives 0xFF0000.
    EXPECT_EQ(HexColorToColor("#123e1a"), 0x12u + 256u * 0x3e + 65536u * 0x1a);
    EXPECT_EQ(HexColorToColor("FF0000"), 255u);
    EXPECT_EQ(HexColorToColor("#0000ff"), 0xFF0000u);
    EXPECT_EQ(HexColorToColor("00ff00zz"), 0xFF00u);    // characters after the sixth are ignored
    // The pairs are 01, 02 and a lone 0, so blue is 0. With four digits the third pair would be
    // empty, and that throws, as "#1234" below shows.
    EXPECT_EQ(HexColorToColor("01020"), 1u + 256u * 2); // a short last pair is read as it is
    // The minus sign in the last entry must be refused as a non-digit; a general number parser
    // could accept "-1" as a pair.
    for (const char* bad : {"", "#", "#1234", "#12zz56", "red", "#-12345"})
        EXPECT_THROW(HexColorToColor(bad), std::invalid_argument) << bad;
}

// Builds a wall-clock time from milliseconds since 1970, with no time zone involved, so the table
// does not depend on the machine's settings.
base::LocalDateTime at(std::int64_t ms)
{
    return base::LocalDateTime{std::chrono::milliseconds{ms}};
}

TEST(TimeRoutines, TimestampsReadTheLocalClockAsUtcPlus8)
{
    struct Case
    {
        std::int64_t localMs; // local wall clock since 1970-01-01 00:00:00
        std::int64_t seconds;
        const char* millis;
    };
    // Eight hours are 28800000 ms, which is taken off the wall-clock reading whatever zone the
    // machine is in. Seconds are then rounded up, towards the later time: -1 gives -28800001 ms,
    // which is -28800.001 s and becomes -28800. The millisecond text is exact and not rounded, so
    // the two results can lie in different seconds.
    const Case cases[] = {
        {28800000, 0, "0"},
        {28800001, 1, "1"}, // whole seconds round up
        {28800999, 1, "999"},
        {28801000, 1, "1000"},
        {0, -28800, "-28800000"},
        {-1, -28800, "-28800001"},
        {-1000, -28801, "-28801000"},
        // 2026-12-18 12:00:00.250 on the wall clock
        {1797595200250, 1797566401, "1797566400250"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DateTimeToUnixSeconds(at(c.localMs)), c.seconds) << c.localMs;
        EXPECT_EQ(UnixSecondsText(at(c.localMs)), std::to_string(c.seconds));
        EXPECT_EQ(UnixMillisText(at(c.localMs)), c.millis);
    }
}

// LocalNow follows the machine's time zone, so the time stamps come out as real Unix time
// only where that zone is UTC+8.
void setTimeZone(const char* tz)
{
#ifdef _WIN32
    // Setting an empty value removes the variable on Windows, so a null argument means unset on
    // both platforms.
    _putenv_s("TZ", tz ? tz : "");
    _tzset();
#else
    if (tz)
        setenv("TZ", tz, 1);
    else
        unsetenv("TZ");
    // The C library caches the zone, so it must be told to read TZ again after the change.
    tzset();
#endif
}

// Runs the clock test once for each zone, given as a POSIX TZ string and the expected hours ahead
// of UTC. POSIX strings count the other way round: "CST-8" is eight hours ahead, "EST5" five
// behind. SetUp() keeps the former TZ before changing it, and TearDown() restores it, or unsets it
// if there was none.
class LocalClock : public testing::TestWithParam<std::pair<const char*, int>>
{
protected:
    void SetUp() override
    {
        // The text is copied because the pointer from getenv may become invalid once the
        // environment is changed.
        if (const char* tz = std::getenv("TZ"))
            m_saved = tz;
        setTimeZone(GetParam().first);
    }
    void TearDown() override { setTimeZone(m_saved ? m_saved->c_str() : nullptr); }
    std::optional<std::string> m_saved;
};

TEST_P(LocalClock, LocalNowIsTheWallClockReading)
{
    using namespace std::chrono;
    // localNow() counts from the epoch as if local time were UTC, so subtracting the true UTC
    // count leaves the zone offset. The two clocks are read one after the other, hence the
    // tolerance of two seconds.
    const auto utcMs = duration_cast<milliseconds>(system_clock::now().time_since_epoch());
    const auto local = base::localNow().time_since_epoch();
    const auto offset = local - utcMs;
    EXPECT_LT(std::chrono::abs(offset - hours{GetParam().second}), seconds{2});
}

INSTANTIATE_TEST_SUITE_P(Zones, LocalClock,
                         testing::Values(std::pair{"UTC0", 0}, std::pair{"CST-8", 8},
                                         std::pair{"EST5", -5}));

TEST(TimeRoutines, RealUnixTimeWhenTheMachineRunsOnUtcPlus8)
{
    std::optional<std::string> saved;
    if (const char* tz = std::getenv("TZ"))
        saved = tz;
    setTimeZone("CST-8");
    const std::int64_t unix = std::time(nullptr);
    const std::int64_t stamp = DateTimeToUnixSeconds(base::localNow());
    // The zone is restored before the check, so the rest of the run is unaffected whatever the
    // outcome.
    setTimeZone(saved ? saved->c_str() : nullptr);
    // std::time drops the fraction while the stamp rounds up, so they normally differ by one
    // already; the second unit covers a tick between the two calls.
    EXPECT_LE(std::abs(stamp - unix), 2);
}

TEST(FileRoutines, WriteTextFileAddsCrLfAndReadTextFileJoinsLines)
{
    TempDir dir;
    const std::string path = dir.dir() + "url.txt";
    WriteTextFile("https://a.cn/1\r\nhttps://b.cn/2", path);
    // The text had no final line end, and the write added one. Reading puts the separator behind
    // each line, the last included, so reading with CRLF gives back the file as stored.
    EXPECT_EQ(readFile(path), "https://a.cn/1\r\nhttps://b.cn/2\r\n");
    EXPECT_EQ(ReadTextFile(path, "\r\n"), "https://a.cn/1\r\nhttps://b.cn/2\r\n");
    EXPECT_EQ(ReadTextFile(path, ""), "https://a.cn/1https://b.cn/2");

    // The new text is much shorter, so leftovers of the old addresses would show in the comparison
    // if the file were not emptied first.
    WriteTextFile("中文", path); // replaces, in the ANSI code page
    EXPECT_EQ(readFile(path), platform::ansiFromUtf8("中文\r\n"));
    EXPECT_EQ(ReadTextFile(path, ""), platform::utf8FromAnsi(platform::ansiFromUtf8("中文")));
}

TEST(FileRoutines, ReadTextFileLineEnds)
{
    TempDir dir;
    struct Case
    {
        const char* bytes;
        const char* joined; // with "|" as separator
    };
    const Case cases[] = {
        {"", ""},
        {"a", "a|"}, // a last line without its end is still a line
        {"a\nb\r\nc", "a|b|c|"},
        {"a\n\nb\n", "a||b|"}, // empty lines stay
        {"a\rb\n", "a\rb|"},   // a lone CR does not end a line
        {"\r\n", "|"},
    };
    for (const Case& c : cases) {
        const auto path = dir.write("t.txt", c.bytes);
        EXPECT_EQ(ReadTextFile(path.string(), "|"), c.joined) << c.bytes;
    }
    // A missing file reads as empty text, but a path that exists and cannot be read as a file
    // throws. An empty result therefore does not prove that the file is there.
    EXPECT_EQ(ReadTextFile(dir.dir() + "missing.txt", "\r\n"), "");
    EXPECT_THROW(ReadTextFile(dir.path().string(), "\r\n"), std::runtime_error); // a folder
}

TEST(FileRoutines, WritesThatCannotCreateTheFileThrow)
{
    TempDir dir;
    dir.write("file", "x");
    const std::string inside = dir.dir() + "file" + base::PathDelim + "x.txt"; // parent is a file
    EXPECT_THROW(WriteTextFile("a", inside), std::runtime_error);
    EXPECT_THROW(SaveTextUtf8("a", inside), std::runtime_error);
    EXPECT_THROW(WriteTextFile("a", dir.path().string()), std::runtime_error);
    // That it throws is checked above; here the message must contain the path that failed.
    try {
        SaveTextUtf8("a", inside);
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(inside), std::string::npos) << e.what();
    }
}

TEST(FileRoutines, SaveTextUtf8WritesTheBytesAsTheyAre)
{
    TempDir dir;
    const std::string path = dir.dir() + "dump.json";
    SaveTextUtf8("{\"t\":\"抖音\"}\n", path);
    EXPECT_EQ(readFile(path), "{\"t\":\"抖音\"}\n"); // no BOM, no added line end
    // Saving empty text must still empty the file and leave it in place, not skip the write.
    SaveTextUtf8("", path);
    EXPECT_EQ(readFile(path), "");
    EXPECT_TRUE(fs::exists(path));
}

TEST(FolderRoutines, EnsureFolderCreatesParentsAndNeverThrows)
{
    TempDir dir;
    const std::string nested =
        dir.dir() + "下载" + base::PathDelim + "抖音" + base::PathDelim + "x" + base::PathDelim;
    EXPECT_TRUE(EnsureFolder(nested));
    EXPECT_TRUE(fs::is_directory(platform::pathFromUtf8(nested)));
    EXPECT_TRUE(EnsureFolder(nested)); // already there
    dir.write("file", "x");
    // A file of that name is in the way, which is reported through the result and not by an
    // exception, so callers have to look at the return value.
    EXPECT_FALSE(EnsureFolder(dir.dir() + "file"));
    EXPECT_FALSE(EnsureFolder(dir.dir() + "file" + base::PathDelim + "sub" + base::PathDelim));
    EXPECT_FALSE(EnsureFolder(""));
}

TEST(FolderRoutines, ProbeFolderWritable)
{
    TempDir dir;
    const auto probe = dir.file("t1e2s3t4.txt");
    // The probe overwrites a file of this name. The stale text is longer than the probe's, so the
    // exact comparison below fails unless the old content is cut off. The probe file is still
    // there after a successful call.
    dir.write("t1e2s3t4.txt", "stale content that is longer");
    EXPECT_TRUE(ProbeFolderWritable(dir.dir()));
    EXPECT_EQ(readFile(probe), "1and1-aMail\r\n");

    fs::remove(probe);
    fs::create_directory(probe); // a folder where the probe file belongs
    // The folder itself is writable; the result depends on whether the probe file can be written
    // there.
    EXPECT_FALSE(ProbeFolderWritable(dir.dir()));
    EXPECT_FALSE(ProbeFolderWritable(dir.dir() + "missing" + base::PathDelim));
}

// ListSubfolders gives no promised order, so both sides of a comparison are brought into one order
// first.
std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

TEST(FolderRoutines, ListSubfoldersNamesFoldersOnly)
{
    TempDir dir;
    fs::create_directories(dir.path() / "b");
    fs::create_directories(dir.path() / platform::pathFromUtf8("视频"));
    fs::create_directories(dir.path() / ".hidden");
    dir.write("file.txt", "x");
    // The folder "inner" created here must not be listed, since the listing goes one level deep.
    dir.write("b/inner/x.txt", "x");
    const std::vector<std::string> expected{".hidden", "b", "视频"};
    EXPECT_EQ(sorted(ListSubfolders(dir.path().string())), expected); // separator appended
    EXPECT_EQ(sorted(ListSubfolders(dir.dir())), expected);
    EXPECT_TRUE(ListSubfolders(dir.dir() + "missing").empty());
    EXPECT_TRUE(ListSubfolders(dir.dir() + "file.txt").empty());
    EXPECT_TRUE(ListSubfolders("").empty());
}

TEST(FolderRoutines, NextFolderNumber)
{
    struct Case
    {
        std::vector<std::string> folders;
        const char* dateFormat;
        const char* separator;
        bool datePrefixed;
        const char* expected;
    };
    // The result is the highest number found plus one, padded to three digits: 100 and 009 give
    // 101, and gaps are not filled. With a date prefix, as many characters as the format has are
    // skipped without being compared, then come three digits and the separator. So
    // "2026-12-18005~t" yields 5, and with the others unusable the answer is 006. A name that does
    // not fit this pattern is passed over.
    const Case cases[] = {
        {{"001~a", "007~b", "abc~c"}, "", "~", false, "008"},
        {{}, "", "~", false, "001"},
        {{"099~x"}, "", "~", false, "100"},
        {{"100~x", "009~y"}, "", "~", false, "101"},
        {{"1234~x"}, "", "~", false, "001"}, // "123" then "4" is not the separator
        {{"1234"}, "", "4", false, "124"},   // only the first three digits count
        {{"007_x", "003~y"}, "", "~", false, "004"},
        {{"042", "0421"}, "", "", false, "043"}, // empty separator: names of exactly 3
        {{"12", "7"}, "", "", false, "001"},     // too short to hold a number
        {{"2026-12-18005~t", "2026-12-18abc~t", "005~t"}, "yyyy-mm-dd", "~", true, "006"},
        {{"2026-12-18005~t"}, "yyyy-mm-dd", "~", false, "001"},
        // the format's own length counts, in characters: "yyyy年" is 5 long
        {{"2026年012__x"}, "yyyy年", "__", true, "001"}, // separator part is 1 character
        {{"2026年012_x"}, "yyyy年", "_", true, "013"},
        {{"抖音003~x"}, "ab", "~", true, "004"},
    };
    for (const Case& c : cases) {
        // A new folder for each row keeps the names of earlier rows from raising the number.
        TempDir dir;
        for (const std::string& name : c.folders)
            fs::create_directory(dir.path() / platform::pathFromUtf8(name));
        // The name would count as 10 for a row without a date prefix; were files included, the row
        // without folders would give 011 instead of 001.
        dir.write("010~file", "files do not count");
        EXPECT_EQ(NextFolderNumber(dir.dir(), c.dateFormat, c.separator, c.datePrefixed),
                  c.expected)
            << (c.folders.empty() ? "(none)" : c.folders.front());
    }
    EXPECT_EQ(NextFolderNumber("/nonexistent/vh/", "", "~", false), "001");
}

TEST(ProgramRoutines, OpenWithShellHandsTheTargetOver)
{
    std::vector<std::string> opened;
    // The comma expression records the target and then returns true, so the launcher reports
    // success and no program is started.
    const auto previous =
        platform::setShellLauncher([&](const std::string& t) { return opened.push_back(t), true; });
    OpenWithShell("https://www.example.com/a");
    OpenWithShell("calc.exe; rm -rf /"); // refused by the OS layer, nothing started
    // The lambda refers to the local vector, so it must be taken out again before the test ends.
    platform::setShellLauncher(previous);
    EXPECT_EQ(opened, std::vector<std::string>{"https://www.example.com/a"});
}

TEST(ProgramRoutines, GetFileVersionTextOfFilesWithoutVersion)
{
    TempDir dir;
    EXPECT_EQ(GetFileVersionText(dir.dir() + "missing.exe"), "");
    // A file that begins like a program but has no version data gives the same empty text as a
    // missing one, without an exception.
    EXPECT_EQ(GetFileVersionText(dir.write("plain.exe", "MZ not really").string()), "");
}

} // namespace
