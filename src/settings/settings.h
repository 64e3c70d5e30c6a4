#pragma once

// The user's settings: one process-wide value per key of the settings file, named by its
// key, all in the section "Conf". The main window owns five keys, the advanced settings
// window eighteen; each owner saves only its own keys and leaves the other's untouched.
//
// Flags hold the number that was read (1 means on, 0 off; another number is kept as read,
// and the layout code tests for exactly 1). Texts are UTF-8.

#include <array>
#include <string>
#include <string_view>

inline constexpr std::string_view SettingsSection = "Conf";

enum class SettingKind
{
    Flag,
    Integer,
    Text
};

struct SettingKey
{
    std::string_view key;
    SettingKind kind;
    int defaultValue; // texts default to empty
};

// The main window's keys, in the order saveinfo writes them.
inline constexpr std::array<SettingKey, 5> MainWindowSettings{{
    {"saveroompath", SettingKind::Text, 0},
    {"cjtime", SettingKind::Integer, 0},
    {"iscover", SettingKind::Flag, 1},
    {"isaudio", SettingKind::Flag, 1},
    {"isfailert", SettingKind::Flag, 1},
}};

// The advanced window's keys, in the order "保存配置" writes them.
inline constexpr std::array<SettingKey, 18> AdvancedSettings{{
    {"issitesave", SettingKind::Flag, 0},
    {"isbatchdel", SettingKind::Flag, 1},
    {"istest", SettingKind::Flag, 0},
    {"isdatesave", SettingKind::Flag, 0},
    {"isautobh", SettingKind::Flag, 0},
    {"isautobhpre", SettingKind::Flag, 0},
    {"isshoturl", SettingKind::Flag, 0},
    {"isglsmall", SettingKind::Flag, 0},
    {"isautoopen", SettingKind::Flag, 1},
    {"isautofolder", SettingKind::Flag, 0},
    {"isvideoid", SettingKind::Flag, 0},
    {"isddfolder", SettingKind::Flag, 0},
    {"datetype", SettingKind::Text, 0},
    {"autobh", SettingKind::Text, 0},
    {"glsmall", SettingKind::Text, 0},
    {"isvideoidstr", SettingKind::Text, 0},
    {"isgpu", SettingKind::Flag, 0},
    {"ishistory", SettingKind::Flag, 1},
}};

// --- main window (MainWindowSettings) ---
extern std::string saveroompath; // base folder for saved files, ends with the separator
extern int cjtime;               // batch interval in seconds
extern int iscover;
extern int isaudio;
extern int isfailert;

// --- advanced settings window (AdvancedSettings) ---
extern int issitesave;
extern int isbatchdel;
extern int istest;
extern int isdatesave;
extern std::string datetype;
extern int isautobh;
extern int isautobhpre;
extern std::string autobh;
extern int isshoturl;
extern int isglsmall;
extern std::string glsmall;
extern int isautoopen;
extern int isautofolder;
extern int isvideoid;
extern std::string isvideoidstr;
extern int isddfolder;
extern int isgpu;
extern int ishistory;

// Resets every value to its key's default (as if the settings file were missing).
void ResetSettingsToDefaults();

// Read the owner's keys from the settings file into the values above; a missing file,
// section or key, or a number that does not parse, gives the key's default.
void LoadMainWindowSettings(const std::string& configFile);
void LoadAdvancedSettings(const std::string& configFile);

// Write the owner's keys from the values above, one by one, in the table's order. Throw
// std::runtime_error with the store's message when the file cannot be written; the values
// keep what they hold.
void SaveMainWindowSettings(const std::string& configFile);
void SaveAdvancedSettings(const std::string& configFile);

// What the main window's setting controls hold when saveinfo runs.
struct MainWindowInputs
{
    std::string savePathText;
    std::string intervalText;
    bool cover = true;
    bool audio = true;
    bool failAlert = true;
};

// Takes the main window's controls into the five values: the texts trimmed of blanks and
// control characters, an interval that is not an integer stored as 0.
void TakeMainWindowInputs(const MainWindowInputs& inputs);

// What the advanced window's controls hold when "保存配置" is pressed.
struct AdvancedInputs
{
    bool issitesave = false;
    bool isbatchdel = true;
    bool istest = false;
    bool isdatesave = false;
    bool isautobh = false;
    bool isautobhpre = false;
    bool isshoturl = false;
    bool isglsmall = false;
    bool isautoopen = true;
    bool isautofolder = false;
    bool isvideoid = false;
    bool isddfolder = false;
    bool isgpu = false;
    bool ishistory = true;
    std::string datetype;
    std::string autobh;
    std::string glsmall;
    std::string isvideoidstr;
};

// Takes the advanced window's controls into the eighteen values. An empty box clears
// datetype, autobh and glsmall, but leaves isvideoidstr at its previous value.
void TakeAdvancedInputs(const AdvancedInputs& inputs);

// The one-direction rule for a check box shown from a stored flag: a box whose form default
// is on is cleared only by a stored 0, one whose default is off is set only by a stored 1.
bool CheckedFromStored(int stored, bool formDefault);
