#include "settings/app_globals.h"

#include "base/myfuns.h"

std::string AppDir;
std::string LogDir;
std::string ConfigDir;
std::string ConfigFile;
std::string HistoryDbFile;

bool BrowserRuntimePresent = false;

std::string LocalMainVersion = kMainVersion;
std::string LocalSubVersion = kSubVersion;
std::string MachineId;

std::uint32_t ProgressTextLight = kProgressTextLight;
std::uint32_t ProgressTextDark = kProgressTextDark;
int ProgressTextSize = kProgressTextSize;

bool FirstUse = false;

void SetProcessPaths(const std::string& appDir)
{
    AppDir = appDir;
    LogDir = AppDir + "log" + PathDelim;
    ConfigDir = AppDir + "config" + PathDelim;
    ConfigFile = ConfigDir + "config.ini";
    HistoryDbFile = AppDir + "history.db";
}

std::string FirstUseMarkerFile()
{
    return ConfigDir + "isfirst.txt";
}
