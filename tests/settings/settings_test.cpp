#include "settings/settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string_view>
#include <variant>
#include <vector>

namespace {

class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override { settings::resetToDefaults(); }
    void TearDown() override { settings::resetToDefaults(); }

    std::string configFile() const { return tmp.file("config.ini").string(); }

    testsupport::TempDir tmp{"vh-settings"};
};

// Every key's value as text, by key name.
std::map<std::string, std::string> valuesByKey()
{
    std::map<std::string, std::string> values;
    for (const auto& k : settings::keys) {
        if (const auto* number = std::get_if<int*>(&k.value)) {
            values[std::string(k.name)] = std::to_string(**number);
        } else {
            values[std::string(k.name)] = *std::get<std::string*>(k.value);
        }
    }
    return values;
}

// Taken while the program starts, before any test has run.
const std::map<std::string, std::string> kValuesAtStartUp = valuesByKey();

// Records the keys in the order they reach the store; reads give the caller's default.
class RecordingStore : public settings::KeyStore
{
public:
    int readInteger(std::string_view key, int def) const override
    {
        seen.emplace_back(key);
        return def;
    }
    std::string readString(std::string_view key) const override
    {
        seen.emplace_back(key);
        return {};
    }
    void writeInteger(std::string_view key, int) override { seen.emplace_back(key); }
    void writeString(std::string_view key, const std::string&) override { seen.emplace_back(key); }

    mutable std::vector<std::string> seen;
};

void expectDefaults()
{
    EXPECT_EQ(saveroompath, "");
    EXPECT_EQ(cjtime, 0);
    EXPECT_EQ(iscover, 1);
    EXPECT_EQ(isaudio, 1);
    EXPECT_EQ(isfailert, 1);
    for (int flag :
         {issitesave, istest, isdatesave, isautobh, isautobhpre, isshoturl, isglsmall, isautofolder,
          isvideoid, isddfolder, isgpu, isskipdone, isfixedwait, videoquality}) {
        EXPECT_EQ(flag, 0);
    }
    EXPECT_EQ(isbatchdel, 1);
    EXPECT_EQ(isautoopen, 1);
    EXPECT_EQ(ishistory, 1);
    EXPECT_EQ(datetype, "");
    EXPECT_EQ(autobh, "");
    EXPECT_EQ(glsmall, "");
    EXPECT_EQ(isvideoidstr, "");
    EXPECT_EQ(proxy, "");
}

TEST_F(SettingsTest, MissingFileOrSectionGivesDefaults)
{
    cjtime = 9;
    isbatchdel = 0;
    datetype = "x";
    settings::loadMainWindowSettings(configFile());
    settings::loadAdvancedSettings(configFile());
    expectDefaults();

    tmp.write("config.ini", "[Other]\ncjtime=7\nisbatchdel=0\ndatetype=yy\n");
    settings::loadMainWindowSettings(configFile());
    settings::loadAdvancedSettings(configFile());
    expectDefaults();
}

TEST_F(SettingsTest, BothOwnersRoundTripWithoutTouchingEachOther)
{
    saveroompath = "/data/视频/";
    cjtime = 12;
    iscover = 0;
    isaudio = 0;
    isfailert = 0;
    settings::saveMainWindowSettings(configFile());

    issitesave = 1;
    isbatchdel = 0;
    istest = 1;
    isautobh = 1;
    isautoopen = 0;
    isddfolder = 1;
    ishistory = 0;
    datetype = "yyyy-mm-dd";
    autobh = "~";
    glsmall = "100";
    isvideoidstr = "_";
    isskipdone = 1;
    proxy = "socks5://127.0.0.1:1080";
    isfixedwait = 1;
    videoquality = 1;
    isjitter = 1;
    parallel = 6;
    listlimit = 50;
    listsince = "2024-05-01";
    settings::saveAdvancedSettings(configFile());

    // A second main-window save rewrites only its own keys.
    cjtime = 3;
    settings::saveMainWindowSettings(configFile());

    settings::resetToDefaults();
    settings::loadMainWindowSettings(configFile());
    settings::loadAdvancedSettings(configFile());
    EXPECT_EQ(saveroompath, "/data/视频/");
    EXPECT_EQ(cjtime, 3);
    EXPECT_EQ(iscover, 0);
    EXPECT_EQ(isaudio, 0);
    EXPECT_EQ(isfailert, 0);
    EXPECT_EQ(issitesave, 1);
    EXPECT_EQ(isbatchdel, 0);
    EXPECT_EQ(istest, 1);
    EXPECT_EQ(isautobh, 1);
    EXPECT_EQ(isautoopen, 0);
    EXPECT_EQ(isddfolder, 1);
    EXPECT_EQ(ishistory, 0);
    EXPECT_EQ(datetype, "yyyy-mm-dd");
    EXPECT_EQ(autobh, "~");
    EXPECT_EQ(glsmall, "100");
    EXPECT_EQ(isvideoidstr, "_");
    EXPECT_EQ(isskipdone, 1);
    EXPECT_EQ(proxy, "socks5://127.0.0.1:1080");
    EXPECT_EQ(isfixedwait, 1);
    EXPECT_EQ(videoquality, 1);
    EXPECT_EQ(isjitter, 1);
    EXPECT_EQ(parallel, 6);
    EXPECT_EQ(listlimit, 50);
    EXPECT_EQ(listsince, "2024-05-01");
    EXPECT_EQ(testsupport::keyLines(tmp.file("config.ini")).size(), 31u);
}

