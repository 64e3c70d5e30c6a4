#include "settings/settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override { ResetSettingsToDefaults(); }
    void TearDown() override { ResetSettingsToDefaults(); }

    std::string configFile() const { return tmp.file("config.ini").string(); }

    testsupport::TempDir tmp{"vh-settings"};
};

void expectDefaults()
{
    EXPECT_EQ(saveroompath, "");
    EXPECT_EQ(cjtime, 0);
    EXPECT_EQ(iscover, 1);
    EXPECT_EQ(isaudio, 1);
    EXPECT_EQ(isfailert, 1);
    for (int flag : {issitesave, istest, isdatesave, isautobh, isautobhpre, isshoturl, isglsmall,
                     isautofolder, isvideoid, isddfolder, isgpu}) {
        EXPECT_EQ(flag, 0);
    }
    EXPECT_EQ(isbatchdel, 1);
    EXPECT_EQ(isautoopen, 1);
    EXPECT_EQ(ishistory, 1);
    EXPECT_EQ(datetype, "");
    EXPECT_EQ(autobh, "");
    EXPECT_EQ(glsmall, "");
    EXPECT_EQ(isvideoidstr, "");
}

TEST_F(SettingsTest, MissingFileOrSectionGivesDefaults)
{
    cjtime = 9;
    isbatchdel = 0;
    datetype = "x";
    LoadMainWindowSettings(configFile());
    LoadAdvancedSettings(configFile());
    expectDefaults();

    tmp.write("config.ini", "[Other]\ncjtime=7\nisbatchdel=0\ndatetype=yy\n");
    LoadMainWindowSettings(configFile());
    LoadAdvancedSettings(configFile());
    expectDefaults();
}

TEST_F(SettingsTest, BothOwnersRoundTripWithoutTouchingEachOther)
{
    saveroompath = "/data/视频/";
    cjtime = 12;
    iscover = 0;
    isaudio = 0;
    isfailert = 0;
    SaveMainWindowSettings(configFile());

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
    SaveAdvancedSettings(configFile());

    // A second main-window save rewrites only its own keys.
    cjtime = 3;
    SaveMainWindowSettings(configFile());

    ResetSettingsToDefaults();
    LoadMainWindowSettings(configFile());
    LoadAdvancedSettings(configFile());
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
    EXPECT_EQ(testsupport::keyLines(tmp.file("config.ini")).size(), 23u);
}

TEST_F(SettingsTest, KeysAreWrittenInTheirOwnersOrder)
{
    SaveAdvancedSettings(configFile());
    SaveMainWindowSettings(configFile());
    const std::vector<std::string> expected{
        "issitesave=0",  "isbatchdel=1", "istest=0",    "isdatesave=0",  "isautobh=0",
        "isautobhpre=0", "isshoturl=0",  "isglsmall=0", "isautoopen=1",  "isautofolder=0",
        "isvideoid=0",   "isddfolder=0", "datetype=",   "autobh=",       "glsmall=",
        "isvideoidstr=", "isgpu=0",      "ishistory=1", "saveroompath=", "cjtime=0",
        "iscover=1",     "isaudio=1",    "isfailert=1",
    };
    EXPECT_EQ(testsupport::keyLines(tmp.file("config.ini")), expected);
    EXPECT_EQ(testsupport::readFile(tmp.file("config.ini")).rfind("[Conf]", 0), 0u);
}

TEST_F(SettingsTest, StoredFlagOtherThanZeroOrOneIsKeptAsRead)
{
    tmp.write("config.ini", "[Conf]\nisbatchdel=5\nissitesave=5\niscover=5\ncjtime=abc\n");
    LoadMainWindowSettings(configFile());
    LoadAdvancedSettings(configFile());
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
        EXPECT_EQ(CheckedFromStored(c.stored, c.formDefault), c.checked)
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
        TakeMainWindowInputs({" /media/下载/ \t", c.interval, true, false, true});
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
    AdvancedInputs in;
    in.istest = true;
    in.isautoopen = false;
    TakeAdvancedInputs(in); // all four boxes empty
    EXPECT_EQ(datetype, "");
    EXPECT_EQ(autobh, "");
    EXPECT_EQ(glsmall, "");
    EXPECT_EQ(isvideoidstr, "#");
    EXPECT_EQ(istest, 1);
    EXPECT_EQ(isautoopen, 0);
    EXPECT_EQ(isbatchdel, 1);

    in.datetype = " yyyy-mm-dd ";
    in.autobh = "-";
    in.glsmall = "100";
    in.isvideoidstr = "\t_\t";
    TakeAdvancedInputs(in);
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
    EXPECT_THROW(SaveMainWindowSettings(file), std::runtime_error);
    EXPECT_THROW(SaveAdvancedSettings(file), std::runtime_error);
    EXPECT_EQ(cjtime, 12);
}

} // namespace
