#include "support/offline_appdir.h"
#include "support/offline_service_ini.h"

#include <fstream>

namespace testsupport {

std::string offlineServiceIni()
{
    return kOfflineServiceIni;
}

void writeOfflineServiceIni(const std::string& appDir)
{
    std::ofstream(appDir + "service.ini", std::ios::binary) << offlineServiceIni();
}

std::string offlineHostRules()
{
    return "MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1";
}

std::string offlineBrowserArgs()
{
    return "\"--host-resolver-rules=" + offlineHostRules() + "\"";
}

} // namespace testsupport