TEST_F(SettingsTest, KeysAreWrittenInTheirOwnersOrder)
{
    settings::saveAdvancedSettings(configFile());
    settings::saveMainWindowSettings(configFile());
    const std::vector<std::string> expected{
        "issitesave=0",  "isbatchdel=1",   "istest=0",    "isdatesave=0", "isautobh=0",
        "isautobhpre=0", "isshoturl=0",    "isglsmall=0", "isautoopen=1", "isautofolder=0",
        "isvideoid=0",   "isddfolder=0",   "datetype=",   "autobh=",      "glsmall=",
        "isvideoidstr=", "isgpu=0",        "ishistory=1", "isskipdone=0", "proxy=",
        "isfixedwait=0", "videoquality=0", "isjitter=0",  "parallel=3",   "listlimit=0",
        "listsince=",    "saveroompath=",  "cjtime=0",    "iscover=1",    "isaudio=1",
        "isfailert=1",
    };
    EXPECT_EQ(testsupport::keyLines(tmp.file("config.ini")), expected);
    EXPECT_EQ(testsupport::readFile(tmp.file("config.ini")).rfind("[Conf]", 0), 0u);
}

TEST_F(SettingsTest, OwnersReadAndWriteTheirKeysInTheirOrders)
{
    struct Case
    {
        settings::Owner owner;
        std::vector<std::string> reads;
        std::vector<std::string> writes;
    };
    const Case cases[] = {
        {settings::Owner::MainWindowSettings,
         {"cjtime", "isaudio", "iscover", "isfailert", "saveroompath"},
         {"saveroompath", "cjtime", "iscover", "isaudio", "isfailert"}},
        {settings::Owner::AdvancedSettings,
         {"issitesave", "isbatchdel", "istest",       "isdatesave",   "isautobh",  "isautobhpre",
          "isshoturl",  "isglsmall",  "isautoopen",   "isautofolder", "isvideoid", "datetype",
          "autobh",     "glsmall",    "isvideoidstr", "isddfolder",   "isgpu",     "ishistory",
          "isskipdone", "proxy",      "isfixedwait",  "videoquality", "isjitter",  "parallel",
          "listlimit",  "listsince"},
         {"issitesave", "isbatchdel", "istest",      "isdatesave",   "isautobh",  "isautobhpre",
          "isshoturl",  "isglsmall",  "isautoopen",  "isautofolder", "isvideoid", "isddfolder",
          "datetype",   "autobh",     "glsmall",     "isvideoidstr", "isgpu",     "ishistory",
          "isskipdone", "proxy",      "isfixedwait", "videoquality", "isjitter",  "parallel",
          "listlimit",  "listsince"}},
        {settings::Owner::MainWindowPlace, {"formleft", "formtop"}, {"formleft", "formtop"}},
    };
    for (const auto& c : cases) {
        RecordingStore store;
        settings::load(c.owner, store);
        EXPECT_EQ(store.seen, c.reads);
        store.seen.clear();
        settings::save(c.owner, store);
        EXPECT_EQ(store.seen, c.writes);
    }
}

TEST_F(SettingsTest, EveryKeyRoundTripsWithItsDefault)
{
    settings::saveMainWindowSettings(configFile());
    settings::saveAdvancedSettings(configFile());
    settings::saveMainWindowPlace(configFile());
    for (const auto& k : settings::keys) {
        if (auto* number = std::get_if<int*>(&k.value)) {
            **number = k.defaultValue + 7;
        } else {
            *std::get<std::string*>(k.value) = "changed";
        }
    }
    settings::loadMainWindowSettings(configFile());
    settings::loadAdvancedSettings(configFile());
    settings::loadMainWindowPlace(configFile());
    expectDefaults();
    for (const auto& k : settings::keys) {
        if (const auto* number = std::get_if<int*>(&k.value)) {
            EXPECT_EQ(**number, k.defaultValue) << k.name;
        } else {
            EXPECT_EQ(*std::get<std::string*>(k.value), "") << k.name;
        }
    }
    EXPECT_EQ(testsupport::keyLines(tmp.file("config.ini")).size(), std::size(settings::keys));
}

