// The service settings file both programs read.

#include "base/service_config.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace base;

namespace {

TEST(ServiceSettings, DefaultsAndOverrides)
{
    testsupport::TempDir dir;
    const ServiceSettings defaults = base::loadServiceSettings(dir.file("none.ini").string());
    EXPECT_EQ(defaults.ServiceBaseUrl, kDefaultServiceBaseUrl);
    EXPECT_EQ(defaults.RemoteToolUrl, kDefaultRemoteToolUrl);
    EXPECT_EQ(defaults.RuntimeDigests.archive, "");

    const auto ini = dir.write(
        "service.ini", "[Other]\r\nServiceBaseUrl=http://wrong\r\n"
                       "[Service]\r\nServiceBaseUrl=http://127.0.0.1:8080/   ; the test rig\r\n"
                       "DownloadHost=127.0.0.1:8080\r\nRuntimeDigest= ABC123 \r\n"
                       "PublisherKey=\r\n");
    const ServiceSettings s = base::loadServiceSettings(ini.string());
    EXPECT_EQ(s.ServiceBaseUrl, "http://127.0.0.1:8080");
    EXPECT_EQ(s.UpdateFilesBaseUrl, kDefaultUpdateFilesBaseUrl);
    EXPECT_EQ(s.DownloadHost, "127.0.0.1:8080");
    EXPECT_EQ(s.RuntimeDigests.archive, "ABC123");
    EXPECT_EQ(s.PublisherKey, "");
    EXPECT_EQ(base::indexJsonUrl(s), "http://127.0.0.1:8080/api/index.php?s=Update&a=index_json");
}

// The updater's file as an editor may save it: a byte order mark, names in another case.
TEST(ServiceSettings, ByteOrderMarkAndCaseOfNames)
{
    testsupport::TempDir dir("vh-updater");
    EXPECT_EQ(base::loadServiceSettings(dir.dir() + "service.ini").ServiceBaseUrl,
              kDefaultServiceBaseUrl);

    dir.write("service.ini", "\xEF\xBB\xBF[other]\r\nServiceBaseUrl=http://wrong\r\n"
                             "[Service]\r\nservicebaseurl = http://127.0.0.1:81/ ; test rig\r\n"
                             "UpdateFilesBaseUrl=http://127.0.0.1:82//\r\n"
                             "PublisherKey=  a2V5;notacomment  \r\nDownloadHost=x\r\n");
    const ServiceSettings s = base::loadServiceSettings(dir.dir() + "service.ini");
    EXPECT_EQ(s.ServiceBaseUrl, "http://127.0.0.1:81");
    EXPECT_EQ(s.UpdateFilesBaseUrl, "http://127.0.0.1:82");
    EXPECT_EQ(s.PublisherKey, "a2V5;notacomment");

    dir.write("service.ini", "[SERVICE]\nPUBLISHERKEY=a2V5\n");
    EXPECT_EQ(base::loadServiceSettings(dir.dir() + "service.ini").PublisherKey, "a2V5");
}

} // namespace
