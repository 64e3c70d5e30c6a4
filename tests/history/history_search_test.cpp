// Paging by cursor, the trigram index and its bookkeeping, against the previous release's
// operations (landed/) on the same files: the same counts, pages and rows as LIKE gives.

#include "history/history_search.h"
#include "history/history_store.h"
#include "landed/landed_history_store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

using namespace history;

namespace {

struct Row
{
    std::optional<std::string> title; // none: NULL
    std::optional<std::int64_t> addtime;
};

class HistorySearchTest : public ::testing::Test
{
protected:
    testsupport::TempDir dir{"vh-history-search"};
    std::string db = (dir.path() / "history.db").string();

    void exec(const std::string& sql)
    {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << sql << ": " << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(h);
    }
    // Rows as any program may have written them, urls numbered from `first`.
    void insert(const std::vector<Row>& rows, int first = 0)
    {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
        sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(h, "INSERT INTO history(url,title,path,addtime) VALUES (?,?,'/',?)", -1,
                           &s, nullptr);
        for (size_t i = 0; i < rows.size(); ++i) {
            const std::string url = "https://a/" + std::to_string(first + static_cast<int>(i));
            sqlite3_bind_text(s, 1, url.c_str(), -1, SQLITE_TRANSIENT);
            if (rows[i].title)
                sqlite3_bind_text(s, 2, rows[i].title->c_str(), -1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(s, 2);
            if (rows[i].addtime)
                sqlite3_bind_int64(s, 3, *rows[i].addtime);
            else
                sqlite3_bind_null(s, 3);
            EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
            sqlite3_reset(s);
        }
        sqlite3_finalize(s);
        sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(h);
    }
    std::int64_t number(const std::string& query)
    {
        sqlite3* h = nullptr;
        sqlite3_open(db.c_str(), &h);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(h, query.c_str(), -1, &s, nullptr);
        const std::int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
        sqlite3_finalize(s);
        sqlite3_close(h);
        return n;
    }
    // The index holds exactly the table's titles.
    void expectIndexInStep()
    {
        EXPECT_EQ(number("SELECT count(*) FROM history_search"),
                  number("SELECT count(*) FROM history"));
        EXPECT_EQ(number("SELECT count(*) FROM history h JOIN history_search s ON s.rowid=h.id "
                         "WHERE s.title IS h.title"),
                  number("SELECT count(*) FROM history"));
        EXPECT_EQ(CountHistory(db, ""), number("SELECT count(*) FROM history"));
    }
    void fillIndex() { ASSERT_TRUE(fillSearchIndex(db, {})); }
};

std::vector<std::string> ids(const std::vector<HistoryRow>& rows)
{
    std::vector<std::string> out;
    for (const auto& row : rows)
        out.push_back(row.id);
    return out;
}

// The pages as the previous release lists them (those `wanted`; the others left empty).
std::vector<std::vector<std::string>>
landedPages(const std::string& db, const std::string& keyword, int size,
            const std::function<bool(std::int64_t page, std::int64_t count)>& wanted)
{
    std::vector<std::vector<std::string>> pages;
    const std::int64_t count = landed::CountHistory(db, keyword);
    const std::int64_t pageCount = (count + size - 1) / size;
    for (std::int64_t p = 0; p < pageCount; ++p)
        pages.push_back(wanted(p, pageCount) ? ids(landed::ListHistoryPage(db, keyword, p, size))
                                             : std::vector<std::string>{});
    return pages;
}

// Today's pages equal the previous release's, whether a page is reached from the first page
// forwards, from the last backwards, or on its own; `edge` pages at each end when not 0.
void expectSamePages(const std::string& db, const std::string& keyword, int size, int edge = 0)
{
    SCOPED_TRACE("keyword '" + keyword + "'");
    const auto wanted = [edge](std::int64_t p, std::int64_t pageCount) {
        return edge == 0 || p < edge || p >= pageCount - edge || p == pageCount / 2;
    };
    const auto expected = landedPages(db, keyword, size, wanted);
    const auto pageCount = static_cast<std::int64_t>(expected.size());
    const auto near = [&](std::int64_t p) { return wanted(p, pageCount); };
    ASSERT_EQ(CountHistory(db, keyword), landed::CountHistory(db, keyword));

    PageCursor cursor;
    for (std::int64_t p = 0; p < pageCount && (edge == 0 || p < edge); ++p) {
        const HistoryPage page = readPage(db, keyword, p, size, cursor);
        EXPECT_EQ(page.matchCount, landed::CountHistory(db, keyword));
        EXPECT_EQ(ids(page.rows), expected[p]) << "forwards, page " << p;
        cursor = page.cursor;
    }
    cursor = {};
    for (std::int64_t p = pageCount - 1; p >= 0 && (edge == 0 || p >= pageCount - edge); --p) {
        const HistoryPage page = readPage(db, keyword, p, size, cursor);
        EXPECT_EQ(ids(page.rows), expected[p]) << "backwards, page " << p;
        cursor = page.cursor;
    }
    for (std::int64_t p = 0; p < pageCount; ++p)
        if (near(p)) {
            EXPECT_EQ(ids(ListHistoryPage(db, keyword, p, size)), expected[p]) << "page " << p;
        }
    EXPECT_TRUE(readPage(db, keyword, pageCount, size, cursor).rows.empty());
}

TEST_F(HistorySearchTest, PagesAreTheSameAsBeforeOverATableOfStores)
{
    const auto tie = [](int i) { return Row{"视频 abc " + std::to_string(i), 1000 + i / 7}; };
    const auto rowsOf = [](int n, const std::function<Row(int)>& make) {
        std::vector<Row> rows;
        for (int i = 0; i < n; ++i)
            rows.push_back(make(i));
        return rows;
    };
    struct Store
    {
        const char* name;
        std::vector<Row> rows;
        std::string afterwards; // SQL run once the rows are in
        int edge = 0;
    };
    const Store stores[] = {
        {"ties in time across page borders", rowsOf(67, tie), ""},
        {"deletions in the middle", rowsOf(90, tie),
         "DELETE FROM history WHERE id BETWEEN 20 AND 41 OR id IN (3, 60, 61, 77)"},
        {"the keyword only on the last page",
         rowsOf(50,
                [](int i) {
                    return Row{i < 3 ? "旧的关键词abc" : "新的 视频", 2000 + i};
                }),
         ""},
        {"rows without a time or a title",
         rowsOf(45,
                [&](int i) {
                    return Row{i % 9 == 4 ? std::nullopt : std::optional(*tie(i).title),
                               i % 10 == 0 ? std::nullopt : std::optional<std::int64_t>(i / 3)};
                }),
         ""},
        // A keyword in most titles is read by LIKE.
        {"a keyword in most titles of many rows",
         rowsOf(1200,
                [](int i) {
                    return Row{i % 50 ? "关键词视频 " + std::to_string(i) : "abc", i / 3};
                }),
         "", 6},
    };
    for (const Store& store : stores) {
        SCOPED_TRACE(store.name);
        std::filesystem::remove(db);
        EnsureHistoryTable(db);
        insert(store.rows);
        if (!store.afterwards.empty())
            exec(store.afterwards);
        fillIndex();
        for (const char* keyword : {"", "视频", "abc", "关键词", "关键词视频", "   "})
            expectSamePages(db, keyword, 20, store.edge);
    }
}

// A cursor taken before the store changed (a row recorded at the top, one deleted above the
// page) leads to the page as it is now, not to the one that followed it before.
TEST_F(HistorySearchTest, ACursorFromBeforeAChangeGivesTodaysPage)
{
    EnsureHistoryTable(db);
    std::vector<Row> rows;
    for (int i = 0; i < 70; ++i)
        rows.push_back({"视频 abc", 1000 + i});
    insert(rows);
    for (const std::function<void()>& change : std::vector<std::function<void()>>{
             [&] { RecordHistory(db, "https://new", "视频 abc", "/", [] { return 5000; }); },
             [&] {
                 landed::RecordHistory(db, "https://new2", "视频 abc", "/", [] { return 6000; });
             },
             [&] { DeleteHistoryRow(db, "69"); }, [&] { landed::DeleteHistoryRow(db, "68"); },
             [&] { RecordHistory(db, "https://a/3", "", "/", [] { return 7000; }); }}) {
        for (const char* keyword : {"", "abc"}) {
            const HistoryPage first = readPage(db, keyword, 1, 20);
            change();
            EXPECT_EQ(ids(readPage(db, keyword, 2, 20, first.cursor).rows),
                      ids(landed::ListHistoryPage(db, keyword, 2, 20)));
            EXPECT_EQ(ids(readPage(db, keyword, 0, 20, first.cursor).rows),
                      ids(landed::ListHistoryPage(db, keyword, 0, 20)));
            EXPECT_EQ(readPage(db, keyword, 0, 20, first.cursor).matchCount,
                      landed::CountHistory(db, keyword));
        }
    }
}

// Each keyword finds exactly the rows LIKE finds, through the index where it has three
// characters or more: letters fold only in ASCII, full-width and accented ones do not, and %
// and _ are LIKE's wildcards.
TEST_F(HistorySearchTest, KeywordsFindTheRowsLikeFinds)
{
    EnsureHistoryTable(db);
    const std::vector<std::string> titles = {"ABC大写",
                                             "abc小写",
                                             "xAbCx",
                                             "ＡＢＣ全角大写",
                                             "ａｂｃ全角小写",
                                             "全角ａｂｃ与半角abc",
                                             "Äbc带变音",
                                             "äbc",
                                             "\u212Aab开尔文",
                                             "kab",
                                             "\u017Ftr长s",
                                             "straße",
                                             "100%纯",
                                             "100_纯",
                                             "1000纯",
                                             "a_b_c",
                                             "a%b%c",
                                             "风景视频第1集",
                                             "风景 视频",
                                             "視頻繁體",
                                             "带\"双引号\"的标题",
                                             "Its here",
                                             "🎉庆祝🎉",
                                             "",
                                             "   ",
                                             "日本語のタイトル",
                                             "한국어 제목",
                                             "ΑΒΓ希腊",
                                             "αβγ希腊",
                                             "第1集和第10集",
                                             "ab",
                                             "视频"};
    std::vector<Row> rows;
    for (size_t i = 0; i < titles.size(); ++i)
        rows.push_back({titles[i], static_cast<std::int64_t>(100 + i % 5)});
    rows.push_back({std::nullopt, 99});
    insert(rows);
    fillIndex();

    struct Case
    {
        std::string keyword;
        bool throughIndex;
    };
    const Case cases[] = {
        {"abc", true},      {"ABC", true},      {"ａｂｃ", true},
        {"ＡＢＣ", true},   {"äbc", true},      {"Äbc", true},
        {"kab", true},      {"KAB", true},      {"ſtr", true},
        {"str", true},      {"100%", true},     {"100_", true},
        {"0%纯", false},    {"%纯", false},     {"_纯", false},
        {"a_b", false},     {"a%c", false},     {"100%纯", true},
        {"a_b_c", false},   {"风景视频", true}, {"景视频", true},
        {"视频第1", true},  {"視頻繁", true},   {"\"双引号\"", true},
        {"\"", false},      {"It's", true},     {"Its", true},
        {"🎉庆祝", true},    {"庆祝🎉", true},    {"のタイ", true},
        {"국어 ", false},   {"ΑΒΓ", true},      {"αβγ", true},
        {" 风景视 ", true}, {"第1集", true},    {"%%%", false},
        {"___", false},     {"a%", false},      {"全角ａｂｃ", true},
        {"   ", false},     {"", false},        {"视频", false},
        {"1集和第", true},  {"集%集", false},   {"视频\x01第1集", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("keyword '" + c.keyword + "'");
        EXPECT_EQ(search::filterFor(c.keyword, true).kind == search::Filter::Kind::Search,
                  c.throughIndex);
        EXPECT_EQ(CountHistory(db, c.keyword), landed::CountHistory(db, c.keyword));
        EXPECT_EQ(ids(ListHistoryPage(db, c.keyword, 0, 100)),
                  ids(landed::ListHistoryPage(db, c.keyword, 0, 100)));
    }
}

// A store the previous release wrote gets its index when today's program first opens it:
// the rows there before are taken in a step at a time, with progress, and a build cut short
// goes on where it stopped; rows recorded meanwhile are indexed once.
TEST_F(HistorySearchTest, AnOlderStoreIsIndexedOnceOnFirstOpening)
{
    landed::EnsureHistoryTable(db);
    landed::RecordHistory(db, "https://first", "最早的一条 abc", "/");
    std::vector<Row> rows;
    for (int i = 0; i < 24999; ++i)
        rows.push_back({i % 100 ? "风景视频 " + std::to_string(i) : "abc 猫咪", 100 + i});
    insert(rows);
    EXPECT_FALSE(searchIndexPending(db));
    EXPECT_EQ(number("SELECT count(*) FROM sqlite_master WHERE name='history_search'"), 0);

    EnsureHistoryTable(db);
    EXPECT_TRUE(searchIndexPending(db));
    RecordHistory(db, "https://while-pending", "新记录 abc", "/");
    // Until the index is complete keywords are read by LIKE.
    EXPECT_EQ(CountHistory(db, "abc"), 252);
    EXPECT_EQ(CountHistory(db, ""), 25001);

    std::vector<IndexProgress> seen;
    EXPECT_FALSE(fillSearchIndex(db, [&](const IndexProgress& p) {
        seen.push_back(p);
        return false; // the window closed
    }));
    EXPECT_TRUE(searchIndexPending(db));
    EXPECT_TRUE(fillSearchIndex(db, [&](const IndexProgress& p) {
        seen.push_back(p);
        return true;
    }));
    EXPECT_FALSE(searchIndexPending(db));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].done, 10000);
    EXPECT_EQ(seen[0].total, 25000);
    EXPECT_EQ(seen[1].done, 10000);
    EXPECT_EQ(seen[1].total, 15000);
    EXPECT_EQ(seen[2].done, seen[2].total);
    expectIndexInStep();
    EXPECT_EQ(CountHistory(db, "abc"), 252);
    EXPECT_EQ(CountHistory(db, "abc 猫咪"), landed::CountHistory(db, "abc 猫咪"));
    EXPECT_TRUE(fillSearchIndex(db, {})); // nothing left: done at once
}

// Whatever writes the table, today's program or the previous release, the count and the
// index follow; the previous release reads and writes a store today's program made.
TEST_F(HistorySearchTest, IndexAndCountStayInStepWithEveryWriter)
{
    EnsureHistoryTable(db);
    for (int i = 0; i < 30; ++i)
        RecordHistory(db, "https://a/" + std::to_string(i), "视频 " + std::to_string(i), "/");
    fillIndex();
    const std::vector<std::pair<const char*, std::function<void()>>> writes = {
        {"record", [&] { RecordHistory(db, "https://b/1", "新的猫咪视频", "/"); }},
        {"record again", [&] { RecordHistory(db, "https://a/3", "ignored", "/"); }},
        {"previous release records",
         [&] { landed::RecordHistory(db, "https://b/2", "旧程序猫咪", "/"); }},
        {"previous release records again",
         [&] { landed::RecordHistory(db, "https://b/1", "x", "/"); }},
        {"delete", [&] { DeleteHistoryRow(db, "5"); }},
        {"previous release deletes", [&] { landed::DeleteHistoryRow(db, "6"); }},
        {"title changed", [&] { exec("UPDATE history SET title='改名的猫咪' WHERE id=7"); }},
        {"id changed", [&] { exec("UPDATE history SET id=500 WHERE id=8"); }},
        {"many deleted", [&] { exec("DELETE FROM history WHERE id < 4"); }},
    };
    for (const auto& [name, write] : writes) {
        SCOPED_TRACE(name);
        write();
        expectIndexInStep();
        for (const char* keyword : {"猫咪", "猫咪视", "视频 2"}) {
            EXPECT_EQ(CountHistory(db, keyword), landed::CountHistory(db, keyword));
            EXPECT_EQ(ids(ListHistoryPage(db, keyword, 0, 100)),
                      ids(landed::ListHistoryPage(db, keyword, 0, 100)));
        }
    }
    // The previous release opens today's store as its own.
    landed::EnsureHistoryTable(db);
    ASSERT_TRUE(landed::FindHistoryRow(db, "https://b/2"));
    EXPECT_EQ(landed::FindHistoryRow(db, "https://b/2")->title, "旧程序猫咪");
    EXPECT_EQ(landed::CountHistory(db, ""), CountHistory(db, ""));
}

// The table dropped and made again by the previous release (which knows no triggers): today's
// program counts afresh, indexes anew, and no cursor from before is trusted.
TEST_F(HistorySearchTest, ATableMadeAgainWithoutTheTriggersIsTakenInAnew)
{
    EnsureHistoryTable(db);
    for (int i = 0; i < 45; ++i)
        RecordHistory(db, "https://a/" + std::to_string(i), "老表 abc", "/",
                      [i] { return 100 + i; });
    const HistoryPage before = readPage(db, "abc", 0, 20);
    exec("DROP TABLE history");
    landed::EnsureHistoryTable(db);
    for (int i = 0; i < 43; ++i)
        landed::RecordHistory(db, "https://c/" + std::to_string(i), "新表 abc", "/",
                              [i] { return 900 + i; });
    EXPECT_EQ(CountHistory(db, ""), 43);
    EXPECT_EQ(ids(readPage(db, "abc", 1, 20, before.cursor).rows),
              ids(landed::ListHistoryPage(db, "abc", 1, 20)));

    EnsureHistoryTable(db);
    EXPECT_TRUE(searchIndexPending(db));
    fillIndex();
    expectIndexInStep();
    expectSamePages(db, "abc", 20);
    expectSamePages(db, "新表 a", 20);
}

// Where the index cannot be made (its name taken by a table of something else), the store
// goes on with LIKE and never touches that table.
TEST_F(HistorySearchTest, ANameTakenLeavesTheStoreWithoutIndex)
{
    exec("CREATE TABLE history_search (x); INSERT INTO history_search VALUES ('mine');");
    EnsureHistoryTable(db);
    RecordHistory(db, "https://a/1", "abc 视频", "/");
    EXPECT_FALSE(searchIndexPending(db));
    EXPECT_FALSE(fillSearchIndex(db, {}));
    EXPECT_EQ(CountHistory(db, "abc"), 1);
    EXPECT_EQ(CountHistory(db, ""), 1);
    EXPECT_EQ(number("SELECT count(*) FROM history_search WHERE x='mine'"), 1);
}

} // namespace
