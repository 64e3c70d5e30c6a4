/*
 * Checks the history store's functions against real SQLite files in temporary folders: recording,
 * listing, keyword search, deletion, lock waits, unusable files and timestamps. The store's
 * operations take the database path, so the tests hold no handle of the store's and use sqlite3
 * connections of their own to inspect the file, lock it or spoil it. Records are keyed by link and
 * listed by time, and a fixed clock is passed in where the order or the stored time has to be
 * known. Failures are expected as HistoryError with an exact message.
 */
#include "history/history_store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

using namespace history;

namespace {

// A clock that always reads `t`.
HistoryClock at(std::int64_t t)
{
    return [t] { return t; };
}

class HistoryStoreTest : public ::testing::Test
{
protected:
    // `dir` must stay declared before `db`: members are initialised in the order of declaration,
    // and `db` is built from dir.path().
    testsupport::TempDir dir{"vh-history"};
    std::string db = (dir.path() / "history.db").string();

    std::vector<std::string> titles(const std::string& keyword, int page = 0, int size = 100)
    {
        std::vector<std::string> out;
        for (const auto& row : ListHistoryPage(db, keyword, page, size))
            out.push_back(row.title);
        return out;
    }
    // The first column of the first row `query` gives for `value`, as text.
    std::string lookUp(const char* query, const std::string& value)
    {
        sqlite3* h = nullptr;
        sqlite3_open(db.c_str(), &h);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(h, query, -1, &s, nullptr);
        sqlite3_bind_text(s, 1, value.c_str(), -1, SQLITE_TRANSIENT);
        // Stays empty when no row matches, which is how schemaOf shows that a table or index is
        // missing. The column read must not be NULL, since sqlite3_column_text would then give a
        // null pointer, which std::string cannot take.
        std::string text;
        if (sqlite3_step(s) == SQLITE_ROW)
            text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        sqlite3_close(h);
        return text;
    }
    // sqlite_master keeps the text of the CREATE statement, so comparisons with it are sensitive
    // to spaces and brackets.
    std::string schemaOf(const std::string& name)
    {
        return lookUp("SELECT sql FROM sqlite_master WHERE name=?", name);
    }
    // The url has to be given as it is stored, that is without single quotes.
    std::string addtimeOf(const std::string& url)
    {
        return lookUp("SELECT addtime FROM history WHERE url=?", url);
    }
};

TEST_F(HistoryStoreTest, CreatesTableAndIndexesOnceAndLeavesExistingFileAlone)
{
    EnsureHistoryTable(db);
    EXPECT_EQ(schemaOf("history"),
              "CREATE TABLE history ([id] INTEGER PRIMARY KEY,[title] VARCHAR (255),[url] "
              "VARCHAR (500),[path] VARCHAR (255),[addtime] bigint(16))");
    EXPECT_EQ(schemaOf("historyname"), "CREATE INDEX historyname ON [history]([title])");
    EXPECT_EQ(schemaOf("urlname"), "CREATE INDEX urlname ON [history]([url])");
    EXPECT_EQ(schemaOf("addtimename"), "CREATE INDEX addtimename ON [history]([addtime])");

    RecordHistory(db, "https://a/1", "one", "/out/");
    EnsureHistoryTable(db); // existing table: nothing recreated, the row stays
    EXPECT_EQ(CountHistory(db, ""), 1);
}

// Recording a link again changes addtime alone: the title "first" and the path "/a/" outlive the
// second call. Links are compared exactly, so the capital X and the missing slash each add a row,
// which makes 3.
TEST_F(HistoryStoreTest, SameUrlKeepsOneRowWithFirstTitleAndNewTime)
{
    RecordHistory(db, "https://v.douyin.com/x/", "first", "/a/", at(1700000100));
    EXPECT_EQ(addtimeOf("https://v.douyin.com/x/"), "1700000100");
    RecordHistory(db, "https://v.douyin.com/x/", "second", "/b/", at(1700000200));
    EXPECT_EQ(addtimeOf("https://v.douyin.com/x/"), "1700000200");
    const std::int64_t before = HistoryTimestamp();
    RecordHistory(db, "https://v.douyin.com/X/", "upper", "/c/"); // case differs: new row
    // Without a clock of its own the record takes the real one.
    const std::int64_t stamped = std::stoll(addtimeOf("https://v.douyin.com/X/"));
    // The real time cannot be known in advance, so the stamp is held between a reading taken
    // before the record and one taken after it.
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, HistoryTimestamp());
    RecordHistory(db, "https://v.douyin.com/x", "noslash", "/d/"); // no trailing slash: new row
    EXPECT_EQ(CountHistory(db, ""), 3);

