#pragma once

// Where one item's files go and what they are called: the folder nesting chosen by the
// layout settings (base, site, date, item, number), the date text of the `datetype`
// pattern, and file names made safe for the file system. Qt-free.

#include "base/myfuns.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace download {

// The layout settings as the output step reads them (the main window fills them in from the
// stored settings: an option is on only when its stored value is exactly 1).
struct LayoutOptions
{
    std::string saveroompath;
    bool issitesave = false;
    bool isdatesave = false;
    std::string datetype;
    bool isddfolder = false;
    bool isvideoid = false;
    std::string isvideoidstr;
    bool isautobh = false;
    bool isautobhpre = false;
    std::string autobh;
    bool isautofolder = false;
    // An item of a list (a creator's page, a collection): the list's folder, after the site's
    // and the date's and before the item's own; mended like every name. Empty for others.
    std::string listFolder;
};

// The folder used when saveroompath is empty: appDir + "下载" + separator.
std::string defaultSaveRoomPath(const std::string& appDir);

// The date-time pattern codes: yyyy, yy, m/mm (minutes right after an hour code), d/dd,
// h/hh, n/nn, s/ss, z/zzz; "/" and ":" are the date and time separators; text in single or
// double quotes is copied without the quotes; any other character is copied.
std::string formatDateText(const std::string& pattern, base::LocalDateTime t,
                           const std::string& dateSeparator = "/",
                           const std::string& timeSeparator = ":");

// A name the file system accepts that stays inside its folder: path separators, control
// characters and the characters Windows refuses are removed, trailing dots and blanks are
// dropped (a name of only dots and blanks becomes empty), a Windows device name (CON, NUL,
// COM1 …) gets "_" after it, and the name is cut at a character boundary so that it plus
// `reservedBytes` fits in 255 bytes.
std::string mendFileName(const std::string& name, std::size_t reservedBytes = 0);

// The base name for an item with neither title nor identifier: site key and local time,
// e.g. "douyin_20240501_120000".
std::string fallbackTitle(const std::string& siteKey, base::LocalDateTime t);

// The number of a new copy (1 for the name itself, then " (2)", " (3)" …): the first n that
// `taken` says is free. The first few numbers are looked at one by one, so a copy deleted among
// them frees its number again; beyond them the count doubles until a number is free, then halves
// back to the free number right after a taken one. A folder with thousands of copies costs a
// few dozen look-ups, not one per copy; a number freed deep inside a long run may be passed by.
int freeCopyNumber(const std::function<bool(int)>& taken);

// folder + base + extension, or with " (2)", " (3)" … before the extension when that file
// exists already (the first free of the first few numbers; beyond them, found with a few
// look-ups, not one per copy). `base` is cut so that the whole name fits the file system.
std::string uniqueFilePath(const std::string& folder, const std::string& base,
                           const std::string& extension);

// One name for all files of an item: `base`, or `base` + " (2)", " (3)" … when any of the
// item's files (folder + name + extension, one per target) exists already.
struct NameTarget
{
    std::string folder;
    std::string extension;
};
// The names of the items being saved now, so that items saved at once never take one name
// before their files exist. Thread-safe; a batch has one.
class NameClaims
{
public:
    std::unique_lock<std::mutex> hold() { return std::unique_lock(m_mutex); }
    // While hold() is in force:
    bool has(const std::string& path) const { return m_paths.count(path) > 0; }
    void add(const std::string& path) { m_paths.insert(path); }
    // Takes the lock itself.
    void release(const std::vector<std::string>& paths);

private:
    std::mutex m_mutex;
    std::set<std::string> m_paths;
};
// With `claims`, a name another item holds counts as taken, and the chosen one's paths are
// claimed (and added to `claimed`) in the same step; the caller releases them once the item
// is over.
std::string uniqueItemName(const std::vector<NameTarget>& targets, const std::string& base,
                           NameClaims* claims = nullptr,
                           std::vector<std::string>* claimed = nullptr);

// Makes `folder` when it is missing and tells whether a file can be written in it.
bool saveFolderWritable(const std::string& folder);

} // namespace download

// Builds (and makes) the item's folder. Replaces options.saveroompath by appDir + "下载" +
// separator when it is empty; a missing chosen folder is made again. The save path and each
// folder below it are joined with one separator, whether the path was typed with a final
// separator or not. `title` and `videoid` are used
// as given (already mended by the caller).
std::string BuildItemFolder(download::LayoutOptions& options, const std::string& appDir,
                            const std::string& link, const std::string& title,
                            const std::string& videoid, base::LocalDateTime now);
