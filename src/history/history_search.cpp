#include "history/history_search.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace history::search {

namespace {

constexpr std::array kCountTriggers{"history_count_insert", "history_count_delete",
                                    "history_count_update"};
constexpr std::array kIndexTriggers{"history_search_insert", "history_search_delete",
                                    "history_search_update"};

// The change count starts from the clock's microseconds whenever the state is made anew, so a
// cursor taken from an earlier state never matches it by chance.
constexpr const char* kFreshVersion =
    "max(coalesce((SELECT version FROM history_state WHERE id=1)+1,0),"
    "CAST((julianday('now')-2440587.5)*86400000000.0 AS INTEGER))";

// Runs `sql`; a failure of the statements themselves (a name taken, a module missing) is
// answered with false, one of the file (locked, damaged, full) is thrown.
bool tryExecute(const sql::Connection& db, const std::string& sql)
{
    const int rc = sqlite3_exec(db.handle(), sql.c_str(), nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        return true;
    if ((rc & 0xff) == SQLITE_ERROR || (rc & 0xff) == SQLITE_CONSTRAINT)
        return false;
    db.fail();
}

// Makes the state row and its triggers; the row count is taken afresh, since rows may have
// changed while the triggers were missing.
bool makeCounting(const sql::Connection& db)
{
    std::string sql = "SAVEPOINT counting;";
    for (const char* name : kCountTriggers)
        sql += std::string("DROP TRIGGER IF EXISTS ") + name + ';';
    sql += "CREATE TABLE IF NOT EXISTS history_state ([id] INTEGER PRIMARY KEY CHECK ([id]=1),"
           "[row_count] INTEGER NOT NULL,[version] INTEGER NOT NULL,"
           "[fill_next] INTEGER NOT NULL,[fill_end] INTEGER NOT NULL);"
           "INSERT OR REPLACE INTO history_state(id,row_count,version,fill_next,fill_end) "
           "VALUES (1,(SELECT count(*) FROM history),";
    sql += kFreshVersion;
    sql += ",0,-1);"
           "CREATE TRIGGER history_count_insert AFTER INSERT ON history BEGIN "
           "UPDATE history_state SET row_count=row_count+1,version=version+1; END;"
           "CREATE TRIGGER history_count_delete AFTER DELETE ON history BEGIN "
           "UPDATE history_state SET row_count=row_count-1,version=version+1; END;"
           "CREATE TRIGGER history_count_update AFTER UPDATE ON history BEGIN "
           "UPDATE history_state SET version=version+1; END;"
           "RELEASE counting;";
    if (tryExecute(db, sql))
        return true;
    tryExecute(db, "ROLLBACK TO counting; RELEASE counting;");
    return false;
}

// Makes the index empty with its triggers and marks every row there now as still to fill.
void makeIndex(const sql::Connection& db, bool tableThere)
{
    std::string sql = "SAVEPOINT indexing;";
    for (const char* name : kIndexTriggers)
        sql += std::string("DROP TRIGGER IF EXISTS ") + name + ';';
    if (tableThere)
        sql += "DROP TABLE history_search;";
    sql += "CREATE VIRTUAL TABLE history_search USING fts5(title, tokenize='trigram');"
           "CREATE TRIGGER history_search_insert AFTER INSERT ON history BEGIN "
           "INSERT INTO history_search(rowid,title) VALUES (new.id,new.title); END;"
           "CREATE TRIGGER history_search_delete AFTER DELETE ON history BEGIN "
           "DELETE FROM history_search WHERE rowid=old.id; END;"
           "CREATE TRIGGER history_search_update AFTER UPDATE OF id,title ON history BEGIN "
           "DELETE FROM history_search WHERE rowid=old.id;"
           "INSERT INTO history_search(rowid,title) VALUES (new.id,new.title); END;"
           "UPDATE history_state SET fill_next=coalesce((SELECT min(id) FROM history),0),"
           "fill_end=coalesce((SELECT max(id) FROM history),-1),version=version+1;"
           "RELEASE indexing;";
    if (!tryExecute(db, sql))
        tryExecute(db, "ROLLBACK TO indexing; RELEASE indexing;");
}

bool missingParts(const Parts& parts)
{
    return !parts.counted || (!parts.indexed && !parts.foreignIndexName && trigramAvailable());
}

// One UTF-8 character from `text` at `i` (moved past it); -1 for a malformed one.
long nextCodePoint(const std::string& text, size_t& i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i++);
    int more = lead < 0x80 ? 0 : lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : -1;
    if (more < 0)
        return -1;
    long cp = more == 0 ? lead : lead & (0x3f >> more);
    for (; more > 0; --more, ++i) {
        if (i >= text.size() || (byte(i) & 0xc0) != 0x80)
            return -1;
        cp = (cp << 6) | (byte(i) & 0x3f);
    }
    return cp;
}

// Characters the index's case folding treats as LIKE does (LIKE folds ASCII letters only):
// those without case, and the ASCII letters but k and s, which the Kelvin sign and the long s
// fold into as well. Keywords with any other character are checked with LIKE.
bool foldedAsLike(long cp)
{
    if (cp < 0)
        return false;
    if (cp < 0x80)
        return (cp | 0x20) != 'k' && (cp | 0x20) != 's';
    return (cp >= 0x2e80 && cp <= 0x9fff) || (cp >= 0xac00 && cp <= 0xd7af) ||
           (cp >= 0xf900 && cp <= 0xfaff) || (cp >= 0xff00 && cp <= 0xff20) ||
           (cp >= 0xff3b && cp <= 0xff40) || (cp >= 0xff5b && cp <= 0xffef) ||
           (cp >= 0x20000 && cp <= 0x3ffff);
}

size_t codePoints(const std::string& text)
{
    size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xc0) != 0x80;
    return n;
}