    // Finding the row by its first title also shows that "second" did not replace it.
    const auto rows = ListHistoryPage(db, "first", 0, 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].path, "/a/");
    EXPECT_EQ(rows[0].url, "https://v.douyin.com/x/");
}

TEST_F(HistoryStoreTest, NewestFirstAfterReRecording)
{
    // The times are passed in because the real clock gives whole seconds, and records made within
    // the same second would tie.
    RecordHistory(db, "u1", "old", "/", at(100));
    RecordHistory(db, "u2", "mid", "/", at(200));
    EXPECT_EQ(titles(""), (std::vector<std::string>{"mid", "old"}));
    RecordHistory(db, "u1", "ignored", "/", at(300)); // u1 becomes newest
    EXPECT_EQ(titles(""), (std::vector<std::string>{"old", "mid"}));
}

TEST_F(HistoryStoreTest, SingleQuotesRemovedFromEveryValue)
{
    RecordHistory(db, "https://x/it's", "It's here", "/o'k/");
    const auto rows = ListHistoryPage(db, "", 0, 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, "Its here");
    EXPECT_EQ(rows[0].url, "https://x/its");
    EXPECT_EQ(rows[0].path, "/ok/");
    EXPECT_FALSE(rows[0].id.empty());
    RecordHistory(db, "https://x/its", "again", "/"); // same url once the quote is gone
    EXPECT_EQ(CountHistory(db, ""), 1);
    EXPECT_EQ(CountHistory(db, "It's"), 1); // the keyword loses its quote too
}

TEST_F(HistoryStoreTest, EmptyTableAndPagesPastTheEnd)
{
    EnsureHistoryTable(db);
    EXPECT_EQ(CountHistory(db, ""), 0);
    EXPECT_TRUE(ListHistoryPage(db, "", 0, 20).empty());
    EXPECT_TRUE(ListHistoryPage(db, "", 7, 20).empty());
    for (int i = 0; i < 5; ++i)
        RecordHistory(db, 'u' + std::to_string(i), 't' + std::to_string(i), "/");
    // Pages count from 0: five rows in twos fill pages 0 and 1, leave one row for page 2 and none
    // for page 3.
    EXPECT_EQ(ListHistoryPage(db, "", 0, 2).size(), 2u);
    EXPECT_EQ(ListHistoryPage(db, "", 2, 2).size(), 1u);
    EXPECT_TRUE(ListHistoryPage(db, "", 3, 2).empty());
}

TEST_F(HistoryStoreTest, KeywordFollowsLikeSemantics)
{
    // Each title gets a link of its own; under a shared link only the first title would be kept.
    for (const char* t : {"ABC", "xabcx", "a%b", "a_b", "axb", "other"})
        RecordHistory(db, std::string("url-") + t, t, "/");
    struct Case
    {
        std::string keyword;
        std::int64_t count;
    };
    // The keyword may match anywhere in the title, so a%b behaves like %a%b% and fits ABC, xabcx,
    // a%b, a_b and axb. a_b wants exactly one character between the letters, which rules out ABC
    // and xabcx.
    const Case cases[] = {
        {"", 6},       // no filter
        {"   ", 6},    // blanks only: '%%' matches every title
        {"abc", 2},    // ABC and xabcx, ASCII case folded
        {" abc\t", 2}, // trimmed
        {"a%b", 5},    // % is a wildcard: every title but "other" (literally only a%b)
        {"a_b", 3},    // _ is a wildcard too: a%b, a_b, axb
        {"zzz", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CountHistory(db, c.keyword), c.count) << "keyword '" << c.keyword << "'";
        // A page of 100 has room for all six rows, so its size must equal the count.
        EXPECT_EQ(ListHistoryPage(db, c.keyword, 0, 100).size(), static_cast<size_t>(c.count))
            << "keyword '" << c.keyword << "'";
    }
}

