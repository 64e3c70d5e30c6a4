#include "support/offline_appdir.h"

#include <fstream>

namespace testsupport {

std::string offlineServiceIni()
{
    // Port 9 (discard) has no listener on these machines: connections are refused at once.
    return "[Service]\n"
           "ServiceBaseUrl=http://127.0.0.1:9\n"
           "UpdateFilesBaseUrl=http://127.0.0.1:9\n"
           "DownloadHost=127.0.0.1:9\n"
           "RemoteToolUrl=http://127.0.0.1:9/mirror{n}/remo.exe\n";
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