TEST(SettingsStartUp, ValuesHoldTheirDefaultsBeforeAnyLoad)
{
    settings::resetToDefaults();
    EXPECT_EQ(kValuesAtStartUp, valuesByKey());
    expectDefaults();
}

TEST_F(SettingsTest, ValuesAreFoundByKeyName)
{
    cjtime = 4;
    autobh = "~";
    EXPECT_EQ(settings::numberOf("cjtime"), 4);
    EXPECT_EQ(settings::textOf("autobh"), "~");
    EXPECT_THROW(settings::numberOf("autobh"), std::out_of_range);
    EXPECT_THROW(settings::textOf("cjtime"), std::out_of_range);
    EXPECT_THROW(settings::numberOf("nosuchkey"), std::out_of_range);
}

TEST_F(SettingsTest, StoredFlagOtherThanZeroOrOneIsKeptAsRead)
{
    tmp.write("config.ini", "[Conf]\nisbatchdel=5\nissitesave=5\niscover=5\ncjtime=abc\n");
    settings::loadMainWindowSettings(configFile());
    settings::loadAdvancedSettings(configFile());
    EXPECT_EQ(isbatchdel, 5);
    EXPECT_EQ(issitesave, 5);
    EXPECT_EQ(iscover, 5);
    EXPECT_EQ(cjtime, 0); // not a number: the default
}

TEST(CheckedFromStored, FollowsTheStoredNumberInOneDirectionOnly)
{
    struct Case
    {
        int stored;
        bool formDefault;
        bool checked;
    };
    const Case cases[] = {
        {0, true, false},  {1, true, true},  {5, true, true},   {-1, true, true},
        {0, false, false}, {1, false, true}, {5, false, false}, {-1, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings::checkedFromStored(c.stored, c.formDefault), c.checked)
            << "stored " << c.stored << ", form default " << c.formDefault;
    }
}

TEST_F(SettingsTest, MainWindowInputsAreTrimmedAndTheIntervalChecked)
{
    struct Case
    {
        std::string interval;
        int stored;
    };
    const Case cases[] = {
        {"abc", 0}, {" 12 ", 12}, {"\t7\r\n", 7}, {"", 0}, {"1.5", 0}, {"12abc", 0},
    };
    for (const auto& c : cases) {
        settings::Inputs in;
        in.texts = {{"saveroompath", " /media/下载/ \t"}, {"cjtime", c.interval}};
        in.checks = {{"iscover", true}, {"isaudio", false}, {"isfailert", true}};
        settings::takeInputs(settings::Owner::MainWindowSettings, in);
        EXPECT_EQ(cjtime, c.stored) << "interval '" << c.interval << "'";
    }
    EXPECT_EQ(saveroompath, "/media/下载/");
    EXPECT_EQ(iscover, 1);
    EXPECT_EQ(isaudio, 0);
    EXPECT_EQ(isfailert, 1);
}

TEST_F(SettingsTest, AdvancedInputsClearThreeTextsButKeepTheVideoIdSeparator)
{
    datetype = "yy";
    autobh = "~";
    glsmall = "9";
    isvideoidstr = "#";
    saveroompath = "/main/";
    isbatchdel = 0;
    settings::Inputs in;
    in.checks = {{"istest", true}, {"isautoopen", false}};
    // All four boxes empty; a flag without a box starts from its default.
    settings::takeInputs(settings::Owner::AdvancedSettings, in);
    EXPECT_EQ(datetype, "");
    EXPECT_EQ(autobh, "");
    EXPECT_EQ(glsmall, "");
    EXPECT_EQ(isvideoidstr, "#");
    EXPECT_EQ(istest, 1);
    EXPECT_EQ(isautoopen, 0);
    EXPECT_EQ(isbatchdel, 1);
    EXPECT_EQ(saveroompath, "/main/"); // the other owner's values stay

    in.texts = {{"datetype", " yyyy-mm-dd "},
                {"autobh", "-"},
                {"glsmall", "100"},
                {"isvideoidstr", "\t_\t"}};
    settings::takeInputs(settings::Owner::AdvancedSettings, in);
    EXPECT_EQ(datetype, "yyyy-mm-dd");
    EXPECT_EQ(autobh, "-");
    EXPECT_EQ(glsmall, "100");
    EXPECT_EQ(isvideoidstr, "_");
}

TEST_F(SettingsTest, UnwritableFileThrowsAndKeepsTheValues)
{
    tmp.write("blocker", "a file where a folder should be");
    const std::string file = tmp.file("blocker").string() + "/config.ini";
    cjtime = 12;
    EXPECT_THROW(settings::saveMainWindowSettings(file), std::runtime_error);
    EXPECT_THROW(settings::saveAdvancedSettings(file), std::runtime_error);
    EXPECT_EQ(cjtime, 12);
}

} // namespace