TEST_F(HistoryStoreTest, FindsTheRowOfAUrlWithoutCreatingTheFile)
{
    EXPECT_FALSE(FindHistoryRow(db, "https://a/1"));
    EXPECT_FALSE(std::filesystem::exists(db));
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h); // a database without the table
    sqlite3_close(h);
    // A missing table reads like a missing file: no row, and no error.
    EXPECT_FALSE(FindHistoryRow(db, "https://a/1"));

    RecordHistory(db, "https://a/1", "一", "/s/");
    RecordHistory(db, "https://a/it's", "二", "/t/");
    const auto row = FindHistoryRow(db, "https://a/1");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, "一");
    EXPECT_EQ(row->path, "/s/");
    // Looked up as it was recorded: without its quote.
    ASSERT_TRUE(FindHistoryRow(db, "https://a/it's"));
    EXPECT_EQ(FindHistoryRow(db, "https://a/it's")->title, "二");
    EXPECT_FALSE(FindHistoryRow(db, "https://A/1")); // compared exactly
}

TEST_F(HistoryStoreTest, DeleteByIdText)
{
    RecordHistory(db, "u1", "one", "/");
    RecordHistory(db, "u2", "two", "/");
    // SQLite assigns the ids, so the test takes this one from the listing as text, the form
    // DeleteHistoryRow expects.
    const std::string id = ListHistoryPage(db, "one", 0, 1).at(0).id;
    DeleteHistoryRow(db, "999999");   // unknown: nothing happens
    DeleteHistoryRow(db, "1 OR 1=1"); // never statement text
    // Both rows must still be there. Run as SQL the text would have deleted both, and cut down to
    // its leading digit it would have deleted row 1.
    EXPECT_EQ(CountHistory(db, ""), 2);
    DeleteHistoryRow(db, id);
    EXPECT_EQ(titles(""), std::vector<std::string>{"two"});
}

TEST_F(HistoryStoreTest, TableDroppedWhileRunningIsRecreatedOnNextRecord)
{
    RecordHistory(db, "u1", "one", "/");
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    // The drop comes from another connection, so the store cannot rely on having made the table
    // earlier. The next record has to make it again, and "one" is lost with the old table.
    sqlite3_exec(h, "DROP TABLE history", nullptr, nullptr, nullptr);
    sqlite3_close(h);
    RecordHistory(db, "u2", "two", "/");
    EXPECT_EQ(titles(""), std::vector<std::string>{"two"});
}

