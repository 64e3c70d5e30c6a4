/*
 * Except for HistoryTimestamp, these functions name the history database by path and open their
 * own connections on each call, so callers hold no handle and nothing carries over between calls.
 * Recording makes the table first; counting, listing and deleting expect it and throw HistoryError
 * without it, while FindHistoryRow answers nullopt for a missing file or table.
 */
#pragma once

// The previous release's store operations (landed_history_store.cpp).

#include "history/history_store.h"

namespace landed {

// Declared ahead of RecordHistory, whose default clock argument names it.
std::int64_t HistoryTimestamp();
void EnsureHistoryTable(const std::string& dbFile,
                        std::chrono::milliseconds lockWait = history::kLockWait);
void RecordHistory(const std::string& dbFile, const std::string& url, const std::string& title,
                   const std::string& path, const history::HistoryClock& clock = HistoryTimestamp);
void RecordHistory(const std::string& dbFile, const history::HistoryRecord& record);
std::optional<history::HistoryRow> FindHistoryRow(const std::string& dbFile,
                                                  const std::string& url);
std::int64_t CountHistory(const std::string& dbFile, const std::string& keyword,
                          std::chrono::milliseconds lockWait = history::kLockWait);
// Pages count from zero, newest first: index 2 with size 20 skips 40 rows. A negative index or a
// size below one gives an empty list without opening the file.
std::vector<history::HistoryRow>
ListHistoryPage(const std::string& dbFile, const std::string& keyword, std::int64_t pageIndex,
                std::int64_t pageSize, std::chrono::milliseconds lockWait = history::kLockWait);
void DeleteHistoryRow(const std::string& dbFile, const std::string& id,
                      std::chrono::milliseconds lockWait = history::kLockWait);

} // namespace landed
