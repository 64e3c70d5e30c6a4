/*
 * Copies the settings globals into the output step's option structs; the download options take in
 * the layout, and flags follow two rules, exactly 1 or anything but 0.
 */
#include "gui/main_window/download_settings.h"

#include "base/myfuns.h"
#include "settings/settings.h"

#include <algorithm>

namespace main_window {

namespace {

// A stored 2 or -1 counts as off here, while audio, cover and failAlert below take it as on.
bool on(int value)
{
    return value == 1;
}

} // namespace

download::LayoutOptions layoutOptionsFromSettings()
{
    download::LayoutOptions o;
    o.saveroompath = saveroompath;
    o.issitesave = on(issitesave);
    o.isdatesave = on(isdatesave);
    o.datetype = datetype;
    o.isddfolder = on(isddfolder);
    o.isvideoid = on(isvideoid);
    o.isvideoidstr = isvideoidstr;
    o.isautobh = on(isautobh);
    o.isautobhpre = on(isautobhpre);
    o.autobh = autobh;
    o.isautofolder = on(isautofolder);
    return o;
}

download::DownloadOptions downloadOptionsFromSettings(const std::string& appDir,
                                                      const std::string& historyDbFile)
{
    download::DownloadOptions options;
    options.layout = layoutOptionsFromSettings();
    options.appDir = appDir;
    options.historyDbFile = historyDbFile;
    // The window's boxes start checked and are cleared only by a stored 0.
    options.audio = isaudio != 0;
    options.cover = iscover != 0;
    options.failAlert = isfailert != 0;
    options.shortcut = on(isshoturl);
    // The limit is never negative: with isglsmall at 1, "20" gives 20 and "-5" is raised to 0;
    // otherwise glsmall is not read at all.
    options.smallCoverBytes =
        on(isglsmall) ? std::max(base::toIntDef(base::trim(glsmall), 0), 0) : 0;
    options.history = on(ishistory);
    return options;
}

} // namespace main_window
