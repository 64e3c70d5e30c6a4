#pragma once

// The store's own bookkeeping beside the table `history`, kept in step by triggers, so that
// every version of the program that writes the table keeps it right:
//  - history_state: the number of rows and a change count (any insert, update or delete);
//  - history_search: a trigram index of the titles, filled once for the rows that were there
//    before it (in steps, see fillSearchIndex) and kept in step from its creation on.
// Both are helpers only: every result stays the one LIKE on the table gives.

#include "history/sqlite_access.h"

#include <cstdint>
#include <string>

namespace history::search {

struct Parts
{
    bool counted = false;          // history_state and its triggers are all there
    bool indexed = false;          // history_search and its triggers are all there
    bool indexTable = false;       // history_search is there, as made by the store
    bool foreignIndexName = false; // "history_search" names something else
    std::int64_t rowCount = 0;
    std::int64_t version = -1;
    std::int64_t fillNext = 0; // rows with ids from here to fillEnd are not indexed yet
    std::int64_t fillEnd = -1;

    bool searchReady() const { return counted && indexed && fillNext > fillEnd; }
};

Parts lookParts(const sql::Connection& db);

// Adds what is missing (after the table exists). Where the parts cannot be made (SQLite
// without the trigram tokenizer, a name taken, a read-only file) the store goes on without.
void ensureParts(const sql::Connection& db);

// Whether this SQLite has FTS5 with the trigram tokenizer (3.34 and later).
bool trigramAvailable();

// The keyword box text as the filter uses it: blanks and control characters trimmed from
// both ends, single quotes removed.
std::string keywordOf(const std::string& raw);

struct Filter
{
    enum class Kind
    {
        All,
        Like,   // title LIKE ?1
        Search, // candidates from the index (MATCH ?2), then title LIKE ?1
    };
    Kind kind = Kind::All;
    std::string pattern; // '%' + keyword + '%'
    std::string match;   // the FTS5 query of the keyword's literal runs
    // The index alone gives LIKE's rows: no wildcard, and no character that the index folds
    // otherwise than LIKE.
    bool exactMatch = false;
};

Filter filterFor(const std::string& raw, bool searchReady);

} // namespace history::search