std::string quoted(const std::string& run)
{
    std::string out = "\"";
    for (char c : run) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + '"';
}

} // namespace

bool trigramAvailable()
{
    static const bool available = [] {
        sqlite3* db = nullptr;
        bool ok = sqlite3_open(":memory:", &db) == SQLITE_OK &&
                  sqlite3_exec(db, "CREATE VIRTUAL TABLE t USING fts5(x, tokenize='trigram')",
                               nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    }();
    return available;
}

Parts lookParts(const sql::Connection& db)
{
    Parts parts;
    int countTriggers = 0;
    int indexTriggers = 0;
    bool stateTable = false;
    sql::Statement names(db, "SELECT name,type,sql FROM sqlite_master WHERE name IN "
                             "('history_state','history_search','history_count_insert',"
                             "'history_count_delete','history_count_update',"
                             "'history_search_insert','history_search_delete',"
                             "'history_search_update')");
    while (names.step()) {
        const std::string name = names.text(0);
        const bool trigger = names.text(1) == "trigger";
        if (name == "history_state")
            stateTable = !trigger;
        else if (name == "history_search") {
            parts.indexTable =
                names.text(2).starts_with("CREATE VIRTUAL TABLE history_search USING fts5");
            parts.foreignIndexName = !parts.indexTable;
        } else if (trigger)
            ++(name.starts_with("history_count") ? countTriggers : indexTriggers);
    }
    parts.counted = stateTable && countTriggers == static_cast<int>(kCountTriggers.size());
    parts.indexed = parts.counted && parts.indexTable &&
                    indexTriggers == static_cast<int>(kIndexTriggers.size()) && trigramAvailable();
    if (parts.counted) {
        sql::Statement state(
            db, "SELECT row_count,version,fill_next,fill_end FROM history_state WHERE id=1");
        if (!state.step()) {
            parts.counted = parts.indexed = false;
            return parts;
        }
        parts.rowCount = state.integer(0);
        parts.version = state.integer(1);
        parts.fillNext = state.integer(2);
        parts.fillEnd = state.integer(3);
    }
    return parts;
}

void ensureParts(const sql::Connection& db)
{
    if (!missingParts(lookParts(db)))
        return;
    // A read-only file is still read: the store goes on without its helpers.
    const int rc = sqlite3_exec(db.handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if ((rc & 0xff) == SQLITE_READONLY)
        return;
    if (rc != SQLITE_OK)
        db.fail();
    bool committed = false;
    try {
        // Another program may be adding them at this moment: look again under the lock.
        Parts parts = lookParts(db);
        if (missingParts(parts)) {
            bool counted = parts.counted;
            if (!counted) {
                counted = makeCounting(db);
                parts.indexed = false; // rows may have changed unseen: index them anew
            }
            if (counted && !parts.indexed && !parts.foreignIndexName && trigramAvailable())
                makeIndex(db, parts.indexTable);
        }
        sql::execute(db, "COMMIT");
        committed = true;
    } catch (...) {
        if (!committed)
            sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::string keywordOf(const std::string& raw)
{
    size_t first = 0;
    size_t last = raw.size();
    while (first < last && static_cast<unsigned char>(raw[first]) <= 32)
        ++first;
    while (last > first && static_cast<unsigned char>(raw[last - 1]) <= 32)
        --last;
    std::string keyword = raw.substr(first, last - first);
    std::erase(keyword, '\'');
    return keyword;
}

Filter filterFor(const std::string& raw, bool searchReady)
{
    Filter filter;
    if (raw.empty())
        return filter;
    const std::string keyword = keywordOf(raw);
    filter.kind = Filter::Kind::Like;
    filter.pattern = '%' + keyword + '%';
    // Control characters (which LIKE reads up to a NUL) are left to LIKE.
    const bool control = std::any_of(keyword.begin(), keyword.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 32; });
    if (!searchReady || control)
        return filter;
    // The index finds literal runs of three characters or more; % and _ stay LIKE's.
    int runs = 0;
    size_t start = 0;
    for (size_t i = 0; i <= keyword.size(); ++i) {
        if (i < keyword.size() && keyword[i] != '%' && keyword[i] != '_')
            continue;
        const std::string run = keyword.substr(start, i - start);
        if (codePoints(run) >= 3) {
            filter.match += (runs++ ? " AND " : "") + quoted(run);
        }
        start = i + 1;
    }
    if (runs == 0)
        return filter;
    filter.kind = Filter::Kind::Search;
    filter.exactMatch = keyword.find_first_of("%_") == std::string::npos;
    for (size_t i = 0; i < keyword.size() && filter.exactMatch;)
        filter.exactMatch = foldedAsLike(nextCodePoint(keyword, i));
    return filter;
}

} // namespace history::search
