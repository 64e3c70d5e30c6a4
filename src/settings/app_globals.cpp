#include "settings/app_globals.h"

#include "base/myfuns.h"

std::string AppDir;
std::string LogDir;
std::string ConfigDir;
std::string ConfigFile;
std::string HistoryDbFile;

bool BrowserRuntimePresent = false;

std::string LocalMainVersion = settings::kMainVersion;
std::string LocalSubVersion = settings::kSubVersion;
std::string MachineId;

std::uint32_t ProgressTextLight = settings::kProgressTextLight;
std::uint32_t ProgressTextDark = settings::kProgressTextDark;
int ProgressTextSize = settings::kProgressTextSize;

bool FirstUse = false;

void settings::setProcessPaths(const std::string& appDir)
{
    AppDir = appDir;
    LogDir = AppDir + "log" + base::PathDelim;
    ConfigDir = AppDir + "config" + base::PathDelim;
    ConfigFile = ConfigDir + "config.ini";
    HistoryDbFile = AppDir + "history.db";
}

std::string settings::firstUseMarkerFile()
{
    return ConfigDir + "isfirst.txt";
}