TEST_F(HistoryStoreTest, LockedDatabaseIsWaitedForThenFailsWithItsReason)
{
    EnsureHistoryTable(db);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
    // An exclusive transaction shuts out readers as well, which is why the counting and paging
    // calls further down fail just like the record.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    // A lock released within the wait: the record goes in.
    std::thread release([other] {
        // The main thread leaves `other` alone until join(), so the connection is not used by two
        // threads at a time.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    RecordHistory(db, "u1", "one", "/");
    release.join();
    EXPECT_EQ(CountHistory(db, ""), 1);

    // A lock held past the wait fails after about 5 s; a brief wait fails at once.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const std::string reason = "历史记录不可用：文件正被其他程序占用（" + db + "）";
    auto start = std::chrono::steady_clock::now();
    try {
        RecordHistory(db, "u2", "two", "/");
        ADD_FAILURE() << "a locked database must fail";
    } catch (const HistoryError& e) {
        EXPECT_EQ(e.what(), reason);
    }
    // Half a second below the nominal 5 s, to allow for a wait that ends slightly early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
    // The unary plus turns each captureless lambda into a plain function pointer. Every lambda has
    // a type of its own, so without it they could not share one braced list.
    for (auto brief : {+[](const std::string& f) { CountHistory(f, "", kBriefLockWait); },
                       +[](const std::string& f) { readPage(f, "abc", 3, 20, {}, kBriefLockWait); },
                       +[](const std::string& f) { searchIndexPending(f, kBriefLockWait); },
                       +[](const std::string& f) { fillSearchIndex(f, {}, kBriefLockWait); }}) {
        start = std::chrono::steady_clock::now();
        try {
            brief(db);
            ADD_FAILURE() << "a locked database must fail";
        } catch (const HistoryError& e) {
            EXPECT_EQ(e.what(), reason);
        }
        // Far below the 5 s of the default wait, so a call that ignored kBriefLockWait would fail
        // here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    }

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(CountHistory(db, ""), 1); // nothing was half-written
}

// Whatever stands where the file should be, every operation says why in the program's words
// and leaves it as it was.
TEST_F(HistoryStoreTest, UnusableStoresFailWithTheirReasonAndStayUntouched)
{
    enum class Kind
    {
        File,
        Folder,
        Fifo
    };
    struct Case
    {
        const char* name;
        Kind kind;
        std::string bytes; // of a file
        const char* reason;
    };
    // The second case starts with the genuine 16-byte SQLite signature, 15 characters and a zero
    // byte, and is rubbish from there on: 16 + 4080 = 4096 bytes, as long as the first. One is
    // wrong from its first byte and the other only after the signature, yet both must give the
    // same reason.
    const Case cases[] = {
        {"not a database", Kind::File, std::string(4096, 'x'), "文件已损坏"},
        {"a damaged database", Kind::File,
         std::string("SQLite format 3") + '\0' + std::string(4080, '\xff'), "文件已损坏"},
        {"a folder", Kind::Folder, {}, "这是一个文件夹，不是文件"},
        {"a FIFO", Kind::Fifo, {}, "这不是普通文件"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder of its own, because the same name stands for a different kind of
        // object each time.
        testsupport::TempDir place{"vh-history-bad"};
        const std::filesystem::path file = place.file("history.db");
        // Nobody opens the other end of the FIFO, so an operation that opened it just for reading
        // or just for writing would hang instead of failing.
        if (c.kind == Kind::File)
            place.write("history.db", c.bytes);
        else if (c.kind == Kind::Folder)
            std::filesystem::create_directory(file);
        else
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        const std::string expected =
            "历史记录不可用：" + std::string(c.reason) + "（" + file.string() + "）";
        // The operations run one after another on the same object, so one that replaced or
        // repaired it would change the outcome for those after it.
        for (auto op : {+[](const std::string& f) { EnsureHistoryTable(f); },
                        +[](const std::string& f) { RecordHistory(f, "u", "t", "/"); },
                        +[](const std::string& f) { FindHistoryRow(f, "u"); },
                        +[](const std::string& f) { CountHistory(f, "k"); },
                        +[](const std::string& f) { ListHistoryPage(f, "", 0, 10); },
                        +[](const std::string& f) { readPage(f, "abc", 0, 20); },
                        +[](const std::string& f) { searchIndexPending(f); },
                        +[](const std::string& f) { fillSearchIndex(f, {}); },
                        +[](const std::string& f) { DeleteHistoryRow(f, "1"); }}) {
            try {
                op(file.string());
                ADD_FAILURE() << "expected an error";
            } catch (const HistoryError& e) {
                EXPECT_EQ(e.what(), expected);
            }
        }
        // Only plain files have bytes to compare; reading the FIFO here could block.
        if (c.kind == Kind::File) {
            EXPECT_EQ(testsupport::readFile(file), c.bytes);
        }
    }
}

TEST_F(HistoryStoreTest, UnopenableFileSaysSo)
{
    // SQLite creates a missing file but not the folders above it, so the open itself fails.
    const std::string missingFolder = (dir.path() / "no" / "such" / "history.db").string();
    try {
        EnsureHistoryTable(missingFolder);
        ADD_FAILURE() << "expected an error";
    } catch (const HistoryError& e) {
        EXPECT_EQ(e.what(), "历史记录不可用：文件无法打开（" + missingFolder + "）");
    }
}

// An index that cannot be made (its name is taken by a table) fails the call, and the table
// stays for the rows: the indexes made before it stay too.
TEST_F(HistoryStoreTest, AFailingIndexLeavesTheTable)
{
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    // Tables and indexes share one set of names in SQLite, so this table makes the later CREATE
    // INDEX urlname fail.
    ASSERT_EQ(sqlite3_exec(h, "CREATE TABLE urlname (x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);

    EXPECT_THROW(EnsureHistoryTable(db), HistoryError);
    EXPECT_NE(schemaOf("history"), "");
    EXPECT_EQ(schemaOf("historyname"), "CREATE INDEX historyname ON [history]([title])");
    // The failure at urlname stops the work there: historyname, made before it, is kept, and
    // addtimename is not made.
    EXPECT_EQ(schemaOf("addtimename"), "");
    // The table is there: the next call finds it, and rows go in.
    EnsureHistoryTable(db);
    // The call above passes although urlname is still taken, so a missing index must not count as
    // an error once the table exists.
    RecordHistory(db, "https://a/1", "one", "/out/");
    EXPECT_EQ(CountHistory(db, ""), 1);
}

TEST_F(HistoryStoreTest, ARecordKeepsItsOwnTime)
{
    // This overload stores the time held in the record, while link, title and path lose their
    // single quotes as in the other form.
    RecordHistory(db, HistoryRecord{"https://a/it's", "It's", "/o'k/", 1700000123});
    const auto row = FindHistoryRow(db, "https://a/its");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, "Its");
    EXPECT_EQ(row->path, "/ok/");
    EXPECT_EQ(addtimeOf("https://a/its"), "1700000123");
}

TEST(HistoryTimestampTest, LocalClockReadAsUtcPlusEight)
{
    // Under TZ=Asia/Shanghai the value is the Unix time (rounded up to a whole second).
    setenv("TZ", "Asia/Shanghai", 1);
    // The C library takes up a changed TZ through tzset(), so each change of the variable is
    // followed by a call.
    tzset();
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const std::int64_t t = HistoryTimestamp();
    EXPECT_GE(t, before);
    // One second allows for rounding up and one for the clock moving on between the two readings.
    EXPECT_LE(t, before + 2);
    setenv("TZ", "UTC", 1);
    tzset();
    // The local wall clock is read as if it were UTC+8. In UTC that puts the result 8 * 3600 =
    // 28800 s behind: at Unix time 1700000000 it is 1699971200.
    EXPECT_NEAR(static_cast<double>(HistoryTimestamp()), static_cast<double>(before - 28800), 2);
    // TZ belongs to the whole process, so it is cleared for the tests that run afterwards.
    unsetenv("TZ");
    tzset();
}

} // namespace

// Two programs side by side (each with its own connections) record into one new file at the
// same moment: the table is made once, every link gets exactly one row and no step fails.
TEST(HistoryStoreSideBySide, ConcurrentWritersOfOneNewFileStayConsistent)
{
    testsupport::TempDir dir{"vh-history-side"};
    const std::string db = (dir.path() / "history.db").string();
    constexpr int kWriters = 6;
    constexpr int kLinks = 25;
    std::vector<std::string> errors(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            // An exception leaving a thread would end the program through std::terminate. It is
            // kept as text instead, in a slot that only this writer touches, so no lock is needed,
            // and is checked after the joins.
            try {
                for (int i = 0; i < kLinks; ++i) {
                    // Every writer also records the shared link: it must stay one row.
                    RecordHistory(db, "shared", "shared", "/");
                    RecordHistory(db, 'w' + std::to_string(w) + '-' + std::to_string(i), "t", "/");
                    FindHistoryRow(db, "shared");
                }
            } catch (const std::exception& e) {
                errors[w] = e.what();
            }
        });
    for (auto& t : writers)
        t.join();
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(errors[w], "") << "writer " << w;
    // Six writers with 25 links each give 150 rows, and the shared link adds one: 151.
    EXPECT_EQ(CountHistory(db, ""), kWriters * kLinks + 1);
    // The keyword filters by title and the other rows are titled "t", so a duplicate of the shared
    // row would show up here as 2.
    EXPECT_EQ(CountHistory(db, "shared"), 1);
}
